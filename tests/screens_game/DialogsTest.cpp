// The auction, sell-offer, incoming-offer, story, menu and surrender dialogs, and the reading of a
// typed amount.
#include <limits>

#include "tests/screens_game/GameRoom.h"
#include "text/Persian.h"
#include "ui/TextField.h"

using namespace game_test;
using testing_support::Reply;
using text::persian::Digits;

// White space is dropped at both ends only, then one sign may stand directly before the digits; "1
// 2" and "- 3" are refused. An empty optional means "not a number", which keeps an empty field
// apart from a typed zero. A value one past either end of int32_t is refused instead of wrapping
// round.
TEST(TypedAmount, ParsesSignedWholeNumbersInEitherDigits) {
    struct Case {
        const char* typed;
        std::optional<int32_t> value;
    };
    const std::vector<Case> cases = {
        {"150", 150},
        {"۱۵۰", 150},
        {"٣٠", 30},
        {"  42\t", 42},
        {"\u00a0۱۰۰\u3000", 100},  // the white space of any keyboard
        {"+7", 7},
        {"-5", -5},
        {" -۰ ", 0},
        {"0007", 7},
        {"2147483647", std::numeric_limits<int32_t>::max()},
        {"-2147483648", std::numeric_limits<int32_t>::min()},
        {"2147483648", std::nullopt},
        {"-2147483649", std::nullopt},
        {"99999999999999999999999", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"+", std::nullopt},
        {"-", std::nullopt},
        {"--1", std::nullopt},
        {"+-1", std::nullopt},
        {"1 2", std::nullopt},
        {"12a", std::nullopt},
        {"- 3", std::nullopt},
        {"1.0", std::nullopt},
        {"1e3", std::nullopt},
        {"0x10", std::nullopt},
        {"١٢,٣", std::nullopt},
        {"abc", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        EXPECT_EQ(App::ParseAmount(c.typed), c.value);
    }
}

namespace {

// An auction for tile 6 while it is Ali's turn, so Sara, the own player, bids out of turn.
Json AuctionRoom(int bid) {
    Json room = Room();
    room["turn"] = 1;
    room["auction"] = Json{{"tile", 6}, {"bid", bid}};
    return room;
}

}  // namespace

TEST(AuctionDialog, StartsAboveTheBidAndSendsWhatParses) {
    struct Case {
        std::string typed;
        std::string body;  // "" = nothing is sent and the dialog stays
    };
    const std::vector<Case> cases = {
        {"۱۵۰", R"({"amount":150,"action":"bid"})"},
        {"130", R"({"amount":130,"action":"bid"})"},
        {"0", R"({"amount":0,"action":"bid"})"},
        {"-5", R"({"amount":-5,"action":"bid"})"},
        {"", ""},
        {"ده", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        Table t;
        t.Show(AuctionRoom(120));
        EXPECT_TRUE(t.f.Tap("مزایده: " + Digits(120) + " • پیشنهاد"));
        t.f.Frames(1);
        ASSERT_TRUE(t.f.ModalOpen());
        ui::Node* o = t.app().GetStage().overlay.Get();
        ASSERT_NE(o, nullptr);
        EXPECT_NE(LabelChild(o, "مزایده ملک"), nullptr);
        ui::Text* name = LabelChild(o, "T6");
        ASSERT_NE(name, nullptr);
        EXPECT_TRUE(RectIs(name->LocalRect(), 70, 230, 800, 100));
        EXPECT_TRUE(Same(name->GetColor(), t.app().GetTheme().gold));
        EXPECT_NE(LabelChild(o, "بالاترین پیشنهاد: " + Digits(120)), nullptr);
        ui::TextField* field = t.f.FindField("مبلغ پیشنهاد");
        ASSERT_NE(field, nullptr);
        EXPECT_EQ(field->GetText(), "130");
        EXPECT_EQ(field->GetKeyboard(), ui::Keyboard::NumberPad);
        EXPECT_TRUE(RectIs(field->GetNode()->LocalRect(), 70, 500, 800, 105));

        field->SetText(c.typed);
        EXPECT_TRUE(t.f.Tap("ثبت پیشنهاد"));
        t.f.Frames(1);
        if (c.body.empty()) {
            EXPECT_EQ(t.Sent(), 0u);
            EXPECT_TRUE(t.f.ModalOpen());
            EXPECT_EQ(t.f.ToastText(), "");
            ASSERT_NE(t.f.FindField("مبلغ پیشنهاد"), nullptr);
            EXPECT_EQ(t.f.FindField("مبلغ پیشنهاد")->GetText(), c.typed);
        } else {
            EXPECT_FALSE(t.f.ModalOpen());
            ASSERT_EQ(t.Sent(), 1u);
            EXPECT_EQ(t.LastBody().dump(), c.body);
        }
    }
}

// The case above sets the field's text directly; here the digits go through focus and typing, as
// they would from a keyboard.
TEST(AuctionDialog, TypedPersianDigitsReachTheServerAsANumber) {
    Table t;
    t.Show(AuctionRoom(120));
    t.app().AuctionDialog();
    ui::TextField* field = t.f.FindField("مبلغ پیشنهاد");
    ASSERT_NE(field, nullptr);
    // Emptied first, so the suggested 130 cannot mix with the typed digits.
    field->SetText("");
    ASSERT_TRUE(t.f.TapField("مبلغ پیشنهاد"));
    EXPECT_TRUE(t.f.Type("۱۵۰"));
    EXPECT_TRUE(t.f.Tap("ثبت پیشنهاد"));
    t.f.Frames(1);
    EXPECT_EQ(t.LastBody().dump(), R"({"amount":150,"action":"bid"})");
}

// The dialog follows the auction through the room polls: the highest bid line changes, the typed
// amount and the screen under the dialog do not, and a bid sends what was typed.
TEST(AuctionDialog, TheHighestBidFollowsThePolls) {
    AppFixture f({.token = "t"});
    f.http.Route("GET", "/api/me", Reply(Document(AuctionRoom(120))));
    f.http.Route("GET", "/api/rooms/R1", Reply(Document(AuctionRoom(120))));
    f.Frames(4);
    ASSERT_EQ(f.app().GetDocuments().screen, "playing");
    ASSERT_TRUE(f.Tap("مزایده: " + Digits(120) + " • پیشنهاد"));
    ASSERT_TRUE(f.TapField("مبلغ پیشنهاد"));
    f.Key(ui::Key::Backspace);
    ASSERT_TRUE(f.Type("۵"));  // "13۵"
    const ui::Node* under = f.app().GetStage().page.Get();
    for (int bid : {150, 180}) {
        SCOPED_TRACE(bid);
        Json room = AuctionRoom(bid);
        room["log"] = Json::array({Numbered("bid ", bid)});
        f.http.Route("GET", "/api/rooms/R1", Reply(Document(room)));
        f.Seconds(1.6);
        ui::Node* o = f.app().GetStage().overlay.Get();
        ASSERT_NE(o, nullptr);
        EXPECT_NE(LabelChild(o, "بالاترین پیشنهاد: " + Digits(bid)), nullptr);
        int lines = 0;
        for (auto& c : o->Children())
            if (auto* text = dynamic_cast<ui::Text*>(c.get());
                text && text->SourceText().starts_with("بالاترین"))
                ++lines;
        EXPECT_EQ(lines, 1);
        EXPECT_NE(LabelChild(o, "T6"), nullptr);
        ASSERT_NE(f.FindField("مبلغ پیشنهاد"), nullptr);
        EXPECT_EQ(f.FindField("مبلغ پیشنهاد")->GetText(), "13۵");
        EXPECT_EQ(f.app().GetStage().page.Get(), under);
    }
    f.http.ClearRequests();
    f.http.Route("POST", "/api/rooms/R1/action", Reply(Document(AuctionRoom(180))));
    ASSERT_TRUE(f.Tap("ثبت پیشنهاد"));
    f.Frames(1);
    ASSERT_FALSE(f.http.RequestsTo("POST", "/api/rooms/R1/action").empty());
    EXPECT_EQ(f.http.RequestsTo("POST", "/api/rooms/R1/action")[0].Json().dump(),
              R"({"amount":135,"action":"bid"})");
}

// The end of the auction under the dialog closes it as its back button would: the screen is built
// from the latest room. Other changes of the room only move the line.
TEST(AuctionDialog, ClosesWhenTheAuctionEnds) {
    struct Case {
        const char* what;
        Json auction;  // the room's "auction" then; a discarded value: the key is gone
        std::string status;
        bool closes;
    };
    const std::vector<Case> cases = {
        {"the auction gone", Json(Json::value_t::discarded), "playing", true},
        {"the auction null", nullptr, "playing", true},
        {"an auction of another tile", Json{{"tile", 8}, {"bid", 10}}, "playing", true},
        {"the game over", Json{{"tile", 6}, {"bid", 120}}, "finished", true},
        {"the same auction, a higher bid", Json{{"tile", 6}, {"bid", 300}}, "playing", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Table t;
        t.Show(AuctionRoom(120));
        t.app().AuctionDialog();
        ASSERT_TRUE(t.f.ModalOpen());
        Json room = AuctionRoom(120);
        room["status"] = c.status;
        room["players"][1]["cash"] = 1400;  // Ali paid
        if (c.auction.is_discarded())
            room.erase("auction");
        else
            room["auction"] = c.auction;
        t.f.ApplyState(Document(room));
        t.f.Frames(1);
        EXPECT_EQ(t.f.ModalOpen(), !c.closes);
        EXPECT_EQ(t.app().GetStage().followRoom != nullptr, !c.closes);
        if (c.closes) {
            // Built anew from the latest room: no bid button is left to open the dialog again.
            EXPECT_FALSE(t.f.FindButton("مزایده: " + Digits(120) + " • پیشنهاد").node);
            EXPECT_EQ(t.app().GetDocuments().screen, c.status);
        } else {
            EXPECT_NE(LabelChild(t.app().GetStage().overlay.Get(), "بالاترین پیشنهاد: " + Digits(300)),
                      nullptr);
        }
    }
}

// Every other dialog stays as it was in front of the old screen (the story, here).
TEST(AuctionDialog, OtherDialogsDoNotFollow) {
    Table t;
    t.Show(AuctionRoom(120));
    t.app().Events();
    ui::Node* under = t.app().GetStage().page.Get();
    Json room = AuctionRoom(150);
    room["log"] = Json::array({"new"});
    t.f.ApplyState(Document(room));
    t.f.Frames(1);
    EXPECT_TRUE(t.f.ModalOpen());
    EXPECT_EQ(t.app().GetStage().page.Get(), under);
    EXPECT_EQ(t.f.FindLabel("new"), nullptr);
}

TEST(SellOffer, PricesAndBuyers) {
    Json room = Room();
    room["players"] = Json::array(
        {Player("u1", "Sara"), Player("u2", "Ali"), Player("u3", "Reza", 0, 0, true), Player("u4", "Mina")});
    room["deeds"] = Json{{"3", {{"owner", "u1"}}}};
    struct Case {
        std::string typed;
        std::string buyer;
        std::string body;  // "" = the toast, nothing sent
    };
    const std::vector<Case> cases = {
        {"0", "Ali", R"({"tile":3,"target":"u2","takeCash":0,"action":"trade"})"},
        {" ۲۵۰ ", "Mina", R"({"tile":3,"target":"u4","takeCash":250,"action":"trade"})"},
        {"-5", "Ali", ""},
        {"", "Mina", ""},
        {"۱٫۵", "Ali", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        Table t;
        t.Show(room);
        t.app().Property(3);
        EXPECT_TRUE(t.f.Tap("پیشنهاد فروش به بازیکن"));
        t.f.Frames(1);
        ui::Node* o = t.app().GetStage().overlay.Get();
        ASSERT_NE(o, nullptr);
        EXPECT_NE(LabelChild(o, "پیشنهاد فروش ملک"), nullptr);
        ui::TextField* field = t.f.FindField("قیمت فروش به اعتبار");
        ASSERT_NE(field, nullptr);
        EXPECT_EQ(field->GetText(), "");
        EXPECT_TRUE(RectIs(field->GetNode()->LocalRect(), 70, 230, 800, 100));
        // Other players still in, in seat order; the one who is out is not offered.
        auto ali = t.f.FindButton("پیشنهاد به Ali");
        auto mina = t.f.FindButton("پیشنهاد به Mina");
        ASSERT_NE(ali.node, nullptr);
        ASSERT_NE(mina.node, nullptr);
        EXPECT_EQ(t.f.FindButton("پیشنهاد به Reza").node, nullptr);
        EXPECT_EQ(t.f.FindButton("پیشنهاد به Sara").node, nullptr);
        EXPECT_TRUE(RectIs(ali.node->LocalRect(), 70, 420, 800, 100));
        EXPECT_TRUE(RectIs(mina.node->LocalRect(), 70, 550, 800, 100));

        field->SetText(c.typed);
        EXPECT_TRUE(t.f.Tap("پیشنهاد به " + c.buyer));
        t.f.Frames(1);
        if (c.body.empty()) {
            EXPECT_EQ(t.Sent(), 0u);
            EXPECT_TRUE(t.f.ModalOpen());
            EXPECT_EQ(t.f.ToastText(), "مبلغ معتبر وارد کنید.");
        } else {
            EXPECT_FALSE(t.f.ModalOpen());
            ASSERT_EQ(t.Sent(), 1u);
            EXPECT_EQ(t.LastBody().dump(), c.body);
        }
    }
    // Nobody else left in the game: only the price and the back button.
    room["players"][1]["out"] = true;
    room["players"][3]["out"] = true;
    Table t;
    t.Show(room);
    t.app().Property(3);  // the card of tile 3, which the offer is for
    ASSERT_EQ(t.app().Selected(), 3);
    t.app().TradeDialog();
    EXPECT_NE(t.f.FindField("قیمت فروش به اعتبار"), nullptr);
    for (auto& b : t.f.Buttons()) EXPECT_EQ(b.title.rfind("پیشنهاد به ", 0), std::string::npos) << b.title;
}

TEST(IncomingOffer, NamesTheTileOrTheCreditAndAnswers) {
    Table t;
    t.Show(Room());
    t.app().TradeResponse(Json{{"to", "u1"}, {"giveTile", 6}, {"takeCash", 200}, {"giveCash", 0}});
    ui::Node* o = t.app().GetStage().overlay.Get();
    ASSERT_NE(o, nullptr);
    ui::Text* text = LabelChild(o, "T6\nمبلغ پرداخت شما: " + Digits(200) + "\nمبلغ دریافتی: " + Digits(0));
    ASSERT_NE(text, nullptr);
    EXPECT_TRUE(RectIs(text->LocalRect(), 70, 240, 800, 300));
    EXPECT_EQ(text->FontSize(), 35);
    auto accept = t.f.FindButton("پذیرش");
    ASSERT_NE(accept.node, nullptr);
    EXPECT_TRUE(RectIs(accept.node->LocalRect(), 70, 650, 800, 105));
    auto reject = t.f.FindButton("رد پیشنهاد");
    ASSERT_NE(reject.node, nullptr);
    EXPECT_TRUE(RectIs(reject.node->LocalRect(), 70, 800, 800, 95));
    EXPECT_TRUE(t.f.Tap("پذیرش"));
    t.f.Frames(1);
    EXPECT_FALSE(t.f.ModalOpen());
    EXPECT_EQ(t.LastBody().dump(), R"({"action":"acceptTrade"})");

    // A tile the board does not hold still reads as a deed.
    t.app().TradeResponse(Json{{"giveTile", 77}, {"takeCash", 5}, {"giveCash", 1}});
    EXPECT_NE(LabelChild(t.app().GetStage().overlay.Get(),
                         "ملک\nمبلغ پرداخت شما: " + Digits(5) + "\nمبلغ دریافتی: " + Digits(1)),
              nullptr);
}

TEST(Story, TheLastTenEntriesOneALine) {
    auto entries = [](int n) {
        Json log = Json::array();
        for (int i = 1; i <= n; ++i) log.push_back(Numbered("e", i));
        return log;
    };
    struct Case {
        const char* name;
        Json log;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"three", entries(3), "e1\ne2\ne3"},
        {"fifteen", entries(15), "e6\ne7\ne8\ne9\ne10\ne11\ne12\ne13\ne14\ne15"},
        {"empty", Json::array(), ""},
        {"missing", Json(), ""},
        {"not an array", Json{{"a", 1}}, ""},
        {"other values in their text form", Json::array({"x", 5, true, nullptr}), "x\n5\nTrue\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Json room = Room();
        if (c.log.is_null())
            room.erase("log");
        else
            room["log"] = c.log;
        Table t;
        t.Show(room);
        EXPECT_TRUE(t.f.Tap("رویدادها"));
        t.f.Frames(1);
        ui::Node* o = t.app().GetStage().overlay.Get();
        ASSERT_NE(o, nullptr);
        EXPECT_NE(LabelChild(o, "داستان این بازی"), nullptr);
        ui::Text* story = nullptr;
        for (auto& child : o->Children())
            if (auto* text = dynamic_cast<ui::Text*>(child.get());
                text && RectIs(text->LocalRect(), 60, 220, 820, 1000))
                story = text;
        ASSERT_NE(story, nullptr);
        EXPECT_EQ(story->Name(), c.text);
        EXPECT_EQ(story->FontSize(), 27);
    }
}

TEST(GameMenu, BailHelpAndSurrender) {
    {
        Table t;
        t.Show(Room());
        EXPECT_TRUE(t.f.Tap("منوی بازی"));
        t.f.Frames(1);
        auto bail = t.f.FindButton("پرداخت وثیقه / کارت آزادی");
        ASSERT_NE(bail.node, nullptr);
        EXPECT_TRUE(RectIs(bail.node->LocalRect(), 70, 260, 800, 100));
        EXPECT_TRUE(Same(ColorOf(bail.node), t.app().GetTheme().gold));
        EXPECT_TRUE(RectIs(t.f.FindButton("راهنما").node->LocalRect(), 70, 430, 800, 100));
        EXPECT_TRUE(RectIs(t.f.FindButton("تسلیم و خروج").node->LocalRect(), 70, 630, 800, 100));
        EXPECT_TRUE(t.f.Tap("پرداخت وثیقه / کارت آزادی"));
        t.f.Frames(1);
        EXPECT_FALSE(t.f.ModalOpen());
        EXPECT_EQ(t.LastBody().dump(), R"({"action":"bail"})");
    }
    {
        // Help takes the menu's place.
        Table t;
        t.Show(Room());
        t.app().GameMenu();
        EXPECT_TRUE(t.f.Tap("راهنما"));
        t.f.Frames(1);
        EXPECT_TRUE(t.f.ModalOpen());
        EXPECT_EQ(t.f.FindButton("پرداخت وثیقه / کارت آزادی").node, nullptr);
        EXPECT_EQ(t.Sent(), 0u);
    }
    {
        // Surrender asks first; its back button cancels, its yes leaves the room.
        Table t;
        t.Show(Room());
        t.app().GameMenu();
        EXPECT_TRUE(t.f.Tap("تسلیم و خروج"));
        t.f.Frames(1);
        ui::Node* o = t.app().GetStage().overlay.Get();
        ASSERT_NE(o, nullptr);
        EXPECT_NE(LabelChild(o, "از بازی خارج می\u200cشوید؟"), nullptr);
        ui::Text* warning =
            LabelChild(o, "ورودی بازی بازگردانده نمی\u200cشود.\nبازیکن شما ورشکسته خواهد شد.");
        ASSERT_NE(warning, nullptr);
        EXPECT_TRUE(RectIs(warning->LocalRect(), 70, 280, 800, 200));
        EXPECT_EQ(t.f.FindButton("پرداخت وثیقه / کارت آزادی").node, nullptr);
        auto yes = t.f.FindButton("بله، تسلیم می\u200cشوم");
        ASSERT_NE(yes.node, nullptr);
        EXPECT_TRUE(RectIs(yes.node->LocalRect(), 70, 650, 800, 100));
        EXPECT_TRUE(Same(ColorOf(yes.node), App::Hex("#214952")));

        t.f.Tap("بازگشت");
        t.f.Frames(1);
        EXPECT_FALSE(t.f.ModalOpen());
        EXPECT_EQ(t.Sent(), 0u);

        t.app().SurrenderDialog();
        EXPECT_TRUE(t.f.Tap("بله، تسلیم می\u200cشوم"));
        t.f.Frames(1);
        EXPECT_FALSE(t.f.ModalOpen());
        ASSERT_EQ(t.Sent(), 1u);
        EXPECT_EQ(t.f.http.Requests().back().method, "POST");
        EXPECT_EQ(t.f.http.Requests().back().path, "/api/rooms/R1/leave");
        EXPECT_EQ(t.LastBody().dump(), "{}");
    }
}

// The game screen: header, player cards, turn panel, the controls row for every phase, the bottom
// row and the incoming offer that opens by itself.
#include <functional>

#include "tests/screens_game/GameRoom.h"
#include "text/Persian.h"

using namespace game_test;

namespace {

// Draws room documents on the game screen and reads back titles, rectangles, colours, whether a
// button reacts, and the requests that taps send. The controls row runs through a table of cases:
// each one edits a default room, compares the buttons from left to right and may tap one of them.
// The remaining tests cover the header, the player cards, the dialogs of the bottom row, malformed
// rooms and an incoming offer. After a tap a frame is run before its effect is read. Separate
// Tables keep requests and open dialogs of one scenario out of the next.
struct Expected {
    std::string title;
    // Left edge and width in design units. The top, 1680, and the height, 98, are the same for the
    // whole row and are checked as constants.
    float x, w;
    // primary selects the expected fill, gold or #214952, and is independent of enabled: the
    // waiting button is gold although it can't be tapped.
    bool primary, enabled;
};

struct ControlsCase {
    const char* name;
    // Edits a newly made default room in place, before it is shown; the empty lambda of the roll
    // case keeps the defaults.
    std::function<void(Json&)> change;
    std::vector<Expected> buttons;
    std::string tap;     // a button to tap; "" = none
    std::string action;  // the action it sends; "" = nothing is sent
};

// The buttons of the controls row (y 1680), left to right.
std::vector<testing_support::FoundButton> ControlsRow(const AppFixture& f) {
    std::vector<testing_support::FoundButton> row;
    // Buttons are picked by position and not by title, so an unexpected extra button in the row
    // shows up as a wrong count.
    for (auto& b : f.Buttons())
        if (std::abs(f.DesignRect(b.node).y - 1680) < 0.01f) row.push_back(b);
    // Sorting by the left edge lets the cases be compared by index, whatever order the fixture
    // lists the buttons in.
    std::sort(row.begin(), row.end(),
              [&](auto& a, auto& b) { return f.DesignRect(a.node).x < f.DesignRect(b.node).x; });
    return row;
}

// The highest bidder is u2, not the player whose screen is drawn. The tile is 6, the same one the
// offer cases use.
Json Auction(int bid) {
    return Json{{"tile", 6}, {"bid", bid}, {"bidder", "u2"}};
}

}  // namespace

TEST(GameScreen, ControlsRowFollowsTheFirstMatchingLine) {
    const std::string auctionTitle = "مزایده: " + text::persian::Digits(120) + " • پیشنهاد";
    const std::vector<ControlsCase> cases = {
        {"auction on someone else's turn",
         [](Json& r) {
             r["turn"] = 1;
             r["auction"] = Auction(120);
         },
         {{auctionTitle, 45, 640, true, true}, {"انصراف", 710, 325, false, true}},
         "انصراف",
         "pass"},
        {"auction beats an offer on the own turn",
         [](Json& r) {
             r["auction"] = Auction(120);
             r["offered"] = 6;
         },
         {{auctionTitle, 45, 640, true, true}, {"انصراف", 710, 325, false, true}},
         auctionTitle,
         ""},
        {"offer on the own turn",
         [](Json& r) { r["offered"] = 6; },
         {{"خرید • " + text::persian::Digits(106), 45, 640, true, true}, {"مزایده", 710, 325, false, true}},
         "خرید • " + text::persian::Digits(106),
         "buy"},
        {"declining the offer",
         [](Json& r) { r["offered"] = 6; },
         {{"خرید • " + text::persian::Digits(106), 45, 640, true, true}, {"مزایده", 710, 325, false, true}},
         "مزایده",
         "auction"},
        {"own turn, roll", [](Json&) {}, {{"تاس بریز", 45, 990, true, true}}, "تاس بریز", "roll"},
        {"own turn, another phase",
         [](Json& r) { r["phase"] = "act"; },
         {{"پایان نوبت", 45, 990, true, true}},
         "پایان نوبت",
         "end"},
        {"own turn, no phase",
         [](Json& r) { r.erase("phase"); },
         {{"پایان نوبت", 45, 990, true, true}},
         "پایان نوبت",
         "end"},
        {"an offer written as text is no offer",
         [](Json& r) { r["offered"] = "6"; },
         {{"تاس بریز", 45, 990, true, true}},
         "",
         ""},
        {"null offer, null auction",
         [](Json& r) {
             r["offered"] = nullptr;
             r["auction"] = nullptr;
         },
         {{"تاس بریز", 45, 990, true, true}},
         "",
         ""},
        {"someone else's turn",
         [](Json& r) {
             r["turn"] = 1;
             r["offered"] = 6;
         },
         {{"منتظر حرکت بازیکن…", 45, 990, true, false}},
         "منتظر حرکت بازیکن…",
         ""},
        {"own player out on the own turn",
         [](Json& r) { r["players"][0]["out"] = true; },
         {{"منتظر حرکت بازیکن…", 45, 990, true, false}},
         "منتظر حرکت بازیکن…",
         ""},
        {"own player out during an auction",
         [](Json& r) {
             r["players"][0]["out"] = true;
             r["auction"] = Auction(120);
         },
         {{auctionTitle, 45, 640, true, false}, {"انصراف", 710, 325, false, false}},
         "انصراف",
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Table t;
        Json room = Room();
        c.change(room);
        t.Show(room);
        auto row = ControlsRow(t.f);
        ASSERT_EQ(row.size(), c.buttons.size());
        for (size_t k = 0; k < row.size(); ++k) {
            EXPECT_EQ(row[k].title, c.buttons[k].title);
            EXPECT_TRUE(RectIs(t.f.DesignRect(row[k].node), c.buttons[k].x, 1680, c.buttons[k].w, 98));
            EXPECT_EQ(row[k].Interactable(), c.buttons[k].enabled);
            EXPECT_TRUE(Same(ColorOf(row[k].node),
                             c.buttons[k].primary ? t.app().GetTheme().gold : App::Hex("#214952")));
        }
        if (c.tap.empty()) continue;
        const size_t before = t.Sent();
        t.f.Tap(c.tap);
        t.f.Frames(1);
        if (c.action.empty()) {
            EXPECT_EQ(t.Sent(), before);
        } else {
            ASSERT_EQ(t.Sent(), before + 1);
            EXPECT_EQ(t.f.http.Requests().back().path, "/api/rooms/R1/action");
            EXPECT_EQ(t.LastBody().dump(), Json({{"action", c.action}}).dump());
        }
    }
}

TEST(GameScreen, TheMainButtonReadsThePhaseAtTheTap) {
    Table t;
    t.Show(Room());
    ASSERT_NE(t.f.FindButton("تاس بریز").node, nullptr);
    // The room moves on under a dialog, which closes without a rebuild: the tap follows the room.
    t.app().GameMenu();
    Json moved = Room();
    moved["phase"] = "act";
    t.Show(moved);
    t.app().CloseModal();
    t.f.Frames(1);
    ASSERT_NE(t.f.FindButton("تاس بریز").node, nullptr);
    t.f.Tap("تاس بریز");
    t.f.Frames(1);
    EXPECT_EQ(t.LastBody()["action"], "end");
}

TEST(GameScreen, HeaderCardsAndTurnPanel) {
    Table t;
    Json room = Room();
    room["turnCount"] = 0;
    room["turn"] = 1;
    room["players"] = Json::array({Player("u1", "Sara", 1500), Player("u2", "Ali", 980),
                                   Player("u3", "Reza", 0, 0, true), Player("u4", "Mina", 2100)});
    t.Show(room);

    EXPECT_NE(t.f.FindLabel("میز R1"), nullptr);
    EXPECT_NE(t.f.FindLabel("جایزه برنده: " + text::persian::Digits(50) + " سکه   •   نوبت " +
                            text::persian::Digits(1)),
              nullptr);

    const std::vector<std::pair<std::string, int>> seats = {
        {"Sara", 1500}, {"Ali", 980}, {"Reza", 0}, {"Mina", 2100}};
    const float cardX[] = {40, 290, 540, 790};
    for (size_t i = 0; i < seats.size(); ++i) {
        SCOPED_TRACE(seats[i].first);
        const float cx = cardX[i];
        ui::Text* name = t.f.FindLabel(seats[i].first);
        ASSERT_NE(name, nullptr);
        EXPECT_TRUE(RectIs(t.f.DesignRect(name), cx + 10, 304, 220, 40));
        EXPECT_TRUE(Same(name->GetColor(), i == 2 ? t.app().GetTheme().muted : t.app().GetTheme().ink));
        ui::Text* cash = t.f.FindLabel(text::persian::Digits(seats[i].second) + " اعتبار");
        ASSERT_NE(cash, nullptr);
        EXPECT_TRUE(RectIs(t.f.DesignRect(cash), cx + 10, 348, 220, 37));
        // The card behind: highlighted for the turn player only; the seat's colour square.
        bool card = false, square = false;
        for (ui::Node* n : t.f.FindNodes("Panel")) {
            ui::RectF r = t.f.DesignRect(n);
            if (RectIs(r, cx, 254, 240, 142)) {
                card = true;
                EXPECT_TRUE(Same(ColorOf(n), i == 1 ? App::Hex("#31565A") : t.app().GetTheme().panel));
            }
            if (RectIs(r, cx + 182, 270, 34, 34)) {
                square = true;
                EXPECT_TRUE(Same(ColorOf(n), App::Hex(t.app().GetTheme().colors[i])));
            }
        }
        EXPECT_TRUE(card);
        EXPECT_TRUE(square);
    }

    ui::Text* banner = t.f.FindLabel("نوبت Ali");
    ASSERT_NE(banner, nullptr);
    EXPECT_TRUE(RectIs(t.f.DesignRect(banner), 75, 1490, 900, 62));
    // The countdown label exists and belongs to the frame loop.
    ASSERT_NE(t.app().GetStage().timer.Get(), nullptr);
    EXPECT_TRUE(RectIs(t.f.DesignRect(t.app().GetStage().timer.Get()), 75, 1570, 900, 44));

    // The bottom row opens the three dialogs.
    for (const auto& [title, modalTitle] :
         std::vector<std::pair<std::string, std::string>>{{"دارایی\u200cها", "دارایی\u200cهای شما"},
                                                          {"رویدادها", "داستان این بازی"},
                                                          {"منوی بازی", "منوی بازی"}}) {
        SCOPED_TRACE(title);
        auto b = t.f.FindButton(title);
        ASSERT_NE(b.node, nullptr);
        EXPECT_NEAR(t.f.DesignRect(b.node).y, 1810, 0.01);
        EXPECT_TRUE(t.f.Tap(title));
        t.f.Frames(1);
        EXPECT_TRUE(t.f.ModalOpen());
        EXPECT_GE(t.f.LabelsContaining(modalTitle).size(), 1u);
        t.f.Tap("بازگشت");
        t.f.Frames(1);
        EXPECT_FALSE(t.f.ModalOpen());
    }
}

TEST(GameScreen, TwoPlayersLeaveTheRestOfTheRowEmptyAndAFifthIsNotDrawn) {
    Json room = Room();
    {
        Table t;
        room["turnCount"] = 41;
        t.Show(room);
        EXPECT_NE(t.f.FindLabel("نوبت شماست"), nullptr);
        EXPECT_FALSE(t.f.LabelsContaining("نوبت " + text::persian::Digits(42)).empty());
        int cards = 0;
        for (ui::Node* n : t.f.FindNodes("Panel")) {
            ui::RectF r = t.f.DesignRect(n);
            if (std::abs(r.y - 254) < 0.01f && std::abs(r.w - 240) < 0.01f) ++cards;
        }
        EXPECT_EQ(cards, 2);
    }

    Table five;
    room = Room();
    for (int k = 3; k <= 5; ++k) room["players"].push_back(Player(Numbered("u", k), Numbered("P", k)));
    five.Show(room);
    EXPECT_NE(five.f.FindLabel("P4"), nullptr);
    EXPECT_EQ(five.f.FindLabel("P5"), nullptr);
}

TEST(GameScreen, RoomsTheServerShouldNotSendStillDraw) {
    // No own player: nothing to play; a turn out of range: nobody is on.
    {
        Table t;
        Json room = Room();
        // The own player u1 is not in the list, while the turn still points at index 0, so the
        // banner names the stranger.
        room["players"] = Json::array({Player("u7", "Stranger"), Player("u2", "Ali")});
        // The empty recipient must not be taken as a match for the absent own player, which would
        // open the offer.
        room["trade"] = Json{{"to", ""}, {"giveTile", -1}};
        t.Show(room);
        EXPECT_NE(t.f.FindLabel("نوبت Stranger"), nullptr);
        auto row = ControlsRow(t.f);
        ASSERT_EQ(row.size(), 1u);
        EXPECT_FALSE(row[0].Interactable());
        EXPECT_FALSE(t.f.ModalOpen());
    }
    // With two players the valid turns are 0 and 1: -1 lies before them and 2 is the first index
    // past the end.
    for (int turn : {-1, 2, 99}) {
        Table t;
        Json room = Room();
        room["turn"] = turn;
        t.Show(room);
        EXPECT_NE(t.f.FindLabel("نوبت نامعلوم"), nullptr);
        auto row = ControlsRow(t.f);
        ASSERT_EQ(row.size(), 1u);
        EXPECT_EQ(row[0].title, "منتظر حرکت بازیکن…");
    }
    {
        // Players, deeds and the log of the wrong types, and no board records past the tenth.
        Table t;
        Json room = Room();
        room["players"] = Json::object();
        room["deeds"] = Json::array();
        room["log"] = "x";
        t.Show(room, Board(10));
        // Ten board records still have to give all forty tiles, so drawing a tile can't depend on
        // its record being there.
        EXPECT_EQ(Tiles(t.f).size(), 40u);
        t.f.Tap("رویدادها");
        t.f.Frames(1);
        EXPECT_TRUE(t.f.ModalOpen());
    }
}

TEST(GameScreen, AnOfferToThePlayerOpensByItselfAndAfterItsBackButton) {
    Json room = Room();
    {
        Table t;
        room["turn"] = 1;
        room["trade"] =
            Json{{"from", "u2"}, {"to", "u1"}, {"giveTile", -1}, {"takeCash", 0}, {"giveCash", 75}};
        t.Show(room);
        ASSERT_TRUE(t.f.ModalOpen());
        const std::string text = "اعتبار\nمبلغ پرداخت شما: " + text::persian::Digits(0) +
                                 "\nمبلغ دریافتی: " + text::persian::Digits(75);
        EXPECT_NE(t.f.FindLabel(text), nullptr);
        EXPECT_NE(t.f.FindLabel("پیشنهاد معامله"), nullptr);

        t.f.Tap("بازگشت");
        t.f.Frames(1);
        EXPECT_TRUE(t.f.ModalOpen());
        EXPECT_NE(t.f.FindLabel(text), nullptr);

        const size_t before = t.Sent();
        EXPECT_TRUE(t.f.Tap("رد پیشنهاد"));
        t.f.Frames(1);
        EXPECT_FALSE(t.f.ModalOpen());
        ASSERT_EQ(t.Sent(), before + 1);
        EXPECT_EQ(t.LastBody().dump(), R"({"action":"rejectTrade"})");
    }

    // Addressed to someone else: nothing opens.
    Table other;
    room["trade"]["to"] = "u2";
    other.Show(room);
    EXPECT_FALSE(other.f.ModalOpen());
}

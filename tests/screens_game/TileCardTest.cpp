// The tile card (its text for every kind, owner, buildings, mortgage and the owner's actions) and
// the deed list.
#include "tests/screens_game/GameRoom.h"
#include "text/Persian.h"

using namespace game_test;
using text::persian::Digits;

namespace {

// Builds the three lines that the priced tiles here share: price, owner and building count. The
// mortgage line is added last and the text never ends in a newline, so a caller appends further
// lines with a newline of its own. Base(105, "Sara", 0, true) gives four lines.
std::string Base(int price, const std::string& owner, int level, bool mortgaged = false) {
    return "ارزش: " + Digits(price) + " اعتبار\nمالک: " + owner + "\nساختمان: " + Digits(level) +
           (mortgaged ? "\nدر رهن بانک" : "");
}

// Puts the rent and building cost after the whole base text, so on a mortgaged street the mortgage
// line would stand between the building count and the rent, not at the end.
std::string Street(int price, const std::string& owner, int level, int rent, int cost,
                   bool mortgaged = false) {
    return Base(price, owner, level, mortgaged) + "\nاجاره پایه: " + Digits(rent) +
           " اعتبار\nهزینه ساخت: " + Digits(cost) + " اعتبار";
}

// The order is part of the test: entry k is expected at actionY[k], and entry 0 is the one with
// the gold colour. The third label belongs to a tile that is not mortgaged; a mortgaged one shows
// the release label instead.
const char* kOwnerActions[] = {"ساخت خانه / هتل", "فروش یک ساختمان", "رهن به بانک", "پیشنهاد فروش به بازیکن"};

}  // namespace

// The table is shown once and the cards are opened one after another with no close between them,
// so this also checks that opening a card replaces the previous one.
TEST(TileCard, TextForEveryKind) {
    Json board = Board();
    board[9]["kind"] = "garden";  // another kind with a price: the base text alone
    board[21]["kind"] = "";       // no kind and no price: the park
    board[21]["price"] = 0;
    Json room = Room();
    // Deeds are keyed by the tile's index written as a string. Tile 12 has neither level nor
    // mortgage flag and must read as level 0 and not mortgaged; tile 3 has no deed at all and must
    // read as owned by the bank.
    room["deeds"] = Json{{"1", {{"owner", "u2"}, {"level", 3}}},
                         {"5", {{"owner", "u1"}, {"level", 0}, {"mortgaged", true}}},
                         {"12", {{"owner", "ghost"}}}};
    // Both suffixes start with a newline because they follow Base directly. They list the possible
    // rents as fixed text, whatever number of stations or utilities the owner holds.
    const std::string station = "\nاجاره: ۲۵، ۵۰، ۱۰۰ یا ۲۰۰ اعتبار\nبسته به تعداد ایستگاه\u200cهای مالک";
    const std::string utility = "\nاجاره: ۴ یا ۱۰ برابر مجموع تاس\nبسته به تعداد تأسیسات مالک";
    struct Case {
        int tile;
        std::string text;
        bool ownerActions;
    };
    // The expected numbers follow the tile's index: price is 100 plus the index and base rent 10
    // plus the index, so tile 3 gives 103 and 13. The player at this table is u1, which is why
    // tile 5 alone has owner actions; tile 1 belongs to u2 and shows none.
    const std::vector<Case> cases = {
        {3, Street(103, "بانک", 0, 13, 50), false},
        {1, Street(101, "Ali", 3, 11, 50), false},
        {5, Base(105, "Sara", 0, true) + station, true},
        {12, Base(112, "بانک", 0) + utility, false},  // an owner not in the room reads as the bank
        {9, Base(109, "بانک", 0), false},
        {0, "با عبور از آغاز، ۲۰۰ اعتبار دریافت می\u200cکنید.", false},
        {4, "مالیات این خانه: " + Digits(200) + " اعتبار", false},
        {38, "مالیات این خانه: " + Digits(100) + " اعتبار", false},
        {2, "یک رویداد تصادفی، داستان شهر را تغییر می\u200cدهد.", false},
        {30, "مستقیم به زندان می\u200cروید.\nعبور از آغاز جایزه ندارد.", false},
        {10, "ملاقات آزاد است.\nبرای خروج از زندان: جفت، کارت یا ۵۰ اعتبار.", false},
        {20, "استراحت در پارک؛ بدون هزینه.", false},
        {21, "استراحت در پارک؛ بدون هزینه.", false},
    };
    Table t;
    t.Show(room, board);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tile);
        t.app().Property(c.tile);
        t.f.Frames(1);
        ASSERT_TRUE(t.f.ModalOpen());
        EXPECT_EQ(t.app().Selected(), c.tile);
        ui::Node* overlay = t.app().GetStage().overlay.Get();
        ASSERT_NE(overlay, nullptr);
        EXPECT_NE(LabelChild(overlay, board[c.tile]["name"].get<std::string>()), nullptr);
        ui::Text* text = LabelChild(overlay, c.text);
        ASSERT_NE(text, nullptr);
        // The first number of each sum is the card's own offset and the second the place inside
        // it, so the text starts at 110, 495 in design units.
        EXPECT_TRUE(RectIs(t.f.DesignRect(text), 40 + 70, 250 + 245, 800, 340));
        EXPECT_EQ(text->FontSize(), 29);
        // The band in the tile's colour.
        auto bands = PanelsSized(overlay, 800, 15);
        ASSERT_EQ(bands.size(), 1u);
        // LocalRect is relative to the card, so the 40 and 250 are not added here. The band ends
        // at 205 + 15 = 220, which leaves 25 above the text at 245.
        EXPECT_TRUE(RectIs(bands[0]->LocalRect(), 70, 205, 800, 15));
        EXPECT_TRUE(Same(ColorOf(bands[0]), App::Hex("#3366CC")));
        // Five labels are searched but an owner has four buttons, because mortgage and release are
        // alternatives. Counting all five also proves that other players' and unowned tiles offer
        // none of them.
        int actions = 0;
        for (const char* a :
             {"ساخت خانه / هتل", "فروش یک ساختمان", "رهن به بانک", "آزادسازی رهن", "پیشنهاد فروش به بازیکن"})
            if (t.f.FindButton(a).node) ++actions;
        EXPECT_EQ(actions, c.ownerActions ? 4 : 0);
    }
}

TEST(TileCard, BuildingCostByGroup) {
    Table t;
    t.Show(Room());
    // The cost rises by 50 for every second group, that is 50 * (group / 2 + 1) in whole numbers:
    // group 5 gives 50 * 3 = 150.
    const int costs[] = {50, 50, 100, 100, 150, 150, 200, 200};
    for (int group = 0; group < 8; ++group) {
        SCOPED_TRACE(group);
        Json board = Board();
        // Tile 6 is moved through all the groups while its price 106 and rent 16 stay, so the cost
        // is the one part of the text that can differ between passes.
        board[6]["group"] = group;
        t.f.ApplyState(Document(Room(), board));  // same room: only the board is taken
        // The overlay is read right after this call with no frame in between, so the card has to
        // be built within the call.
        t.app().Property(6);
        ASSERT_NE(t.app().GetStage().overlay.Get(), nullptr);
        EXPECT_NE(LabelChild(t.app().GetStage().overlay.Get(), Street(106, "بانک", 0, 16, costs[group])),
                  nullptr);
        t.app().CloseModal();
    }
    // Without rent and group: base rent 0 and the first cost.
    Json board = Board();
    // Missing fields must not borrow from the tile's index: without a rent the card says 0, not
    // 16, and without a group it uses the cost of group 0, which is 50.
    board[6].erase("rent");
    board[6].erase("group");
    t.f.ApplyState(Document(Room(), board));
    t.app().Property(6);
    ASSERT_NE(t.app().GetStage().overlay.Get(), nullptr);
    EXPECT_NE(LabelChild(t.app().GetStage().overlay.Get(), Street(106, "بانک", 0, 0, 50)), nullptr);
}

TEST(TileCard, OwnerActionsSendTheTileAndCloseTheCard) {
    Json room = Room();
    room["deeds"] =
        Json{{"3", {{"owner", "u1"}, {"level", 1}}}, {"8", {{"owner", "u1"}, {"mortgaged", true}}}};
    struct Case {
        int tile;
        std::string button;
        std::string body;
    };
    // Mortgaging and releasing send the same action. The deed's state changes the button's label,
    // while the request names just the tile and "mortgage".
    const std::vector<Case> cases = {
        {3, "ساخت خانه / هتل", R"({"tile":3,"action":"build"})"},
        {3, "فروش یک ساختمان", R"({"tile":3,"action":"sell"})"},
        {3, "رهن به بانک", R"({"tile":3,"action":"mortgage"})"},
        {8, "آزادسازی رهن", R"({"tile":8,"action":"mortgage"})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button);
        // A fresh table for each case keeps the count of sent requests at exactly one and lets the
        // card be opened anew after the tap has closed it.
        Table t;
        t.Show(room);
        t.app().Property(c.tile);
        t.f.Frames(1);
        auto b = t.f.FindButton(c.button);
        ASSERT_NE(b.node, nullptr);
        EXPECT_TRUE(b.Interactable());
        EXPECT_TRUE(t.f.Tap(c.button));
        t.f.Frames(1);
        EXPECT_FALSE(t.f.ModalOpen());
        ASSERT_EQ(t.Sent(), 1u);
        EXPECT_EQ(t.f.http.Requests().back().path, "/api/rooms/R1/action");
        // The body is compared as text, so the order of the keys counts too: tile comes before
        // action.
        EXPECT_EQ(t.LastBody().dump(), c.body);
    }
    // The four actions in their places; the last opens the sell offer.
    Table t;
    t.Show(room);
    t.app().Property(3);
    t.f.Frames(1);
    // The buttons are 120 apart, 870 + 120 * k, so the third is at 870 + 240 = 1110. With a height
    // of 92 this leaves 28 between them.
    const float actionY[] = {870, 990, 1110, 1230};
    for (int k = 0; k < 4; ++k) {
        auto b = t.f.FindButton(kOwnerActions[k]);
        ASSERT_NE(b.node, nullptr) << kOwnerActions[k];
        EXPECT_TRUE(RectIs(t.f.DesignRect(b.node), 110, actionY[k], 800, 92));
        EXPECT_TRUE(Same(ColorOf(b.node), k == 0 ? t.app().GetTheme().gold : App::Hex("#214952")));
    }
    // Unlike the other three, this button leads to a further dialog. The zero count below shows
    // that nothing is sent just by opening it.
    t.f.Tap("پیشنهاد فروش به بازیکن");
    t.f.Frames(1);
    EXPECT_NE(t.f.FindLabel("پیشنهاد فروش ملک"), nullptr);
    EXPECT_EQ(t.Sent(), 0u);
}

TEST(DeedList, TwelveOfThirteenInBoardOrderThenTheHint) {
    Json room = Room();
    Json deeds = Json::object();
    // Thirteen own deeds and one of Ali's, listed out of board order.
    const std::vector<int> own = {39, 1, 3, 6, 8, 9, 11, 13, 14, 16, 17, 18, 19};
    for (int i : own) deeds[std::to_string(i)] = {{"owner", "u1"}, {"level", 0}};
    deeds["21"] = {{"owner", "u2"}};
    room["deeds"] = deeds;
    Table t;
    t.Show(room);
    EXPECT_TRUE(t.f.Tap("دارایی\u200cها"));
    t.f.Frames(1);
    EXPECT_NE(t.f.FindLabel("دارایی\u200cهای شما"), nullptr);
    const std::vector<int> shown = {1, 3, 6, 8, 9, 11, 13, 14, 16, 17, 18, 19};
    // Rows are 80 apart and 68 high, which leaves 12 between them. The twelfth ends at 1340 + 68 =
    // 1408, above the hint at 1470.
    const float rowY[] = {460, 540, 620, 700, 780, 860, 940, 1020, 1100, 1180, 1260, 1340};
    for (size_t k = 0; k < shown.size(); ++k) {
        const std::string title = Numbered("T", shown[k]) + " • " + Digits(100 + shown[k]);
        auto b = t.f.FindButton(title);
        ASSERT_NE(b.node, nullptr) << title;
        EXPECT_TRUE(RectIs(t.f.DesignRect(b.node), 110, rowY[k], 800, 68));
    }
    // By index this is the player's thirteenth deed, so it is the one that the limit of twelve
    // drops.
    EXPECT_EQ(t.f.FindButton("T39 • " + Digits(139)).node, nullptr);
    EXPECT_EQ(t.f.FindButton("T21 • " + Digits(121)).node, nullptr);
    ui::Text* hint = t.f.FindLabel("برای دیدن همه املاک، خانه\u200cهای صفحه را لمس کنید.");
    ASSERT_NE(hint, nullptr);
    EXPECT_TRUE(RectIs(t.f.DesignRect(hint), 40 + 70, 250 + 1220, 800, 70));
    EXPECT_TRUE(Same(hint->GetColor(), t.app().GetTheme().muted));

    // A row opens its tile's card in place of the list.
    EXPECT_TRUE(t.f.Tap("T6 • " + Digits(106)));
    t.f.Frames(1);
    EXPECT_EQ(t.app().Selected(), 6);
    EXPECT_EQ(t.f.FindLabel("دارایی\u200cهای شما"), nullptr);
    // The mortgage button shows that the card reached from the list carries the owner's actions,
    // as one opened from the board does.
    EXPECT_NE(t.f.FindButton("رهن به بانک").node, nullptr);
}

// Two different inputs must end in the same hint: deeds that all belong to another player, and a
// room with no deeds field at all.
TEST(DeedList, NoDeedsShowTheEmptyHint) {
    for (bool withDeeds : {true, false}) {
        SCOPED_TRACE(withDeeds);
        Json room = Room();
        if (withDeeds)
            room["deeds"] = Json{{"1", {{"owner", "u2"}}}};
        else
            room.erase("deeds");
        Table t;
        t.Show(room);
        t.app().Assets();
        ui::Text* hint = t.f.FindLabel("هنوز ملکی نخریده\u200cاید.\nبا تاس ریختن، شهر را کشف کنید.");
        ASSERT_NE(hint, nullptr);
        EXPECT_TRUE(RectIs(t.f.DesignRect(hint), 40 + 70, 250 + 330, 800, 170));
        EXPECT_EQ(hint->FontSize(), 32);
        // The hint about touching the board belongs to a list with rows, so it must not appear
        // beside the empty text.
        EXPECT_EQ(t.f.FindLabel("برای دیدن همه املاک، خانه\u200cهای صفحه را لمس کنید."), nullptr);
    }
}

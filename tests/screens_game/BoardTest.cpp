// The board: tile places on the ring, bands and names, owner bars and levels, tokens, the dice and
// the taps that open tile cards.
#include "tests/screens_game/GameRoom.h"
#include "text/Persian.h"

using namespace game_test;

TEST(GameBoard, TilesFollowTheRingClockwiseFromTheBottomRight) {
    Table t;
    t.Show(Room());
    auto tiles = Tiles(t.f);
    ASSERT_EQ(tiles.size(), 40u);
    struct Place {
        int tile;
        float x, y;
    };
    // Neighbouring tiles lie 90 apart, 86 of tile and 4 of gap. Tile 15 is five steps above the
    // corner at 10, so its y is 902 - 5 * 90 = 452. The corners 0, 10, 20 and 30 run bottom right,
    // bottom left, top left, top right.
    for (Place p : {Place{0, 902, 902}, Place{10, 2, 902}, Place{15, 2, 452}, Place{20, 2, 2},
                    Place{25, 452, 2}, Place{30, 902, 2}, Place{35, 902, 452}}) {
        SCOPED_TRACE(p.tile);
        ui::Node* n = tiles[p.tile];
        EXPECT_TRUE(RectIs(n->LocalRect(), p.x, p.y, 86, 86));
        // The board's own corner is at 45, 445 on the page, so tile 0 must appear at 947, 1347.
        // Checking both rectangles catches a moved board as well as a moved tile.
        EXPECT_TRUE(RectIs(t.f.DesignRect(n), 45 + p.x, 445 + p.y, 86, 86));
        EXPECT_TRUE(Same(ColorOf(n), App::Hex("#F3EEDB")));
        // The band and the name come first.
        ASSERT_GE(n->Children().size(), 2u);
        // The band is found by its index, so whatever else a tile shows must be added after it.
        EXPECT_TRUE(RectIs(n->Children()[0]->LocalRect(), 0, 0, 86, 13));
        EXPECT_TRUE(Same(ColorOf(n->Children()[0].get()), App::Hex("#3366CC")));
        ui::Text* name = LabelChild(n, Numbered("T", p.tile));
        ASSERT_NE(name, nullptr);
        EXPECT_TRUE(RectIs(name->LocalRect(), 3, 16, 80, 40));
        EXPECT_EQ(name->FontSize(), 14);
    }
    // The centre, the title and the drawn city (the board is not the page: never the hero picture).
    ui::Node* board = BoardNode(t.f);
    ASSERT_NE(board, nullptr);
    EXPECT_TRUE(Same(ColorOf(board), App::Hex("#CCDBC4")));
    // The centre must be the board's first child. It spans 98 to 892, which leaves 10 units to the
    // tiles on either side: those on the left end at 88 and those on the right begin at 902.
    EXPECT_TRUE(RectIs(board->Children()[0]->LocalRect(), 98, 98, 794, 794));
    EXPECT_TRUE(Same(ColorOf(board->Children()[0].get()), App::Hex("#17474C")));
    ASSERT_EQ(t.f.FindNodes("City illustration").size(), 1u);
    EXPECT_TRUE(RectIs(t.f.DesignRect(t.f.FindNodes("City illustration")[0]), 45 + 150, 445 + 200, 690, 470));
    ui::Text* title = t.f.FindLabel("ولمورا");
    ASSERT_NE(title, nullptr);
    EXPECT_TRUE(RectIs(t.f.DesignRect(title), 45 + 200, 445 + 610, 590, 100));
}

TEST(GameBoard, DiceDrawThePipsOfTheirFace) {
    struct Face {
        int value;
        std::vector<ui::Vec2> pips;
    };
    // Pips are listed in the order they are drawn, since the check goes by child index. A six is
    // the four corners plus the middle of the left and right sides, and a value above six is drawn
    // as a six.
    const std::vector<Face> faces = {
        {1, {{46, 46}}},
        {2, {{22, 22}, {70, 70}}},
        {3, {{22, 22}, {70, 70}, {46, 46}}},
        {4, {{22, 22}, {70, 70}, {22, 70}, {70, 22}}},
        {5, {{22, 22}, {70, 70}, {22, 70}, {70, 22}, {46, 46}}},
        {6, {{22, 22}, {70, 70}, {22, 70}, {70, 22}, {22, 46}, {70, 46}}},
        {7, {{22, 22}, {70, 70}, {22, 70}, {70, 22}, {22, 46}, {70, 46}}},
    };
    Table t;
    t.Show(Room());
    for (const Face& face : faces) {
        SCOPED_TRACE(face.value);
        t.app().Dice(t.app().GetStage().page.Get(), 10, 20, face.value);
        // Dice adds the new die at the end of the page's children, so the last child is the one
        // just drawn, however many earlier faces are still there.
        ui::Node* die = t.app().GetStage().page->Children().back().get();
        EXPECT_TRUE(RectIs(die->LocalRect(), 10, 20, 105, 105));
        EXPECT_TRUE(Same(ColorOf(die), t.app().GetTheme().ink));
        ASSERT_EQ(die->Children().size(), face.pips.size());
        for (size_t k = 0; k < face.pips.size(); ++k) {
            EXPECT_TRUE(RectIs(die->Children()[k]->LocalRect(), face.pips[k].x, face.pips[k].y, 14, 14));
            EXPECT_TRUE(Same(ColorOf(die->Children()[k].get()), App::Hex("#19454A")));
        }
    }
    // Anything below one shows the question mark instead of pips. The smallest int is written as a
    // subtraction because 2147483648 does not fit an int before the minus sign applies.
    for (int value : {0, -1, -2147483647 - 1}) {
        SCOPED_TRACE(value);
        t.app().Dice(t.app().GetStage().page.Get(), 0, 0, value);
        ui::Node* die = t.app().GetStage().page->Children().back().get();
        ASSERT_EQ(die->Children().size(), 1u);
        auto* mark = dynamic_cast<ui::Text*>(die->Children()[0].get());
        ASSERT_NE(mark, nullptr);
        EXPECT_EQ(mark->Name(), "؟");
        EXPECT_TRUE(RectIs(mark->LocalRect(), 0, 0, 105, 105));
        EXPECT_EQ(mark->FontSize(), 55);
    }
    // The board's own dice come from the room; a missing face is the question mark.
    Json room = Room();
    room["diceA"] = 3;
    // The key is removed rather than set to 0, so this covers a room that says nothing about the
    // second die.
    room.erase("diceB");
    t.Show(room);
    ui::Node* board = BoardNode(t.f);
    ASSERT_NE(board, nullptr);
    // The dice are picked out by their size, so no other panel under the board may measure 105 by
    // 105.
    auto dice = PanelsSized(board, 105, 105);
    ASSERT_EQ(dice.size(), 2u);
    EXPECT_TRUE(RectIs(dice[0]->LocalRect(), 370, 740, 105, 105));
    EXPECT_EQ(dice[0]->Children().size(), 3u);
    EXPECT_TRUE(RectIs(dice[1]->LocalRect(), 510, 740, 105, 105));
    EXPECT_NE(LabelChild(dice[1], "؟"), nullptr);
}

TEST(GameBoard, TokensOwnersAndLevels) {
    Table t;
    Json room = Room();
    room["players"] = Json::array({Player("u1", "Sara", 100, 7), Player("u2", "Ali", 100, 7),
                                   Player("u3", "Reza", 100, 7), Player("u4", "Mina", 100, 7)});
    // Deeds are keyed by the tile number as text. The three cover an owner without buildings, an
    // owner who is not among the players, and a mortgaged deed at the highest level used here.
    room["deeds"] = Json{{"1", {{"owner", "u3"}, {"level", 0}}},
                         {"3", {{"owner", "ghost"}, {"level", 2}}},
                         {"6", {{"owner", "u2"}, {"level", 5}, {"mortgaged", true}}}};
    t.Show(room);
    auto tiles = Tiles(t.f);
    ASSERT_EQ(tiles.size(), 40u);
    const auto& colors = t.app().GetTheme().colors;

    // Four tokens on one tile, in seat order.
    auto tokens = PanelsSized(tiles[7], 18, 18);
    ASSERT_EQ(tokens.size(), 4u);
    // Tokens are 18 wide and start 19 apart, so four fit side by side in the 86 of a tile: the
    // last ends at 62 + 18 = 80.
    const float tokenX[] = {5, 24, 43, 62};
    for (int k = 0; k < 4; ++k) {
        EXPECT_TRUE(RectIs(tokens[k]->LocalRect(), tokenX[k], 53, 18, 18));
        EXPECT_TRUE(Same(ColorOf(tokens[k]), App::Hex(colors[k])));
    }
    EXPECT_TRUE(PanelsSized(tiles[0], 18, 18).empty());

    struct Owned {
        int tile;
        int seatColour;
        std::string level;  // "" = no level text
    };
    // The bar takes the colour of the owner's seat, so u3 gives index 2. The unknown owner "ghost"
    // falls back to index 0, level 0 writes no text, and a mortgage changes neither bar nor level.
    for (Owned o : {Owned{1, 2, ""}, Owned{3, 0, text::persian::Digits(2) + " خانه"},
                    Owned{6, 1, text::persian::Digits(5) + " خانه"}}) {
        SCOPED_TRACE(o.tile);
        auto bars = PanelsSized(tiles[o.tile], 78, 8);
        ASSERT_EQ(bars.size(), 1u);
        EXPECT_TRUE(RectIs(bars[0]->LocalRect(), 4, 73, 78, 8));
        EXPECT_TRUE(Same(ColorOf(bars[0]), App::Hex(colors[o.seatColour])));
        // Labels are counted as well as read, so a level written twice, or one on the tile without
        // buildings, fails too.
        int levels = 0;
        for (auto& c : tiles[o.tile]->Children())
            if (auto* text = dynamic_cast<ui::Text*>(c.get());
                text && text->Name().find(" خانه") != std::string::npos) {
                ++levels;
                EXPECT_EQ(text->Name(), o.level);
                EXPECT_TRUE(RectIs(text->LocalRect(), 2, 47, 82, 20));
            }
        EXPECT_EQ(levels, o.level.empty() ? 0 : 1);
    }
    EXPECT_TRUE(PanelsSized(tiles[2], 78, 8).empty());

    // A player who is out has no token anywhere.
    room["players"][1]["out"] = true;
    // Seat 3 moves to the start while seat 1 drops out, which leaves seats 0 and 2 on tile 7. The
    // places close up, so seat 2 now stands at x 24 instead of 43, but the colour still follows
    // the seat.
    room["players"][3]["position"] = 0;
    t.Show(room);
    // Showing a changed room rebuilds the screen, so the tile pointers have to be fetched again
    // before use.
    tiles = Tiles(t.f);
    tokens = PanelsSized(tiles[7], 18, 18);
    ASSERT_EQ(tokens.size(), 2u);
    EXPECT_TRUE(Same(ColorOf(tokens[0]), App::Hex(colors[0])));
    EXPECT_TRUE(Same(ColorOf(tokens[1]), App::Hex(colors[2])));
    EXPECT_TRUE(RectIs(tokens[1]->LocalRect(), 24, 53, 18, 18));
    ASSERT_EQ(PanelsSized(tiles[0], 18, 18).size(), 1u);
}

TEST(GameBoard, EveryTileOpensItsCardAndMissingTilesStayBlank) {
    Table t;
    t.Show(Room());
    auto tiles = Tiles(t.f);
    ASSERT_EQ(tiles.size(), 40u);
    for (int i : {0, 10, 20, 30, 33}) {
        SCOPED_TRACE(i);
        ui::RectF r = t.f.DesignRect(tiles[i]);
        // 43 is half of a tile's 86, so the tap falls on its centre.
        t.f.TapAt(r.x + 43, r.y + 43);
        t.f.Frames(1);
        ASSERT_TRUE(t.f.ModalOpen());
        EXPECT_EQ(t.app().Selected(), i);
        EXPECT_NE(t.f.FindLabel(Numbered("T", i)), nullptr);
        t.f.Tap("بازگشت");
        t.f.Frames(1);
        EXPECT_FALSE(t.f.ModalOpen());
        // The tiles are looked up again after the card has opened and closed, so the next round
        // does not tap through pointers from an earlier screen.
        tiles = Tiles(t.f);
    }
    // A tile takes taps without shrinking.
    ASSERT_NE(tiles[5]->Get<ui::Button>(), nullptr);
    // The button is the tile's only behaviour, which leaves no room for a second one that would
    // animate the press.
    EXPECT_EQ(tiles[5]->Behaviours().size(), 1u);

    // A short board: the tiles it lacks are plain squares that take no taps.
    Json room = Room();
    room["pot"] = 51;  // a changed room, so that the screen is rebuilt with the new board
    t.Show(room, Board(12));
    tiles = Tiles(t.f);
    ASSERT_EQ(tiles.size(), 40u);
    // Board(12) supplies tiles 0 to 11, so 11 and 12 are the two sides of the edge. The ring still
    // has all 40 squares.
    EXPECT_NE(tiles[11]->Get<ui::Button>(), nullptr);
    EXPECT_EQ(tiles[12]->Get<ui::Button>(), nullptr);
    EXPECT_TRUE(tiles[12]->Children().empty());
    // Tile 25 lies well beyond the twelve supplied, so a tap on its centre must open nothing.
    ui::RectF r = t.f.DesignRect(tiles[25]);
    t.f.TapAt(r.x + 43, r.y + 43);
    t.f.Frames(1);
    EXPECT_FALSE(t.f.ModalOpen());
}

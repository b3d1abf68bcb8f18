// The board's pinch zoom on the game screen: two fingers zoom it, a tap through the zoom opens the
// tile under the finger, the zoom holds across rebuilds of the room's screen and starts over in
// another room or after the game, a dialog keeps the fingers, and tile names grow to a readable
// size on a phone.
#include <cmath>

#include "app/Automation.h"
#include "tests/screens_game/GameRoom.h"
#include "ui/PanZoom.h"

using namespace game_test;

namespace {

// The board's entry in the dump: the node that reports a zoom.
const Json* BoardInDump(const Json& node) {
    if (node.contains("zoom")) return &node;
    if (node.contains("children"))
        for (const Json& child : node["children"])
            if (const Json* found = BoardInDump(child)) return found;
    return nullptr;
}

// Two fingers from a and b, each moved by its own step, lifted.
void Pinch(ui::Scene& scene, ui::Vec2 a, ui::Vec2 b, ui::Vec2 da, ui::Vec2 db) {
    scene.FingerDown(1, a);
    scene.FingerDown(2, b);
    scene.FingerMove(1, {a.x + da.x, a.y + da.y});
    scene.FingerMove(2, {b.x + db.x, b.y + db.y});
    scene.FingerUp(1, {a.x + da.x, a.y + da.y});
    scene.FingerUp(2, {b.x + db.x, b.y + db.y});
}

// Spreads two fingers from 40 to 100 of the board's units apart, about a point near its top-left
// corner: 2.5 times, with tile 20 and its neighbours in view.
void ZoomBoard(Table& t) {
    const ui::Vec2 c = BoardNode(t.f)->ToWorld({30, 30});
    const float k = BoardNode(t.f)->WorldScale().x;
    Pinch(*t.f.scene, {c.x - 20 * k, c.y}, {c.x + 20 * k, c.y}, {-30 * k, 0}, {30 * k, 0});
    t.f.Frames(1);
}

ui::Vec2 Centre(const ui::Node* n) {
    const ui::RectF r = n->WorldRect();
    return {r.x + r.w / 2, r.y + r.h / 2};
}

}  // namespace

TEST(BoardZoom, PinchZoomsTheBoardInPlaceAndATapOpensTheTileUnderTheFinger) {
    Table t;
    t.Show(Room());
    Json dump = t.f.Dump();
    const Json* dumped = BoardInDump(dump);
    ASSERT_NE(dumped, nullptr);
    EXPECT_EQ((*dumped)["zoom"].get<double>(), 1);

    ZoomBoard(t);
    ui::Node* board = BoardNode(t.f);
    ASSERT_NE(board, nullptr);
    // The board keeps its place on the page; its contents grow, and no tile card opened.
    EXPECT_TRUE(RectIs(t.f.DesignRect(board), 45, 445, 990, 990));
    EXPECT_FLOAT_EQ(board->ContentScale(), 2.5f);
    dump = t.f.Dump();
    dumped = BoardInDump(dump);
    ASSERT_NE(dumped, nullptr);
    EXPECT_NEAR((*dumped)["zoom"].get<double>(), 2.5, 1e-6);
    EXPECT_EQ((*dumped)["rect"], Json::array({45, 445, 990, 990}));
    EXPECT_FALSE(t.f.ModalOpen());
    EXPECT_EQ(t.Sent(), 0u);

    // The zoom keeps the point between the fingers in place: the tiles far from it are off the
    // board, their taps clipped away; the ones that show are 2.5 times their size, and a tap on one
    // opens its card.
    auto tiles = Tiles(t.f);
    ASSERT_EQ(tiles.size(), 40u);
    const ui::RectF shown = board->WorldRect();
    int opened = -1;
    for (int i = 0; i < 40 && opened < 0; ++i) {
        const ui::Vec2 c = Centre(tiles[i]);
        EXPECT_NEAR(tiles[i]->WorldRect().w, 86 * 2.5f, 0.01f);
        if (!shown.Contains(c)) {
            EXPECT_NE(t.f.scene->HitTest(c), tiles[i]);
            continue;
        }
        t.f.scene->FingerDown(7, c);
        t.f.scene->FingerUp(7, c);
        opened = i;
    }
    ASSERT_GE(opened, 0) << "no tile shows on the zoomed board";
    t.f.Frames(1);
    EXPECT_TRUE(t.f.ModalOpen());
    EXPECT_EQ(t.app().Selected(), opened);
    EXPECT_NE(t.f.FindLabel(Numbered("T", opened)), nullptr);
}

TEST(BoardZoom, HoldsAcrossRebuildsOfTheRoomAndStartsOverInAnotherRoomOrAfterTheGame) {
    Table t;
    t.Show(Room());
    ZoomBoard(t);
    const ui::Vec2 offset = BoardNode(t.f)->ContentOffset();

    // The next poll changes the room: a new page, the same zoom.
    Json next = Room();
    next["turnCount"] = 1;
    ui::Node* before = BoardNode(t.f);
    t.Show(next);
    ui::Node* after = BoardNode(t.f);
    ASSERT_NE(after, nullptr);
    EXPECT_NE(after, before);
    EXPECT_FLOAT_EQ(after->ContentScale(), 2.5f);
    EXPECT_EQ(after->ContentOffset(), offset);

    // Another room.
    Json other = Room();
    other["id"] = "R2";
    t.Show(other);
    EXPECT_FLOAT_EQ(BoardNode(t.f)->ContentScale(), 1);

    // The game ends; should the same room id play again, its board starts unzoomed.
    ZoomBoard(t);
    EXPECT_FLOAT_EQ(BoardNode(t.f)->ContentScale(), 2.5f);
    Json finished = other;
    finished["status"] = "finished";
    t.Show(finished);
    EXPECT_EQ(BoardNode(t.f), nullptr);
    t.Show(other);
    EXPECT_FLOAT_EQ(BoardNode(t.f)->ContentScale(), 1);
}

TEST(BoardZoom, APinchOnAnOpenDialogLeavesTheBoard) {
    Table t;
    t.Show(Room());
    ASSERT_TRUE(t.f.Tap("رویدادها"));
    t.f.Frames(1);
    ASSERT_TRUE(t.f.ModalOpen());
    // The fingers land where the board is, under the dialog's backdrop.
    const ui::Vec2 c = app::automation::Centre(*BoardNode(t.f));
    Pinch(*t.f.scene, {c.x - 50, c.y}, {c.x + 50, c.y}, {-75, 0}, {75, 0});
    t.f.scene->Wheel(c, 4, {false, true});
    EXPECT_FLOAT_EQ(BoardNode(t.f)->ContentScale(), 1);
    EXPECT_TRUE(t.f.ModalOpen());
}

// A phone 360 CSS pixels wide at a pixel ratio of 3 (1080 x 2220 pixels): the stage fits the width at
// one pixel per design unit, so a size-14 name is 14 / 3 = 4.7 CSS pixels; at 2.5 times it is 11.7,
// rasterised at that size once the fingers lift. The board's longer names (two words) still fit on
// one line each at 14.
TEST(BoardZoom, TileNamesReadAtElevenCssPixelsOnAPhoneAtTwoAndAHalf) {
    const char* const names[] = {"قطار جنوب", "اداره برق", "به زندان", "قطار شمال",
                                 "اداره آب",  "اصفهان",    "سنندج",    "کرمانشاه"};
    Json board = Board();
    for (size_t i = 0; i < std::size(names); ++i) board[i + 21]["name"] = names[i];
    Table t;
    t.f.display.size = {1080, 2220};
    t.f.display.safe = {0, 0, 1080, 2220};
    t.Show(Room(), board);
    t.f.Frames(1);
    ASSERT_FLOAT_EQ(t.app().GetStage().stage->WorldScale().y, 1);
    ZoomBoard(t);
    auto tiles = Tiles(t.f);
    ASSERT_EQ(tiles.size(), 40u);
    constexpr float kPixelRatio = 3;
    for (size_t i = 0; i < std::size(names); ++i) {
        SCOPED_TRACE(names[i]);
        ui::Text* name = LabelChild(tiles[i + 21], names[i]);
        ASSERT_NE(name, nullptr);
        const float shown = static_cast<float>(name->ResolvedFontSize()) * name->WorldScale().y;
        EXPECT_GE(shown / kPixelRatio, 11.0f);
        EXPECT_EQ(name->ResolvedFontSize(), 14);
    }
}

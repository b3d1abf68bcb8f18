// A zoomed subtree: the content transform in hit-testing and drawing, the clip to the view's
// rectangle, the pinch, the drag and the tap through the zoom, the fingers that do nothing, and the
// wheel.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "tests/ui/Fakes.h"
#include "ui/Button.h"
#include "ui/ClipCanvas.h"
#include "ui/Image.h"
#include "ui/PanZoom.h"
#include "ui/Scene.h"
#include "ui/Text.h"

using namespace ui;
using uitest::FakeFont;
using uitest::RecordingCanvas;

namespace {

// A 400 x 400 view at (100, 200) holding a 4 x 4 grid of 100-unit buttons (cell r * 4 + c), and a
// button outside it at (600, 200).
struct Board {
    Scene scene;
    std::shared_ptr<PanZoom> zoom = std::make_shared<PanZoom>();
    Node* view = nullptr;
    std::vector<Node*> cells;
    Node* outside = nullptr;
    std::vector<int> clicks;  // the cells clicked, in order; 100 for the outside button
    FakeFont font;

    Board() {
        scene.SetScreenSize({1080, 1920});
        Build();
        outside = scene.Root().Add<Image>("Outside");
        outside->SetRect(600, 200, 100, 100);
        outside->AddBehaviour<Button>()->onClick = [this] { clicks.push_back(100); };
    }
    // The view and its cells, bound to the zoom (again after a rebuild).
    void Build() {
        view = scene.Root().Add<Image>("View");
        view->SetRect(100, 200, 400, 400);
        view->AddBehaviour<GestureArea>(zoom);
        cells.clear();
        for (int i = 0; i < 16; ++i) {
            Node* cell = view->Add<Image>("Cell");
            cell->SetRect(100.0f * (i % 4) + 2, 100.0f * (i / 4) + 2, 96, 96);
            cell->AddBehaviour<Button>()->onClick = [this, i] { clicks.push_back(i); };
            cells.push_back(cell);
            auto* label = cell->Add<Text>("Name");
            label->SetRect(0, 0, 96, 40);
            label->SetFont(&font);
            label->SetFontSize(14);
            label->SetText("ab");
            label->SetRaycastTarget(false);
        }
        zoom->Bind(view);
    }
    // Which cell the scene hits at p: its index, 100 for the outside button, -1 for nothing.
    int HitAt(Vec2 p) const {
        Node* hit = scene.HitTest(p);
        if (hit == outside) return 100;
        auto it = std::find(cells.begin(), cells.end(), hit);
        return it == cells.end() ? -1 : static_cast<int>(it - cells.begin());
    }
    void Pinch(Vec2 a0, Vec2 b0, Vec2 a1, Vec2 b1, bool lift = true) {
        scene.FingerDown(1, a0);
        scene.FingerDown(2, b0);
        scene.FingerMove(1, a1);
        scene.FingerMove(2, b1);
        if (!lift) return;
        scene.FingerUp(1, a1);
        scene.FingerUp(2, b1);
    }
    // The pixel sizes of the glyphs a frame had to rasterise anew.
    std::vector<int> NewPixelSizes() {
        font.pixelSizes.clear();
        RecordingCanvas canvas;
        scene.Draw(canvas);
        std::vector<int> sizes = font.pixelSizes;
        std::sort(sizes.begin(), sizes.end());
        sizes.erase(std::unique(sizes.begin(), sizes.end()), sizes.end());
        return sizes;
    }
};

}  // namespace

TEST(Zoom, HitTestingGoesThroughTheTransformAndStopsAtTheView) {
    Board b;
    // Unzoomed, the cells are where they are laid out.
    EXPECT_EQ(b.HitAt({150, 250}), 0);
    EXPECT_EQ(b.HitAt({450, 550}), 15);
    // Twice the size, the view showing content (50, 50) to (250, 250).
    b.zoom->Set(2, {-100, -100});
    EXPECT_EQ(b.view->ContentScale(), 2);
    struct Case {
        Vec2 p;
        int hit;
    };
    for (Case c : {
             Case{{150, 250}, 0},    // content (75, 75)
             Case{{350, 450}, 5},    // content (175, 175)
             Case{{499, 599}, 10},   // content (249.5, 249.5), the view's last pixel
             Case{{200, 300}, -1},   // content (100, 100): between cells, on the view itself
             Case{{90, 250}, -1},    // left of the view, where cell 0 would reach unclipped
             Case{{650, 250}, 100},  // the outside button, which cell 3 would cover unclipped
             Case{{300, 190}, -1},   // above the view
         }) {
        SCOPED_TRACE(testing::Message() << c.p.x << ", " << c.p.y);
        EXPECT_EQ(b.HitAt(c.p), c.hit);
    }
    // The offset is kept within what leaves the view covered.
    b.zoom->Set(2, {100, -1000});
    EXPECT_EQ(b.zoom->Offset().x, 0);
    EXPECT_EQ(b.zoom->Offset().y, -400);
    b.zoom->Set(9, {0, 0});
    EXPECT_EQ(b.zoom->Scale(), 3);
}

TEST(Zoom, DrawingIsClippedToTheViewAndUntouchedUnzoomed) {
    Board b;
    // Unzoomed, the clip lets every draw through as it was.
    RecordingCanvas clipped, plain;
    b.scene.Draw(clipped);
    b.view->SetClipChildren(false);
    b.scene.Draw(plain);
    ASSERT_EQ(clipped.calls.size(), plain.calls.size());
    for (size_t i = 0; i < plain.calls.size(); ++i) {
        ASSERT_EQ(clipped.calls[i].vertices.size(), plain.calls[i].vertices.size());
        for (size_t k = 0; k < plain.calls[i].vertices.size(); ++k)
            EXPECT_EQ(clipped.calls[i].vertices[k].pos, plain.calls[i].vertices[k].pos);
    }

    // Zoomed: nothing of the contents reaches outside the view; the outside button is whole.
    b.zoom->Bind(b.view);
    b.zoom->Set(3, {-400, -400});
    RecordingCanvas zoomed;
    b.scene.Draw(zoomed);
    ASSERT_GE(zoomed.calls.size(), 3u);
    for (size_t i = 1; i + 1 < zoomed.calls.size(); ++i)
        for (const Vertex& v : zoomed.calls[i].vertices) {
            EXPECT_GE(v.pos.x, 100 - 1e-3f);
            EXPECT_LE(v.pos.x, 500 + 1e-3f);
            EXPECT_GE(v.pos.y, 200 - 1e-3f);
            EXPECT_LE(v.pos.y, 600 + 1e-3f);
        }
    const auto& last = zoomed.calls.back().vertices;
    EXPECT_EQ(last.front().pos, (Vec2{600, 200}));
}

TEST(Zoom, ClipCutsTrianglesAndKeepsTheirTextureAndColours) {
    RecordingCanvas target;
    ClipCanvas canvas(target);
    canvas.SetClip(RectF{50, 0, 100, 100});
    const Vertex quad[4] = {{{0, 0}, {1, 0, 0, 1}, {0, 0}},
                            {{100, 0}, {0, 0, 1, 1}, {1, 0}},
                            {{0, 100}, {1, 0, 0, 1}, {0, 1}},
                            {{100, 100}, {0, 0, 1, 1}, {1, 1}}};
    const int indices[6] = {0, 1, 3, 0, 3, 2};
    canvas.DrawTriangles(nullptr, quad, indices);
    ASSERT_EQ(target.calls.size(), 1u);
    float area = 0;
    const auto& call = target.calls[0];
    for (size_t k = 0; k + 2 < call.indices.size(); k += 3) {
        const Vertex& a = call.vertices[call.indices[k]];
        const Vertex& p = call.vertices[call.indices[k + 1]];
        const Vertex& c = call.vertices[call.indices[k + 2]];
        area +=
            std::abs((p.pos.x - a.pos.x) * (c.pos.y - a.pos.y) - (c.pos.x - a.pos.x) * (p.pos.y - a.pos.y)) /
            2;
    }
    EXPECT_NEAR(area, 50 * 100, 1e-2);
    for (const Vertex& v : call.vertices) {
        EXPECT_GE(v.pos.x, 50 - 1e-4f);
        // Texture and colour follow x across the cut.
        EXPECT_NEAR(v.uv.x, v.pos.x / 100, 1e-4);
        EXPECT_NEAR(v.color.b, v.pos.x / 100, 1e-4);
    }
    // Wholly outside: nothing; wholly inside: passed on as it came.
    canvas.SetClip(RectF{200, 200, 10, 10});
    canvas.DrawTriangles(nullptr, quad, indices);
    EXPECT_EQ(target.calls.size(), 1u);
    canvas.SetClip(RectF{-1, -1, 200, 200});
    canvas.DrawTriangles(nullptr, quad, indices);
    ASSERT_EQ(target.calls.size(), 2u);
    EXPECT_EQ(target.calls[1].indices, std::vector<int>(indices, indices + 6));
}

TEST(Zoom, TwoFingersPinchAroundTheirMidpointAndTakeThePressAway) {
    Board b;
    EXPECT_EQ(b.NewPixelSizes(), std::vector<int>{14});
    // Fingers 100 apart on cell 10's corner, spread to 200: twice the size, the content under
    // their midpoint (view (200, 200)) stays under it.
    b.Pinch({250, 400}, {350, 400}, {200, 400}, {400, 400}, false);
    EXPECT_FLOAT_EQ(b.zoom->Scale(), 2);
    EXPECT_FLOAT_EQ(b.zoom->Offset().x, -200);
    EXPECT_FLOAT_EQ(b.zoom->Offset().y, -200);
    EXPECT_TRUE(b.zoom->Gesturing());
    // While the fingers move, glyphs are scaled from the size they had.
    EXPECT_EQ(b.NewPixelSizes(), std::vector<int>{});
    b.scene.FingerUp(1, {200, 400});
    b.scene.FingerUp(2, {400, 400});
    // Settled: drawn at the zoom's own size. The press the first finger began clicked nothing.
    EXPECT_EQ(b.NewPixelSizes(), std::vector<int>{28});
    EXPECT_TRUE(b.clicks.empty());
    EXPECT_EQ(b.HitAt({310, 410}), 10);  // content (205, 205)

    // One finger of a pinch lifts: the other drags on; a finger that then lands joins the pinch.
    b.scene.FingerDown(1, {250, 400});
    b.scene.FingerDown(2, {350, 400});
    b.scene.FingerUp(1, {250, 400});
    b.scene.FingerMove(2, {300, 350});
    EXPECT_FLOAT_EQ(b.zoom->Offset().x, -250);
    EXPECT_FLOAT_EQ(b.zoom->Offset().y, -250);
    b.scene.FingerDown(3, {310, 410});
    b.scene.FingerMove(3, {410, 410});
    EXPECT_GT(b.zoom->Scale(), 2);
    b.scene.FingerUp(3, {410, 410});
    b.scene.FingerUp(2, {300, 350});
    b.zoom->Set(2, {-200, -200});

    // Wider than the largest scale and narrower than the smallest: held at 3 and at 1.
    b.Pinch({280, 400}, {320, 400}, {100, 400}, {500, 400});
    EXPECT_FLOAT_EQ(b.zoom->Scale(), 3);
    // 2.9 settles between grid steps: rasterised at the step above it.
    b.zoom->Set(2.9f, b.zoom->Offset());
    EXPECT_EQ(b.NewPixelSizes(), std::vector<int>{42});
    b.Pinch({101, 400}, {499, 400}, {290, 400}, {310, 400});
    EXPECT_FLOAT_EQ(b.zoom->Scale(), 1);
    EXPECT_EQ(b.zoom->Offset(), (Vec2{0, 0}));
    EXPECT_TRUE(b.clicks.empty());
}

TEST(Zoom, OneFingerDragsWhileZoomedAndATapGoesThrough) {
    Board b;
    // Unzoomed, a finger that moves keeps its press: the tap is the cell's.
    b.scene.FingerDown(1, {120, 220});
    b.scene.FingerMove(1, {170, 270});
    b.scene.FingerUp(1, {170, 270});
    EXPECT_EQ(b.clicks, std::vector<int>{0});
    EXPECT_EQ(b.zoom->Offset(), (Vec2{0, 0}));

    // Zoomed, a tap that does not move opens what is under it through the zoom.
    b.clicks.clear();
    b.zoom->Set(2, {-200, -200});
    b.scene.FingerDown(1, {320, 420});  // content (210, 210): cell 10
    b.scene.FingerMove(1, {330, 425});  // within the slop
    b.scene.FingerUp(1, {330, 425});
    EXPECT_EQ(b.clicks, std::vector<int>{10});

    // Past the slop it drags, from where it passed it, and never further than the edge.
    b.clicks.clear();
    b.scene.FingerDown(1, {300, 400});
    b.scene.FingerMove(1, {250, 400});
    b.scene.FingerMove(1, {200, 380});
    EXPECT_FLOAT_EQ(b.zoom->Offset().x, -250);
    EXPECT_FLOAT_EQ(b.zoom->Offset().y, -220);
    b.scene.FingerMove(1, {-2000, 3000});
    EXPECT_EQ(b.zoom->Offset(), (Vec2{-400, 0}));
    b.scene.FingerUp(1, {-2000, 3000});
    EXPECT_TRUE(b.clicks.empty());

    // The mouse's button drags the same way.
    b.scene.PointerDown({300, 400});
    b.scene.PointerMove({400, 300});
    b.scene.PointerMove({500, 200});
    b.scene.PointerUp({500, 200});
    EXPECT_EQ(b.zoom->Offset(), (Vec2{-300, -100}));
    EXPECT_TRUE(b.clicks.empty());
}

TEST(Zoom, FingersOffTheViewOrOnAModalDoNothingToIt) {
    Board b;
    // Both fingers off the view, and the first off with the second on.
    b.Pinch({700, 900}, {800, 900}, {600, 900}, {900, 900});
    b.Pinch({700, 900}, {300, 400}, {650, 900}, {450, 400});
    EXPECT_EQ(b.zoom->Scale(), 1);
    // A modal's backdrop over everything takes the fingers.
    auto* backdrop = b.scene.Root().Add<Image>("Backdrop");
    backdrop->SetRect(0, 0, 1080, 1920);
    backdrop->SetLayer(10, true);
    b.Pinch({250, 400}, {350, 400}, {200, 400}, {400, 400});
    EXPECT_EQ(b.zoom->Scale(), 1);
    b.scene.Wheel({300, 400}, 2, {false, true});
    EXPECT_EQ(b.zoom->Scale(), 1);
    // Once it has gone, the same fingers zoom.
    backdrop->Destroy();
    b.scene.FlushRemovals();
    b.Pinch({250, 400}, {350, 400}, {200, 400}, {400, 400});
    EXPECT_FLOAT_EQ(b.zoom->Scale(), 2);
}

TEST(Zoom, ATurnedScreenEndsThePinchAndARebuiltViewCarriesItOn) {
    Board b;
    // Mid-pinch the screen turns: the fingers move nothing more until they lift.
    b.Pinch({250, 400}, {350, 400}, {225, 400}, {375, 400}, false);
    EXPECT_FLOAT_EQ(b.zoom->Scale(), 1.5f);
    b.scene.SetScreenSize({1920, 1080});
    EXPECT_FALSE(b.zoom->Gesturing());
    b.scene.FingerMove(2, {480, 400});
    EXPECT_FLOAT_EQ(b.zoom->Scale(), 1.5f);
    b.scene.FingerUp(1, {225, 400});
    b.scene.FingerUp(2, {480, 400});
    EXPECT_TRUE(b.clicks.empty());

    // A view rebuilt in the middle of a pinch shows the zoom and follows the same fingers on.
    b.scene.SetScreenSize({1080, 1920});
    b.zoom->Reset();
    b.Pinch({250, 400}, {350, 400}, {225, 400}, {375, 400}, false);
    b.view->Destroy();
    b.scene.FlushRemovals();
    b.Build();
    EXPECT_FLOAT_EQ(b.view->ContentScale(), 1.5f);
    b.scene.FingerMove(1, {200, 400});
    b.scene.FingerMove(2, {400, 400});
    EXPECT_FLOAT_EQ(b.view->ContentScale(), 2);
    b.scene.FingerUp(1, {200, 400});
    b.scene.FingerUp(2, {400, 400});
    EXPECT_FALSE(b.zoom->Gesturing());
    // A window that loses the fingers ends them: the next pinch starts fresh.
    b.scene.FingerDown(1, {250, 400});
    b.scene.FingerDown(2, {350, 400});
    b.scene.PointerCancel();
    b.Pinch({250, 400}, {350, 400}, {200, 400}, {400, 400});
    EXPECT_FLOAT_EQ(b.zoom->Scale(), 3);
    EXPECT_TRUE(b.clicks.empty());
}

TEST(Zoom, CtrlAndTheWheelZoomAroundTheMouse) {
    Board b;
    b.scene.Wheel({300, 400}, 2, {});  // no Ctrl: not a zoom
    EXPECT_EQ(b.zoom->Scale(), 1);
    b.scene.Wheel({310, 410}, 2, {false, true});
    EXPECT_FLOAT_EQ(b.zoom->Scale(), 1.5f);
    EXPECT_EQ(b.HitAt({310, 410}), 10);  // content (210, 210) still under the mouse
    EXPECT_FLOAT_EQ(b.zoom->Offset().x, -105);
    b.scene.Wheel({650, 250}, 2, {false, true});  // over the outside button
    EXPECT_FLOAT_EQ(b.zoom->Scale(), 1.5f);
    b.scene.Wheel({300, 400}, -10, {false, true});
    EXPECT_FLOAT_EQ(b.zoom->Scale(), 1);
    EXPECT_EQ(b.zoom->Offset(), (Vec2{0, 0}));
}

// The tree, placement, drawing order, layers, hit-testing and removal.
#include <gtest/gtest.h>

#include "tests/ui/Fakes.h"
#include "ui/Button.h"
#include "ui/Image.h"
#include "ui/Rounded.h"
#include "ui/Scene.h"
#include "ui/Text.h"
#include "ui/TextField.h"

using namespace ui;
using uitest::RecordingCanvas;

namespace {

void ExpectRect(RectF r, float x, float y, float w, float h) {
    EXPECT_NEAR(r.x, x, 1e-3);
    EXPECT_NEAR(r.y, y, 1e-3);
    EXPECT_NEAR(r.w, w, 1e-3);
    EXPECT_NEAR(r.h, h, 1e-3);
}

// The start-up tree: a background stretched over the screen and a centred 1080 x 1920 stage.
struct Stage {
    Scene scene;
    Node* background;
    Node* stage;
    Node* page;

    explicit Stage(Vec2 screen = {1080, 1920}) {
        scene.SetScreenSize(screen);
        background = scene.Root().Add<Image>("Background");
        background->SetAnchors({0, 0}, {1, 1});
        background->SetSize({0, 0});
        stage = scene.Root().Add<Node>("Safe portrait");
        stage->SetRect(0, 0, 1080, 1920);
        stage->SetAnchors({0.5f, 0.5f}, {0.5f, 0.5f});
        stage->SetPivot({0.5f, 0.5f});
        stage->SetPosition({0, 0});
        page = stage->Add<Node>("Page");
        page->SetRect(0, 0, 1080, 1920);
    }
};

Image* Panel(Node* parent, float x, float y, float w, float h) {
    auto* img = parent->Add<Image>("Panel");
    img->SetRect(x, y, w, h);
    img->SetSprite(MakeRoundedSprite());
    return img;
}

Button* AddButton(Node* parent, float x, float y, float w, float h, int* clicks) {
    auto* img = Panel(parent, x, y, w, h);
    auto* b = img->AddBehaviour<Button>();
    b->onClick = [clicks] { ++*clicks; };
    return b;
}

void Tap(Scene& s, Vec2 p) {
    s.PointerDown(p);
    s.PointerUp(p);
}

}  // namespace

TEST(Geometry, PinnedRectStretchedAndCentredNodes) {
    Stage s;
    Node* r = s.page->Add<Node>("r");
    r->SetRect(60, 100, 200, 50);
    ExpectRect(r->LocalRect(), 60, 100, 200, 50);
    ExpectRect(r->WorldRect(), 60, 100, 200, 50);  // covers (60,100)-(260,150)
    ExpectRect(s.background->WorldRect(), 0, 0, 1080, 1920);
    ExpectRect(s.stage->WorldRect(), 0, 0, 1080, 1920);

    // A larger screen: the background follows it, the stage stays centred and is scaled to fit.
    s.scene.SetScreenSize({1440, 3040});
    float k = 1440.f / 1080.f;
    s.stage->SetScale({k, k});
    ExpectRect(s.background->WorldRect(), 0, 0, 1440, 3040);
    float left = 720 - 540 * k, top = 1520 - 960 * k;
    ExpectRect(s.stage->WorldRect(), left, top, 1440, 1920 * k);
    ExpectRect(r->WorldRect(), left + 60 * k, top + 100 * k, 200 * k, 50 * k);
    EXPECT_NEAR(r->WorldScale().x, k, 1e-5);
    // A pinned child keeps its placement when its parent is resized.
    s.page->SetSize({500, 500});
    ExpectRect(r->LocalRect(), 60, 100, 200, 50);
    // Round trip between node units and screen pixels.
    Vec2 w = r->ToWorld({10, 20});
    Vec2 back = r->ToLocal(w);
    EXPECT_NEAR(back.x, 10, 1e-3);
    EXPECT_NEAR(back.y, 20, 1e-3);
}

TEST(Geometry, ScaleAboutPivot) {
    Stage s;
    Node* n = s.page->Add<Node>();
    n->SetRect(100, 100, 200, 50);
    n->SetScale({0.5f, 0.5f});  // pivot top-left: shrinks towards (100, 100)
    ExpectRect(n->WorldRect(), 100, 100, 100, 25);
    Node* child = n->Add<Node>();
    child->SetRect(20, 10, 40, 10);
    ExpectRect(child->WorldRect(), 110, 105, 20, 5);

    n->SetPivot({0.5f, 0.5f});  // the pivot sits at position: the rect moves, then scales about its centre
    n->SetPosition({200, 125});
    ExpectRect(n->WorldRect(), 150, 112.5f, 100, 25);
    // Stretched anchors with a size delta and an offset.
    Node* band = s.page->Add<Node>();
    band->SetAnchors({0, 1}, {1, 1});
    band->SetPivot({0.5f, 1});
    band->SetSize({-40, 100});
    band->SetPosition({0, -10});
    ExpectRect(band->LocalRect(), 20, 1810, 1040, 100);
}

TEST(Drawing, NineSliceAndBorderSqueeze) {
    Stage s;
    RecordingCanvas canvas;
    Image* line = Panel(s.page, 45, 213, 990, 2);
    Image* dot = Panel(s.page, 0, 0, 30, 30);
    Image* big = Panel(s.page, 0, 300, 200, 100);
    line->SetColor({0.5f, 0.25f, 1, 0.5f});
    s.scene.Draw(canvas);
    ASSERT_EQ(canvas.calls.size(), 4u);  // background, then the panels in creation order
    auto xsys = [](const uitest::DrawCall& c, std::vector<float>& xs, std::vector<float>& ys) {
        ASSERT_EQ(c.vertices.size(), 16u);
        ASSERT_EQ(c.indices.size(), 54u);
        for (int i = 0; i < 4; ++i) xs.push_back(c.vertices[i].pos.x), ys.push_back(c.vertices[i * 4].pos.y);
    };
    std::vector<float> xs, ys;
    xsys(canvas.calls[1], xs, ys);
    EXPECT_EQ(xs, (std::vector<float>{45, 65, 1015, 1035}));
    EXPECT_EQ(ys, (std::vector<float>{213, 214, 214, 215}));  // 2 units high: borders of 1 each
    EXPECT_FLOAT_EQ(canvas.calls[1].vertices[5].color.a, 0.5f);
    EXPECT_FLOAT_EQ(canvas.calls[1].vertices[5].color.g, 0.25f);
    EXPECT_NEAR(canvas.calls[1].vertices[5].uv.x, 20.f / 64, 1e-6);
    EXPECT_NEAR(canvas.calls[1].vertices[10].uv.y, 44.f / 64, 1e-6);
    xs.clear(), ys.clear();
    xsys(canvas.calls[2], xs, ys);
    EXPECT_EQ(xs, (std::vector<float>{0, 15, 15, 30}));
    EXPECT_EQ(ys, (std::vector<float>{0, 15, 15, 30}));
    xs.clear(), ys.clear();
    xsys(canvas.calls[3], xs, ys);
    EXPECT_EQ(xs, (std::vector<float>{0, 20, 180, 200}));
    EXPECT_EQ(ys, (std::vector<float>{300, 320, 380, 400}));
    EXPECT_EQ(canvas.calls[3].texture, big->GetSprite().bitmap.get());
    (void)dot;

    // A raw bitmap is one stretched quad; the tint multiplies with a button's state tint.
    auto bmp = std::make_shared<Bitmap>(8, 4);
    Image* hero = s.page->Add<Image>();
    hero->SetRect(10, 10, 80, 40);
    hero->SetBitmap(bmp);
    hero->SetColor({1, 1, 1, 0.5f});
    hero->SetStateTint({0.5f, 0.5f, 0.5f, 0.5f});
    canvas.calls.clear();
    s.scene.Draw(canvas);
    const auto& q = canvas.calls.back();
    EXPECT_EQ(q.texture, bmp.get());
    ASSERT_EQ(q.vertices.size(), 4u);
    EXPECT_EQ(q.indices.size(), 6u);
    EXPECT_FLOAT_EQ(q.vertices[3].pos.x, 90);
    EXPECT_FLOAT_EQ(q.vertices[3].pos.y, 50);
    EXPECT_FLOAT_EQ(q.vertices[0].color.a, 0.25f);
    EXPECT_FLOAT_EQ(q.vertices[0].color.r, 0.5f);
}

TEST(Drawing, LayersSortAboveCreationOrderAndHiddenNodesAreSkipped) {
    Stage s;
    RecordingCanvas canvas;
    auto tag = [](Image* img, float r) { img->SetColor({r, 1, 1, 1}); };
    Image* toast = Panel(s.stage, 40, 40, 1000, 140);
    toast->SetLayer(20, false);
    tag(toast, 0.2f);
    Image* toastChild = Panel(toast, 0, 0, 10, 10);
    tag(toastChild, 0.21f);
    Image* modal = Panel(s.stage, 0, 0, 1080, 1920);
    modal->SetLayer(10, true);
    tag(modal, 0.1f);
    Image* pageA = Panel(s.page, 0, 0, 10, 10);
    tag(pageA, 0.01f);
    Image* pageB = Panel(s.page, 0, 0, 10, 10);
    tag(pageB, 0.02f);
    Image* hidden = Panel(s.page, 0, 0, 10, 10);
    hidden->SetActive(false);
    Panel(hidden, 0, 0, 10, 10)->SetColor({0.9f, 1, 1, 1});
    Image* after = Panel(s.stage, 0, 0, 10, 10);  // created last, but on the stage's own layer
    tag(after, 0.03f);
    s.background->SetActive(false);

    s.scene.Draw(canvas);
    std::vector<float> order;
    for (auto& c : canvas.calls) order.push_back(c.vertices[0].color.r);
    EXPECT_EQ(order, (std::vector<float>{0.01f, 0.02f, 0.03f, 0.1f, 0.2f, 0.21f}));
}

TEST(HitTest, LayersCreationOrderHiddenAndScale) {
    Stage s;
    int pageClicks = 0, modalClicks = 0, topClicks = 0;
    AddButton(s.page, 100, 1000, 400, 100, &pageClicks);
    // A modal at 10 with its own hit-testing; its backdrop swallows taps that miss the dialog.
    Image* backdrop = Panel(s.stage, 0, 0, 1080, 1920);
    backdrop->SetLayer(10, true);
    Image* dialog = Panel(backdrop, 40, 250, 1000, 1430);
    AddButton(dialog, 70, 1300 - 250, 800, 80, &modalClicks);
    // A toast at 20 without hit-testing, lying over the modal's button.
    Image* toast = Panel(s.stage, 0, 1040, 1080, 400);
    toast->SetLayer(20, false);
    Text* label = toast->Add<Text>();
    label->SetRect(0, 0, 1080, 300);

    Tap(s.scene, {500, 1340});  // on the toast, over the modal's button
    EXPECT_EQ(modalClicks, 1);
    EXPECT_EQ(s.scene.TargetAt({500, 1340})->Name(), "Panel");
    Tap(s.scene, {300, 1050});  // over the page's button, but the backdrop is on top
    EXPECT_EQ(pageClicks, 0);
    EXPECT_EQ(s.scene.HitTest({300, 1050}), nullptr);
    EXPECT_EQ(s.scene.TargetAt({300, 1050}), dialog);

    backdrop->SetActive(false);  // no modal: the page's button takes the tap
    Tap(s.scene, {300, 1050});
    EXPECT_EQ(pageClicks, 1);

    // Later siblings are on top.
    Button* top = AddButton(s.page, 100, 1000, 400, 100, &topClicks);
    Tap(s.scene, {300, 1050});
    EXPECT_EQ(topClicks, 1);
    EXPECT_EQ(pageClicks, 1);
    // A hidden node never hits; a scaled one hits only where it is drawn.
    top->GetNode()->SetActive(false);
    Tap(s.scene, {300, 1050});
    EXPECT_EQ(pageClicks, 2);
    top->GetNode()->SetActive(true);
    top->GetNode()->SetScale({0.5f, 0.5f});  // now covers (100,1000)-(300,1050)
    Tap(s.scene, {400, 1040});
    EXPECT_EQ(pageClicks, 3);
    Tap(s.scene, {150, 1010});
    EXPECT_EQ(topClicks, 2);
    // Only the background there: a graphic without a behaviour stops the tap but takes nothing.
    EXPECT_EQ(s.scene.TargetAt({5, 5}), s.background);
    EXPECT_EQ(s.scene.HitTest({5, 5}), nullptr);
}

TEST(Removal, DestroyFromInsideClickIsDeferredToAfterTheHandler) {
    Stage s;
    RecordingCanvas canvas;
    Handle<Node> page = s.page;
    int clicks = 0;
    Button* b = AddButton(s.page, 0, 0, 100, 100, &clicks);
    Handle<Node> button = b->GetNode();
    bool validInside = false, hiddenInside = false;
    b->onClick = [&] {
        ++clicks;
        page->Destroy();
        // Still whole while the handler runs, already hidden.
        validInside = page && button && button->Name() == "Panel" && b->GetNode() == button.Get();
        hiddenInside = !button->ActiveInHierarchy() && page->PendingDestroy();
        // A new page built in the same handler survives.
        s.stage->Add<Node>("Page 2");
    };
    Tap(s.scene, {50, 50});
    EXPECT_TRUE(validInside);
    EXPECT_TRUE(hiddenInside);
    s.scene.Draw(canvas);
    EXPECT_FALSE(page);
    EXPECT_FALSE(button);
    EXPECT_EQ(page.Get(), nullptr);
    ASSERT_EQ(s.stage->Children().size(), 1u);
    EXPECT_EQ(s.stage->Children()[0]->Name(), "Page 2");
    // Nothing of the old page is drawn: only the background.
    EXPECT_EQ(canvas.calls.size(), 1u);
    // Releasing over where the button was, and moving, are harmless.
    s.scene.PointerMove({50, 50});
    Tap(s.scene, {50, 50});
    EXPECT_EQ(clicks, 1);
}

TEST(Removal, TimedRemovalAndHiddenAtOnce) {
    Stage s;
    RecordingCanvas canvas;
    Handle<Node> toast = Panel(s.stage, 40, 40, 1000, 140);
    toast->DestroyAfter(5);
    s.scene.Update(4.9);
    EXPECT_TRUE(toast);
    EXPECT_TRUE(toast->ActiveInHierarchy());
    s.scene.Update(0.05);
    EXPECT_TRUE(toast);
    s.scene.Update(0.06);
    EXPECT_FALSE(toast);

    // A node destroyed outside any handler is hidden at once and gone at the next flush.
    Handle<Node> n = Panel(s.page, 0, 0, 10, 10);
    n->Destroy();
    EXPECT_TRUE(n);
    EXPECT_FALSE(n->ActiveInHierarchy());
    EXPECT_EQ(s.scene.TargetAt({5, 5}), s.background);
    s.scene.Draw(canvas);
    EXPECT_FALSE(n);
    // Destroying a subtree whose descendants were already queued, and the timer of a gone node.
    Handle<Node> parent = Panel(s.page, 0, 0, 10, 10);
    Handle<Node> child = Panel(parent.Get(), 0, 0, 10, 10);
    child->DestroyAfter(1);
    child->Destroy();
    parent->Destroy();
    s.scene.FlushRemovals();
    EXPECT_FALSE(parent);
    EXPECT_FALSE(child);
    s.scene.Update(2);
    // The root stays.
    s.scene.Root().Destroy();
    s.scene.FlushRemovals();
    EXPECT_FALSE(s.scene.Root().PendingDestroy());
}

TEST(Removal, DestroyingFocusedPressedAndHoveredNodesLeavesSceneSane) {
    Stage s;
    int calls = 0;
    bool lastActive = true;
    s.scene.onTextInput = [&](bool active, Keyboard, RectF) {
        ++calls;
        lastActive = active;
    };
    Image* frame = Panel(s.page, 0, 0, 400, 100);
    auto* field = frame->AddBehaviour<TextField>();
    Text* text = frame->Add<Text>();
    text->SetRect(0, 0, 400, 100);
    field->SetTextComponent(text);
    int clicks = 0;
    Button* b = AddButton(s.page, 0, 200, 100, 100, &clicks);
    s.scene.PointerDown({50, 250});  // pressed and hovered
    field->Focus();
    EXPECT_EQ(s.scene.Focused(), field);
    EXPECT_TRUE(lastActive);
    frame->Destroy();
    b->GetNode()->Destroy();
    s.scene.FlushRemovals();
    EXPECT_EQ(s.scene.Focused(), nullptr);
    EXPECT_FALSE(lastActive);
    s.scene.TextInput("x");
    s.scene.KeyDown(Key::Backspace, {});
    s.scene.PointerMove({60, 250});
    s.scene.PointerUp({50, 250});
    s.scene.PointerCancel();
    EXPECT_EQ(clicks, 0);
}

TEST(Removal, SetParentMovesKeepingLocalPlacement) {
    Stage s;
    Node* a = s.page->Add<Node>();
    a->SetRect(100, 100, 10, 10);
    Node* other = s.page->Add<Node>();
    other->SetRect(500, 500, 100, 100);
    a->SetParent(other);
    EXPECT_EQ(a->Parent(), other);
    ExpectRect(a->WorldRect(), 600, 600, 10, 10);
    EXPECT_EQ(s.page->Children().size(), 1u);
    other->SetParent(a);  // a cycle is refused
    EXPECT_EQ(other->Parent(), s.page);
}

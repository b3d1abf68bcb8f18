// Buttons, behaviours' events, labels over buttons and mesh graphics.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/ui/Fakes.h"
#include "ui/Button.h"
#include "ui/Image.h"
#include "ui/Mesh.h"
#include "ui/Scene.h"
#include "ui/Text.h"

using namespace ui;
using uitest::RecordingCanvas;

namespace {

void ExpectColor(Color c, Color want, float tol = 1e-4f) {
    EXPECT_NEAR(c.r, want.r, tol);
    EXPECT_NEAR(c.g, want.g, tol);
    EXPECT_NEAR(c.b, want.b, tol);
    EXPECT_NEAR(c.a, want.a, tol);
}

// Records the events that reach a node.
struct Recorder : Behaviour {
    std::vector<std::string>* log;
    explicit Recorder(std::vector<std::string>* l) : log(l) {}
    void OnPointerDown(const PointerEvent&) override { log->push_back("down"); }
    void OnPointerUp(const PointerEvent&, bool inside) override {
        log->push_back(inside ? "up in" : "up out");
    }
    void OnPointerEnter() override { log->push_back("enter"); }
    void OnPointerExit() override { log->push_back("exit"); }
    void Update(double) override { log->push_back("update"); }
};

struct ButtonFixture : ::testing::Test {
    Scene scene;
    Image* img = nullptr;
    Button* button = nullptr;
    int clicks = 0;
    void SetUp() override {
        scene.SetScreenSize({1080, 1920});
        img = scene.Root().Add<Image>("Panel");
        img->SetRect(100, 100, 200, 80);
        img->SetColor({0.5f, 1, 1, 1});
        button = img->AddBehaviour<Button>();
        button->highlightedTint = {0.9f, 0.9f, 0.7f, 1};
        button->pressedTint = {0.7f, 0.8f, 0.74f, 1};
        button->disabledTint = {0.55f, 0.55f, 0.55f, 0.6f};
        button->onClick = [this] { ++clicks; };
    }
};

}  // namespace

TEST_F(ButtonFixture, TintsFadeBetweenStates) {
    scene.Update(0.016);
    ExpectColor(img->StateTint(), {1, 1, 1, 1});
    scene.PointerDown({150, 150});
    EXPECT_EQ(button->CurrentState(), Button::State::Pressed);
    scene.Update(0.05);  // half way through the 0.1 s fade
    ExpectColor(button->CurrentTint(), {0.85f, 0.9f, 0.87f, 1});
    ExpectColor(img->StateTint(), button->CurrentTint());
    scene.Update(0.05);
    ExpectColor(img->StateTint(), button->pressedTint);
    ExpectColor(img->DrawnColor(), {0.35f, 0.8f, 0.74f, 1});
    // Released over the button (a mouse still hovers): highlighted.
    scene.PointerUp({150, 150});
    EXPECT_EQ(clicks, 1);
    scene.Update(0.2);
    ExpectColor(img->StateTint(), button->highlightedTint);
    scene.PointerLeave();
    scene.Update(0.2);
    ExpectColor(img->StateTint(), button->normalTint);
}

TEST_F(ButtonFixture, ClicksOnlyOnReleaseInside) {
    scene.PointerDown({150, 150});
    EXPECT_EQ(clicks, 0);  // not on press
    scene.PointerMove({500, 500});
    EXPECT_EQ(button->CurrentState(), Button::State::Normal);  // dragged off: no longer pressed
    scene.PointerUp({500, 500});
    EXPECT_EQ(clicks, 0);
    // Dragging off and back on still clicks.
    scene.PointerDown({150, 150});
    scene.PointerMove({500, 500});
    scene.PointerMove({160, 150});
    scene.PointerUp({160, 150});
    EXPECT_EQ(clicks, 1);
    // A release over the button that never got the press does not click.
    scene.PointerDown({500, 500});
    scene.PointerUp({150, 150});
    EXPECT_EQ(clicks, 1);
    // A cancelled press does not click.
    scene.PointerDown({150, 150});
    scene.PointerCancel();
    scene.PointerUp({150, 150});
    EXPECT_EQ(clicks, 1);
}

TEST_F(ButtonFixture, DisabledButtonShowsDisabledTintAndNeverClicks) {
    button->SetInteractable(false);
    ExpectColor(img->StateTint(), button->disabledTint);  // at once, before any frame
    scene.Update(0.016);
    ExpectColor(img->DrawnColor(), {0.275f, 0.55f, 0.55f, 0.6f});
    scene.PointerDown({150, 150});
    EXPECT_EQ(button->CurrentState(), Button::State::Disabled);
    scene.PointerUp({150, 150});
    scene.Update(0.5);
    EXPECT_EQ(clicks, 0);
    ExpectColor(img->StateTint(), button->disabledTint);
    // Enabled again later: fades back to normal and clicks.
    button->SetInteractable(true);
    scene.Update(0.05);
    EXPECT_GT(img->StateTint().a, 0.6f);
    EXPECT_LT(img->StateTint().a, 1.f);
    scene.Update(0.05);
    scene.PointerDown({150, 150});
    scene.PointerUp({150, 150});
    EXPECT_EQ(clicks, 1);
}

TEST_F(ButtonFixture, LabelsThatAreNoTargetLetTapsThroughToTheButton) {
    Text* label = img->Add<Text>("title");
    label->SetRect(20, 5, 160, 70);
    label->SetRaycastTarget(false);
    EXPECT_EQ(scene.HitTest({150, 150}), img);
    // A label that is a target, as a later sibling, covers the button; as a child it reaches it.
    label->SetRaycastTarget(true);
    EXPECT_EQ(scene.TargetAt({150, 150}), label);
    EXPECT_EQ(scene.HitTest({150, 150}), img);
    Text* cover = scene.Root().Add<Text>("cover");
    cover->SetRect(100, 100, 200, 80);
    EXPECT_EQ(scene.HitTest({150, 150}), nullptr);
    scene.PointerDown({150, 150});
    scene.PointerUp({150, 150});
    EXPECT_EQ(clicks, 0);
    cover->SetRaycastTarget(false);
    scene.PointerDown({150, 150});
    scene.PointerUp({150, 150});
    EXPECT_EQ(clicks, 1);
    // Likewise an image told to take no pointer input.
    auto* picture = scene.Root().Add<Image>("City artwork");
    picture->SetRect(0, 0, 1080, 1920);
    picture->SetRaycastTarget(false);
    EXPECT_EQ(scene.HitTest({150, 150}), img);
    picture->SetRaycastTarget(true);
    EXPECT_EQ(scene.HitTest({150, 150}), nullptr);
}

TEST_F(ButtonFixture, BehavioursReceivePressReleaseExitAndUpdates) {
    std::vector<std::string> log;
    img->AddBehaviour<Recorder>(&log);
    scene.Update(0.016);
    scene.PointerDown({150, 150});
    scene.PointerMove({600, 600});
    scene.PointerUp({600, 600});
    EXPECT_EQ(log, (std::vector<std::string>{"update", "enter", "down", "exit", "up out"}));
    log.clear();
    img->SetActive(false);  // hidden nodes get no updates
    scene.Update(0.016);
    EXPECT_TRUE(log.empty());
}

TEST(Mesh, FilledOnFirstDrawAndWhenTheRectChanges) {
    Scene scene;
    RecordingCanvas canvas;
    auto* m = scene.Root().Add<Mesh>();
    m->SetRect(10, 20, 100, 50);
    m->fill = [](MeshData& d, Vec2 size) {
        Color c{1, 0, 0, 1};
        d.vertices = {{{0, 0}, c, {}}, {{size.x, 0}, c, {}}, {{0, size.y}, c, {}}};
        d.indices = {0, 1, 2};
    };
    EXPECT_EQ(m->FillCount(), 0);
    scene.Draw(canvas);
    scene.Draw(canvas);
    EXPECT_EQ(m->FillCount(), 1);
    ASSERT_EQ(canvas.calls.size(), 2u);
    EXPECT_EQ(canvas.calls[0].texture, nullptr);
    EXPECT_FLOAT_EQ(canvas.calls[0].vertices[1].pos.x, 110);
    EXPECT_FLOAT_EQ(canvas.calls[0].vertices[2].pos.y, 70);
    m->SetPosition({30, 20});  // moved, not resized: the mesh is reused, drawn at the new place
    m->SetScale({2, 2});
    canvas.calls.clear();
    scene.Draw(canvas);
    EXPECT_EQ(m->FillCount(), 1);
    EXPECT_FLOAT_EQ(canvas.calls[0].vertices[1].pos.x, 230);
    m->SetSize({200, 50});
    scene.Draw(canvas);
    EXPECT_EQ(m->FillCount(), 2);
    EXPECT_FALSE(m->IsPointerTarget());
}

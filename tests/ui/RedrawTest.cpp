// The scene knows when its picture changed: a frame that changes nothing needs no drawing, and
// each kind of change asks for exactly the frames it needs.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "tests/ui/Fakes.h"
#include "ui/Button.h"
#include "ui/Image.h"
#include "ui/Mesh.h"
#include "ui/Rounded.h"
#include "ui/Scene.h"
#include "ui/Text.h"
#include "ui/TextField.h"

using namespace ui;
using uitest::FakeFont;
using uitest::RecordingCanvas;

namespace {

constexpr double kFrame = 1.0 / 60;

// A small screen: a panel with a button, a label, a text field and a mesh.
struct Screen {
    Scene scene;
    FakeFont font;
    RecordingCanvas canvas;
    Image* panel = nullptr;
    Button* button = nullptr;
    Text* label = nullptr;
    Text* fieldText = nullptr;
    TextField* field = nullptr;
    Mesh* mesh = nullptr;

    Screen() {
        scene.SetScreenSize({1080, 1920});
        panel = scene.Root().Add<Image>("Panel");
        panel->SetSprite(MakeRoundedSprite());
        panel->SetRect(100, 100, 400, 120);
        button = panel->AddBehaviour<Button>();
        label = scene.Root().Add<Text>("Label");
        label->SetFont(&font);
        label->SetRect(100, 300, 600, 60);
        label->SetText("one");
        auto* frame = scene.Root().Add<Image>("Field");
        frame->SetRect(100, 500, 600, 80);
        field = frame->AddBehaviour<TextField>();
        fieldText = frame->Add<Text>("Typed");
        fieldText->SetFont(&font);
        fieldText->SetRect(0, 0, 600, 80);
        field->SetTextComponent(fieldText);
        mesh = scene.Root().Add<Mesh>();
        mesh->SetRect(0, 700, 100, 100);
        mesh->fill = [](MeshData& m, Vec2 s) {
            m.vertices = {{{0, 0}, {}, {}}, {{s.x, 0}, {}, {}}, {{0, s.y}, {}, {}}};
            m.indices = {0, 1, 2};
        };
        Settle();
    }

    // One frame as the frame loop runs it: update, then draw only when something changed.
    bool Frame(double dt = kFrame) {
        scene.Update(dt);
        if (!scene.NeedsDraw()) return false;
        scene.Draw(canvas);
        return true;
    }
    // Frames until nothing changes any more (fades and blinks excepted: none is running).
    void Settle() {
        for (int i = 0; i < 120 && Frame(); ++i) {
        }
    }
    int Frames(int n) {
        int drawn = 0;
        for (int i = 0; i < n; ++i) drawn += Frame() ? 1 : 0;
        return drawn;
    }
};

TEST(Redraw, AnUnchangedFrameDrawsNothing) {
    Screen s;
    s.canvas.calls.clear();
    EXPECT_EQ(s.Frames(120), 0);
    EXPECT_TRUE(s.canvas.calls.empty());
}

TEST(Redraw, EachChangeAsksForOneFrame) {
    struct Case {
        const char* what;
        std::function<void(Screen&)> change;
    };
    const Case cases[] = {
        {"a new text", [](Screen& s) { s.label->SetText("two"); }},
        {"a new colour",
         [](Screen& s) {
             s.label->SetColor({1, 0, 0, 1});
         }},
        {"a tint",
         [](Screen& s) {
             s.panel->SetColor({0.5f, 0.5f, 0.5f, 1});
         }},
        {"a move",
         [](Screen& s) {
             s.panel->SetPosition({10, 10});
         }},
        {"a hidden node", [](Screen& s) { s.label->SetActive(false); }},
        {"a new node", [](Screen& s) { s.scene.Root().Add<Node>("Empty"); }},
        {"a removal", [](Screen& s) { s.label->Destroy(); }},
        {"a new mesh", [](Screen& s) { s.mesh->Invalidate(); }},
        {"a layer", [](Screen& s) { s.panel->SetLayer(5, true); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Screen s;
        c.change(s);
        EXPECT_EQ(s.Frames(30), 1) << c.what;
    }
}

TEST(Redraw, SettingWhatIsAlreadyThereChangesNothing) {
    Screen s;
    s.label->SetText("one");
    s.label->SetColor(s.label->GetColor());
    s.panel->SetColor(s.panel->GetColor());
    s.panel->SetPosition(s.panel->Position());
    s.panel->SetActive(true);
    s.fieldText->SetAlign(s.fieldText->GetAlign());
    EXPECT_EQ(s.Frames(30), 0);
}

TEST(Redraw, APressFadesInAFewFramesThenStops) {
    Screen s;
    s.scene.PointerDown({200, 150});
    // The tint fades over 0.1 s: a frame each step of the fade, then none while held.
    int during = s.Frames(12);
    EXPECT_GE(during, 5);
    EXPECT_LE(during, 8);
    EXPECT_EQ(s.Frames(60), 0);
    s.scene.PointerUp({200, 150});
    EXPECT_GE(s.Frames(12), 5);
    EXPECT_EQ(s.Frames(60), 0);
}

TEST(Redraw, ATimedRemovalDrawsTheFrameItEnds) {
    Screen s;
    auto* toast = s.scene.Root().Add<Image>("Toast");
    toast->SetRect(40, 40, 1000, 140);
    toast->DestroyAfter(5);
    EXPECT_EQ(s.Frames(60), 1);  // it appears
    int drawnBefore = s.Frames(4 * 60 - 5);
    EXPECT_EQ(drawnBefore, 0);    // nothing while it stands
    EXPECT_EQ(s.Frames(120), 1);  // it goes
    EXPECT_EQ(s.scene.Root().Children().size(), 4u);
}

TEST(Redraw, AFocusedCaretBlinksAtItsOwnPace) {
    Screen s;
    s.field->Focus();
    // The caret shows at once, then hides and shows every half period: two frames a second.
    EXPECT_EQ(s.Frames(1), 1);
    EXPECT_EQ(s.Frames(120), 4);
    s.scene.TextInput("a");  // typing shows the caret again where it now stands
    EXPECT_TRUE(s.scene.NeedsDraw());
    s.field->Blur();
    s.Frames(1);
    EXPECT_EQ(s.Frames(120), 0);  // no caret, no blinking
}

}  // namespace

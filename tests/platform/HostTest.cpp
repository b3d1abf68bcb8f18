// The SDL host run headless: frames drawn by the software renderer, read back through screenshots,
// and SDL events mapped onto a scene.
#include <SDL.h>
#include <SDL_image.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/FreeTypeFont.h"
#include "platform/SdlCanvas.h"
#include "platform/SdlHost.h"
#include "tests/support/TempFolder.h"
#include "ui/Button.h"
#include "ui/CityArt.h"
#include "ui/Image.h"
#include "ui/PanZoom.h"
#include "ui/Rounded.h"
#include "ui/Scene.h"
#include "ui/Text.h"
#include "ui/TextField.h"

using namespace platform;
namespace fs = std::filesystem;

namespace {

// A screenshot read back as RGBA rows.
struct Shot {
    int w = 0, h = 0;
    std::vector<uint8_t> rgba;
    // Rows lie one after another with no padding, so in a picture 1080 wide the pixel (2, 1)
    // starts at byte (1080 + 2) * 4 = 4328. There is no bounds check.
    const uint8_t* At(int x, int y) const { return &rgba[(static_cast<size_t>(y) * w + x) * 4]; }
    // One channel above 40 is enough and alpha is not looked at, so very faint edge pixels count
    // as background.
    bool Ink(int x, int y) const {
        const uint8_t* p = At(x, y);
        return p[0] > 40 || p[1] > 40 || p[2] > 40;
    }
};

// Gives each test its own headless host and a folder for its screenshot.
class HostTest : public ::testing::Test {
  protected:
    void SetUp() override {
        HostOptions o;
        o.headless = true;
        std::string error;
        host_ = SdlHost::Create(o, &error);
        // A fatal failure in SetUp keeps the test body from running, so the tests use host_
        // without checking it again.
        ASSERT_TRUE(host_) << error;
        ASSERT_TRUE(folder_.Ok());
        shotPath_ = folder_.File("shot.png");
    }
    // Resetting an empty pointer does nothing, so a test may already have destroyed the host
    // itself.
    void TearDown() override { host_.reset(); }

    // Goes through the PNG file instead of renderer memory, so the saved picture is what gets
    // tested. It does not draw: call Render first. If the file cannot be read the test is marked
    // failed and the shot has size 0 x 0, so check the size before calling At.
    Shot Capture() {
        Shot s;
        EXPECT_TRUE(host_->SaveScreenshot(shotPath_));
        SDL_Surface* loaded = IMG_Load(shotPath_.c_str());
        if (!loaded) {
            ADD_FAILURE() << "screenshot is not a readable PNG: " << IMG_GetError();
            return s;
        }
        // The loader picks a pixel format to suit the file. RGBA32 names the byte order in memory,
        // red first, on either endianness, which is what At relies on. The result is a separate
        // surface, so both have to be freed.
        SDL_Surface* rgba = SDL_ConvertSurfaceFormat(loaded, SDL_PIXELFORMAT_RGBA32, 0);
        SDL_FreeSurface(loaded);
        s.w = rgba->w, s.h = rgba->h;
        s.rgba.resize(static_cast<size_t>(s.w) * s.h * 4);
        // A surface's pitch may be wider than its pixels, so rows are copied one by one into the
        // packed vector.
        for (int y = 0; y < s.h; ++y)
            std::memcpy(&s.rgba[static_cast<size_t>(y) * s.w * 4],
                        static_cast<uint8_t*>(rgba->pixels) + y * rgba->pitch, static_cast<size_t>(s.w) * 4);
        SDL_FreeSurface(rgba);
        return s;
    }

    std::unique_ptr<SdlHost> host_;
    support::TempFolder folder_{"velmora-shot"};
    std::string shotPath_;
};

TEST_F(HostTest, HeadlessScreenIsTheDesignSize) {
    // SetUp gave no size and no insets, so these are the default values, and the safe area covers
    // the whole screen.
    EXPECT_EQ(host_->ScreenSize().x, 1080);
    EXPECT_EQ(host_->ScreenSize().y, 1920);
    SafeArea a = host_->Safe();
    EXPECT_EQ(a.width, 1080);
    EXPECT_EQ(a.height, 1920);
    ui::Scene scene;
    // Attaching is enough to give the scene its size and clipboard; nothing has been rendered yet.
    host_->Attach(scene);
    EXPECT_EQ(scene.ScreenSize().x, 1080);
    EXPECT_EQ(scene.GetClipboard(), host_.get());
}

// A real window (SDL's dummy driver stands in for the display) draws through its frame texture,
// which screenshots read back.
TEST(WindowedHost, FrameIsKeptForScreenshots) {
    // The last argument 0 leaves a driver already chosen in the environment alone.
    setenv("SDL_VIDEODRIVER", "dummy", 0);
    HostOptions o;
    o.width = 300;
    o.height = 200;
    std::string error;
    auto host = SdlHost::Create(o, &error);
    if (!host) GTEST_SKIP() << error;
    EXPECT_EQ(host->ScreenSize().x, 300);
    ui::Scene scene;
    auto* panel = scene.Root().Add<ui::Image>("Panel");
    panel->SetRect(0, 0, 300, 200);
    panel->SetColor({1, 0, 0, 1});
    host->Render(scene);
    support::TempFolder folder("velmora-win");
    ASSERT_TRUE(folder.Ok());
    std::string path = folder.File("shot.png");
    ASSERT_TRUE(host->SaveScreenshot(path));
    SDL_Surface* shot = IMG_Load(path.c_str());
    ASSERT_TRUE(shot);
    SDL_Surface* rgba = SDL_ConvertSurfaceFormat(shot, SDL_PIXELFORMAT_RGBA32, 0);
    // The pixel (150, 100), the middle of the window: 100 rows down, counted in pitch bytes, then
    // 150 pixels of four bytes.
    const uint8_t* p = static_cast<uint8_t*>(rgba->pixels) + 100 * rgba->pitch + 150 * 4;
    EXPECT_EQ((std::vector<int>{p[0], p[1], p[2]}), (std::vector<int>{255, 0, 0}));
    SDL_FreeSurface(rgba);
    SDL_FreeSurface(shot);
}

TEST(HostOptionsTest, InsetsShapeTheSafeArea) {
    HostOptions o;
    o.headless = true;
    o.width = 720;
    o.height = 1280;
    // The insets come off the screen size: 720 - 10 - 20 = 690 wide and 1280 - 100 - 40 = 1140
    // high.
    o.insetTop = 100, o.insetBottom = 40, o.insetLeft = 10, o.insetRight = 20;
    auto host = SdlHost::Create(o, nullptr);
    ASSERT_TRUE(host);
    EXPECT_EQ(host->ScreenSize().x, 720);
    SafeArea a = host->Safe();
    EXPECT_EQ(a.x, 10);
    EXPECT_EQ(a.y, 40);  // from the bottom edge, y up
    EXPECT_EQ(a.width, 690);
    EXPECT_EQ(a.height, 1140);
}

TEST_F(HostTest, NineSlicedPanelFillsItsCentreAndLeavesCornersClear) {
    ui::Scene scene;
    auto* panel = scene.Root().Add<ui::Image>("Panel");
    ui::Sprite sprite{ui::MakeRoundedBitmap(), 20, 20, 20, 20};
    panel->SetSprite(sprite);
    panel->SetColor({0.2f, 0.4f, 0.8f, 1});
    panel->SetRect(100, 200, 600, 400);
    host_->Render(scene);
    Shot s = Capture();
    ASSERT_EQ(s.w, 1080);
    ASSERT_EQ(s.h, 1920);
    // Three levels of slack for rounding. The colour 0.2, 0.4, 0.8 times 255 gives the 51, 102 and
    // 204 compared below.
    auto near = [](int a, int b) { return std::abs(a - b) <= 3; };
    // The panel spans 100 to 700 across and 200 to 600 down. The points are one well inside, one
    // 30 pixels from the left edge, one 15 below the top edge, and one 10 from both the right and
    // bottom edges, inside the corner's curve.
    for (auto [x, y] : {std::pair{400, 400}, std::pair{130, 400}, std::pair{400, 215}, std::pair{690, 590}}) {
        const uint8_t* p = s.At(x, y);
        EXPECT_TRUE(near(p[0], 51) && near(p[1], 102) && near(p[2], 204))
            << x << "," << y << ": " << int(p[0]) << " " << int(p[1]) << " " << int(p[2]);
    }
    // The rounded corners and everything outside the panel show the black background.
    for (auto [x, y] : {std::pair{101, 201}, std::pair{698, 201}, std::pair{101, 598}, std::pair{698, 598},
                        std::pair{50, 50}, std::pair{400, 650}}) {
        const uint8_t* p = s.At(x, y);
        EXPECT_TRUE(p[0] == 0 && p[1] == 0 && p[2] == 0) << x << "," << y;
    }
}

TEST_F(HostTest, PersianLabelInksOnlyItsRectangle) {
    // Declared before the scene so that it is destroyed after it: the label is handed only a raw
    // pointer.
    auto font = FreeTypeFont::Open(VELMORA_RESOURCE_DIR "/Fonts/Vazirmatn.ttf");
    ASSERT_TRUE(font) << "run scripts/deps.sh for this build folder";
    ui::Scene scene;
    auto* label = scene.Root().Add<ui::Text>("Label");
    label->SetFont(font.get());
    label->SetFontSize(64);
    label->SetColor({1, 1, 1, 1});
    label->SetAlign(ui::Align::MiddleCenter);
    // "سلام ۱۲۳" in presentation forms, in visual order.
    label->SetText("\u06F3\u06F2\u06F1 \uFEE1\uFEFC\uFEB3");
    const ui::RectF rect{200, 800, 680, 200};
    label->SetRect(rect.x, rect.y, rect.w, rect.h);
    host_->Render(scene);
    Shot s = Capture();
    int inside = 0, outside = 0;
    for (int y = 0; y < s.h; ++y)
        for (int x = 0; x < s.w; ++x) {
            if (!s.Ink(x, y)) continue;
            // Testing pixel centres keeps whole-numbered edges out of doubt. Column 200 is tested
            // at 200.5 and is inside, column 880 at 880.5 and is outside, so it does not matter
            // whether Contains counts its border.
            if (rect.Contains({x + 0.5f, y + 0.5f}))
                ++inside;
            else
                ++outside;
        }
    // Without this lower bound a label that drew nothing would pass the check for ink outside.
    EXPECT_GT(inside, 1500);
    EXPECT_EQ(outside, 0);
}

TEST_F(HostTest, ScreenshotIsAPng) {
    ui::Scene scene;
    host_->Render(scene);
    ASSERT_TRUE(host_->SaveScreenshot(shotPath_));
    std::ifstream in(shotPath_, std::ios::binary);
    // Zeroed so that a file shorter than eight bytes fails the comparison instead of comparing
    // leftover memory.
    char sig[8] = {};
    in.read(sig, 8);
    EXPECT_EQ(std::string(sig, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    // A folder that does not exist makes saving return false.
    EXPECT_FALSE(host_->SaveScreenshot("/nonexistent-folder/shot.png"));
}

TEST_F(HostTest, TexturesFollowVersionsAndAgeOut) {
    SdlCanvas& canvas = host_->RendererCanvas();
    canvas.evictAfterFrames = 2;
    auto bitmap = ui::MakeRoundedBitmap();
    const ui::Vertex v[3] = {{{0, 0}, {}, {0, 0}}, {{10, 0}, {}, {1, 0}}, {{0, 10}, {}, {0, 1}}};
    const int idx[3] = {0, 1, 2};
    // Drives the canvas without a scene, so this one bitmap is the only texture the test draws.
    auto frame = [&](bool draw) {
        canvas.BeginFrame(host_->ScreenSize());
        if (draw) canvas.DrawTriangles(bitmap.get(), v, idx);
        canvas.EndFrame();
    };
    // Counts are compared with this starting value, so uploads made earlier do not matter.
    uint64_t uploads = canvas.Uploads();
    frame(true);
    frame(true);
    EXPECT_EQ(canvas.Uploads(), uploads + 1);  // once, then cached
    // The bitmap keeps its address and its pixels here; the new version number alone causes the
    // upload.
    bitmap->version++;
    frame(true);
    EXPECT_EQ(canvas.Uploads(), uploads + 2);  // changed pixels go up again
    // The new upload took the place of the old texture, so there is still one and not two.
    EXPECT_EQ(canvas.CachedTextures(), 1u);
    // Far more idle frames than the limit of 2, so the test does not depend on the exact frame in
    // which the texture is freed.
    for (int i = 0; i < 130; ++i) frame(false);
    EXPECT_EQ(canvas.CachedTextures(), 0u);  // unused for a while: freed
}

TEST_F(HostTest, EventsReachTheScene) {
    ui::Scene scene;
    auto* target = scene.Root().Add<ui::Image>("Target");
    target->SetRect(100, 100, 200, 200);
    auto* button = target->AddBehaviour<ui::Button>();
    int clicks = 0;
    button->onClick = [&] { ++clicks; };
    int resumes = 0;
    host_->onResume = [&] { ++resumes; };

    // SDL copies the event into its queue, so the address of this short-lived parameter is enough.
    auto push = [](SDL_Event e) { SDL_PushEvent(&e); };
    SDL_Event e{};
    e.type = SDL_MOUSEBUTTONDOWN;
    e.button.button = SDL_BUTTON_LEFT;
    e.button.x = 150, e.button.y = 150;
    push(e);
    // The struct is reused, so the release happens at the same point, (150, 150), inside the
    // target's 100 to 300 square.
    e.type = SDL_MOUSEBUTTONUP;
    push(e);
    // A finger press and release counts the same, in normalised coordinates.
    SDL_Event f{};
    f.type = SDL_FINGERDOWN;
    f.tfinger.fingerId = 7;
    // Fingers are given as fractions of the screen, so these come out at pixel (200, 200), again
    // inside the target.
    f.tfinger.x = 200.0f / 1080, f.tfinger.y = 200.0f / 1920;
    push(f);
    f.type = SDL_FINGERUP;
    push(f);
    SDL_Event r{};
    r.type = SDL_APP_DIDENTERFOREGROUND;
    push(r);
    // One call handles all five queued events. The scene was neither attached nor rendered before
    // this.
    EXPECT_TRUE(host_->PumpEvents(scene));
    EXPECT_EQ(clicks, 2);
    EXPECT_EQ(resumes, 1);

    SDL_Event q{};
    // A quit event is what turns the result to false; the events above left it true.
    q.type = SDL_QUIT;
    push(q);
    EXPECT_FALSE(host_->PumpEvents(scene));
}

TEST_F(HostTest, TwoFingersAndCtrlWithTheWheelZoom) {
    ui::Scene scene;
    auto zoom = std::make_shared<ui::PanZoom>();
    auto* view = scene.Root().Add<ui::Image>("View");
    view->SetRect(0, 0, 1080, 1080);
    view->AddBehaviour<ui::GestureArea>(zoom);
    zoom->Bind(view);
    auto push = [](SDL_Event e) { SDL_PushEvent(&e); };

    // Two notches up with Ctrl held zoom around the mouse; without Ctrl the wheel is not a zoom.
    SDL_Event w{};
    w.type = SDL_MOUSEWHEEL;
    w.wheel.y = 2;
    w.wheel.preciseY = 2;
    w.wheel.mouseX = 540, w.wheel.mouseY = 540;
    w.wheel.direction = SDL_MOUSEWHEEL_NORMAL;
    // The modifier state belongs to SDL and is not part of the wheel event. Each event is
    // therefore pumped before the state changes; queued together, both would be read with the same
    // keys held.
    SDL_SetModState(KMOD_LCTRL);
    push(w);
    EXPECT_TRUE(host_->PumpEvents(scene));
    SDL_SetModState(KMOD_NONE);
    push(w);
    EXPECT_TRUE(host_->PumpEvents(scene));
    // Two notches take the scale from 1 to 1.5, and the second event leaves it there. The point
    // under the mouse stays put: 540 - 540 * 1.5 = -270.
    EXPECT_FLOAT_EQ(zoom->Scale(), 1.5f);
    EXPECT_FLOAT_EQ(zoom->Offset().x, -270);

    // Two fingers (normalised coordinates) spread from 100 to 200 pixels apart: twice that.
    SDL_Event f{};
    // Takes pixels and divides by the default 1080 x 1920 screen to get SDL's fractions.
    auto finger = [&](Uint32 type, SDL_FingerID id, float x, float y) {
        f.type = type;
        f.tfinger.fingerId = id;
        f.tfinger.x = x / 1080, f.tfinger.y = y / 1920;
        push(f);
    };
    finger(SDL_FINGERDOWN, 3, 490, 540);
    finger(SDL_FINGERDOWN, 4, 590, 540);
    // The fingers move one at a time, so the distance goes from 100 to 150 and then to 200.
    finger(SDL_FINGERMOTION, 3, 440, 540);
    finger(SDL_FINGERMOTION, 4, 640, 540);
    finger(SDL_FINGERUP, 3, 440, 540);
    finger(SDL_FINGERUP, 4, 640, 540);
    EXPECT_TRUE(host_->PumpEvents(scene));
    // The pinch multiplies the scale the wheel left behind: 1.5 * 200 / 100 = 3.
    EXPECT_FLOAT_EQ(zoom->Scale(), 3);
    EXPECT_FALSE(zoom->Gesturing());
}

TEST_F(HostTest, TextInputRequestsAndClipboard) {
    ui::Scene scene;
    bool told = false;
    // Set before Attach, which has to wrap this handler and not replace it.
    scene.onTextInput = [&](bool, ui::Keyboard, ui::RectF) { told = true; };
    host_->Attach(scene);
    // Called directly, as a field asking for the keyboard would do; by now the call goes through
    // the host.
    scene.onTextInput(true, ui::Keyboard::NumberPad, {10, 20, 300, 80});
    EXPECT_TRUE(told);  // the handler that was there still runs
    EXPECT_TRUE(host_->TextInputActive());
    EXPECT_EQ(host_->TextInputKeyboard(), ui::Keyboard::NumberPad);
    EXPECT_TRUE(SDL_IsTextInputActive());
    scene.onTextInput(false, ui::Keyboard::Default, {});
    EXPECT_FALSE(host_->TextInputActive());
    EXPECT_FALSE(SDL_IsTextInputActive());

    host_->SetText("کد اتاق: ABCD1234");
    EXPECT_EQ(host_->GetText(), "کد اتاق: ABCD1234");
}

TEST_F(HostTest, TypingAndShortcutsReachAFocusedField) {
    auto font = MakeBoxFont();
    ui::Scene scene;
    auto* box = scene.Root().Add<ui::Image>("Input");
    box->SetRect(100, 100, 600, 100);
    auto* text = box->Add<ui::Text>("Text");
    text->SetFont(font.get());
    text->SetRect(0, 0, 600, 100);
    auto* field = box->AddBehaviour<ui::TextField>();
    field->SetTextComponent(text);
    field->SetKeyboard(ui::Keyboard::NumberPad);
    // Has to come before Focus: the field's request for text input reaches the host through the
    // handler that Attach installs.
    host_->Attach(scene);
    field->Focus();
    EXPECT_TRUE(host_->TextInputActive());
    EXPECT_EQ(host_->TextInputKeyboard(), ui::Keyboard::NumberPad);

    auto push = [](SDL_Event e) { SDL_PushEvent(&e); };
    // Here the modifiers travel inside the key event, unlike the wheel, which needs SDL's global
    // state.
    auto key = [&](SDL_Keycode sym, Uint16 mod = KMOD_NONE) {
        SDL_Event e{};
        e.type = SDL_KEYDOWN;
        e.key.keysym.sym = sym;
        e.key.keysym.mod = mod;
        push(e);
    };
    SDL_Event t{};
    t.type = SDL_TEXTINPUT;
    // Three digits of two UTF-8 bytes each and the terminator take 7 bytes, well within SDL's
    // 32-byte text array.
    std::strcpy(t.text.text, "\u06F1\u06F2\u06F3");
    push(t);
    // Removes one whole character, both its bytes, so the first two digits remain. The shortcuts
    // that follow select and copy those two without changing them.
    key(SDLK_BACKSPACE);
    key(SDLK_a, KMOD_LCTRL);
    key(SDLK_c, KMOD_LCTRL);
    key(SDLK_a);  // a plain letter is text, not a key
    key(SDLK_KP_ENTER);
    EXPECT_TRUE(host_->PumpEvents(scene));
    EXPECT_EQ(field->GetText(), "\u06F1\u06F2");
    EXPECT_EQ(host_->GetText(), "\u06F1\u06F2");  // copied through the scene's clipboard
    EXPECT_FALSE(field->IsFocused());             // the enter key ends editing
    EXPECT_FALSE(host_->TextInputActive());
}

// Flat rectangles filled directly give the same picture as SDL's own geometry path.
TEST_F(HostTest, FlatFillsMatchGeometry) {
    auto font = FreeTypeFont::Open(VELMORA_RESOURCE_DIR "/Fonts/Vazirmatn.ttf");
    ASSERT_TRUE(font);
    ui::Scene scene;
    auto rounded = ui::MakeRoundedBitmap();
    float alphas[] = {1, 0.5f, 0.8f};
    // Fractional places (a button springing back from a press) must leave no seam either.
    float fractions[] = {0, 0.5f, 0.3f, 0.7f};
    // Twelve panels cover each pairing of the three alphas with the four fractional positions
    // once. Steps of 70 across and 90 down are smaller than a panel, so neighbours overlap and the
    // translucent ones blend over what lies below.
    for (int i = 0; i < 12; ++i) {
        auto* p = scene.Root().Add<ui::Image>("Panel");
        p->SetSprite({rounded, 20, 20, 20, 20});
        p->SetColor({0.1f * i, 0.5f, 1 - 0.07f * i, alphas[i % 3]});
        p->SetRect(40.0f + 70 * i + fractions[i % 4], 100.0f + 90 * i + fractions[(i + 1) % 4], 300.4f,
                   150.25f);
    }
    auto* whole = scene.Root().Add<ui::Image>("Picture");
    whole->SetBitmap(rounded);
    whole->SetRect(600, 200, 200, 100);
    auto* city = scene.Root().Add<ui::CityArt>();
    city->SetRect(100, 1300, 900, 520);
    auto* label = scene.Root().Add<ui::Text>("Label");
    label->SetFont(font.get());
    label->SetFontSize(50);
    label->SetText("\u06F3\u06F2\u06F1 \uFEE1\uFEFC\uFEB3");
    label->SetRect(100, 1150, 800, 100);

    SdlCanvas& canvas = host_->RendererCanvas();
    // If the direct path were off, both renders would take the same route and the comparison would
    // prove nothing.
    ASSERT_TRUE(canvas.flatFills);  // the headless renderer is a software one
    host_->Render(scene);
    Shot fast = Capture();
    // Read before the second render, so it counts only draws up to the fast picture. Two blank
    // pictures would match as well, which the last check rules out.
    uint64_t calls = canvas.DrawCalls();
    canvas.flatFills = false;
    host_->Render(scene);
    Shot plain = Capture();
    canvas.flatFills = true;
    ASSERT_EQ(fast.rgba.size(), plain.rgba.size());
    int differ = 0;
    // Counts bytes, alpha included, that differ by more than 2 levels out of 255; the smaller
    // differences are left to rounding.
    for (size_t k = 0; k < fast.rgba.size(); ++k) differ += std::abs(fast.rgba[k] - plain.rgba[k]) > 2;
    EXPECT_EQ(differ, 0);
    EXPECT_GT(calls, 0u);
}

TEST_F(HostTest, ScenesAndHostMayDieInEitherOrder) {
    // On the heap so that it can be destroyed while the host is still alive.
    auto first = std::make_unique<ui::Scene>();
    host_->Attach(*first);
    first.reset();  // the host forgets it
    ui::Scene second;
    // This scene was never passed to Attach; rendering it is enough to connect it. A host still
    // holding on to the first scene would reach into freed memory here.
    host_->Render(second);
    EXPECT_EQ(second.GetClipboard(), host_.get());
    // The second scene outlives the host, so the handler and clipboard it was given must be taken
    // back, or a later focus would call into a destroyed object.
    host_.reset();  // the scene stops calling into it
    EXPECT_FALSE(second.onTextInput);
    EXPECT_EQ(second.GetClipboard(), nullptr);
}

}  // namespace

#pragma once
// A real App, headless, for tests: the shared fixture of every test of the client's screens.
//
// What it wires up: a ui::Scene of the given screen size, a FakeTransport (records every request,
// answers what the test scripts), a memory settings store, a ManualClock, a FixedDisplay with the
// given screen and safe area, the real Vazirmatn font from VELMORA_RESOURCE_DIR (the platform's
// default font when it is missing), no hero picture and no config unless asked for, and a memory
// clipboard. The constructor launches the App, so the boot sequence has begun (loading page at 15 %).
//
// Typical use (link velmora_test_support; GoogleTest is yours to add):
//
//   #include "tests/support/AppFixture.h"
//   using namespace testing_support;
//
//   TEST(Home, ShowsTheName) {
//       AppFixture f({.token = "t1"});                        // a signed-in device
//       f.http.Route("GET", "/api/me", Reply(AppFixture::HomeDocument("Sara", 120)));
//       f.Frames(3);                                         // boot, the GET, Apply -> Home
//       EXPECT_NE(f.FindLabel("Sara"), nullptr);             // labels by their logical text
//       EXPECT_TRUE(f.Tap("کیف پول"));                        // a button by its title, real hit-test
//       f.Frames(2);
//       EXPECT_EQ(f.http.Requests().back().path, "/api/wallet");
//   }
//
//   AppFixture f;                 // no token: after f.Frames(2) the sign-up screen is up
//   f.ApplyState(doc);            // or apply a state document directly, skipping the server
//   f.TapField("نام بازیکن");      // focuses the input whose placeholder is that text
//   f.Type("سارا"); f.Key(ui::Key::Return);
//   f.ToastText();                // "" when no toast is showing
//
// Time: Frames(n) runs n frames of 1/60 s (the clock moves first, then scene.Update); Seconds(s)
// runs as many frames as make s seconds. Requests complete one frame after they are started when
// an answer is scripted (see FakeTransport.h).
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/App.h"
#include "platform/Clock.h"
#include "platform/Display.h"
#include "platform/Resources.h"
#include "platform/Settings.h"
#include "tests/support/FakeTransport.h"
#include "ui/Button.h"
#include "ui/Clipboard.h"
#include "ui/Image.h"
#include "ui/Scene.h"
#include "ui/Text.h"
#include "ui/TextField.h"

namespace testing_support {

// The client's names that the tests speak of, as a test finds them through the fixture.
using app::Action;
using app::App;
using app::Json;
using app::Services;

class MemoryClipboard : public ui::Clipboard {
  public:
    std::string text;
    std::string GetText() override { return text; }
    void SetText(std::string_view utf8) override { text = std::string(utf8); }
};

// Meant for designated initializers, AppFixture f({.token = "t", .screen = {1440, 3040}}); g++ would
// warn about every member left out, which is the point of them here.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
struct FixtureOptions {
    std::string token;                  // stored "session"; "" = a device that never signed up
    std::string server;                 // stored "server"; "" = none stored
    std::optional<std::string> config;  // the resource text "config"; none = no config.json
    std::shared_ptr<ui::Bitmap> hero;   // the resource "Art/CityHero"; null = none
    ui::Vec2 screen{1080, 1920};
    platform::SafeArea safe{0, 0, 1080, 1920};  // lower-left corner (y up from the bottom) and size
    bool realFont = true;                       // false: the platform's default font
    std::string serverOverride;                 // as `velmora --server URL`
};

// A button as the fixture finds it: its node, its behaviour, its title (logical text).
struct FoundButton {
    ui::Node* node = nullptr;
    ui::Button* button = nullptr;
    std::string title;
    bool Interactable() const;
};

class AppFixture {
  public:
    explicit AppFixture(FixtureOptions options = {});
    ~AppFixture();
    AppFixture(const AppFixture&) = delete;
    AppFixture& operator=(const AppFixture&) = delete;

    // ---- the pieces (public on purpose: tests poke at them)
    FakeTransport http;
    std::unique_ptr<platform::SettingsStore> settings;
    platform::ManualClock clock;
    platform::FixedDisplay display;
    MemoryClipboard clipboard;
    std::unique_ptr<platform::Resources> resources;
    std::unique_ptr<ui::Scene> scene;  // destroyed first, and the App with it
    App& app() const { return *app_; }

    // ---- time
    void Frames(int n = 1);
    void Seconds(double seconds);

    // ---- input, through the scene's real hit-testing
    // Taps the visible button titled `title` at its world centre (PointerDown, then PointerUp).
    // False when there is no such visible button or something else is hit at its centre (the tap
    // is still delivered there, as a finger would).
    bool Tap(const std::string& title);
    // Taps at a point in design units of the stage.
    void TapAt(float x, float y);
    // Focuses the visible input whose placeholder reads `placeholder` by tapping it.
    bool TapField(const std::string& placeholder);
    // Types into the focused field (Scene::TextInput); false when no field is focused.
    bool Type(const std::string& utf8);
    void Key(ui::Key key, ui::KeyMods mods = {});

    // ---- looking
    // Visible labels (ui::Text nodes) by their logical text, in drawing order.
    ui::Text* FindLabel(const std::string& logical) const;
    std::vector<ui::Text*> Labels() const;
    // Labels whose logical text contains `part`.
    std::vector<ui::Text*> LabelsContaining(const std::string& part) const;
    // Visible buttons, in drawing order; FindButton by title (nullptr node when missing).
    std::vector<FoundButton> Buttons() const;
    FoundButton FindButton(const std::string& title) const;
    // The visible input whose placeholder reads `placeholder`, or null.
    ui::TextField* FindField(const std::string& placeholder) const;
    // The text of the toast showing now, "" when none.
    std::string ToastText() const;
    // Visible nodes named `name` ("City illustration", "Panel", ...).
    std::vector<ui::Node*> FindNodes(const std::string& name) const;
    bool ModalOpen() const;
    // A node's rectangle in design units of the stage.
    ui::RectF DesignRect(const ui::Node* node) const;
    // The tree as `velmora --dump` writes it.
    nlohmann::ordered_json Dump() const;

    // ---- state
    void ApplyState(const Json& document);
    void ApplyState(const std::string& jsonText);

    // ---- documents for tests (minimal, valid per the protocol)
    static Json Profile(const std::string& name = "Sara", int gold = 100, const std::string& id = "u1");
    // {"serverNow": ..., "profile": ..., "room": null}
    static Json HomeDocument(const std::string& name = "Sara", int gold = 100, const std::string& id = "u1");

  private:
    App* app_ = nullptr;
};

}  // namespace testing_support

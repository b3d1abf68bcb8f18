/*
 * Runs the real App without a window, on services the test controls. The constructor seeds the
 * settings, display, clock and resources, builds a scene and launches the App on them. From then
 * on nothing moves until a test advances frames, which steps the manual clock and the scene
 * together. Input goes in through the scene as pointer, text and key events. The lookups walk the
 * live node tree afresh on each call, so the pointers they give belong to the scene and should be
 * looked up again after frames or taps that may rebuild it.
 */
#include "tests/support/AppFixture.h"

#include <cassert>
#include <cmath>

#include "app/Automation.h"
#include "app/JsonText.h"
#include "ui/Button.h"
#include "ui/Text.h"
#include "ui/TextField.h"

namespace testing_support {
namespace {

// The font from the build's resource folder; the config and the hero picture as the test says.
class FixtureResources : public platform::Resources {
  public:
    FixtureResources(const FixtureOptions& o)
        : folder_(platform::MakeFolderResources(VELMORA_RESOURCE_DIR)),
          config_(o.config),
          hero_(o.hero),
          realFont_(o.realFont) {}
    // Only fonts reach the real folder. Text and pictures come from the options alone, so a config
    // or picture lying in the build's resources cannot change a test's outcome.
    std::optional<std::string> Text(const std::string& path) override {
        return path == "config" ? config_ : std::nullopt;
    }
    std::shared_ptr<ui::Bitmap> Texture(const std::string& path) override {
        return path == "Art/CityHero" ? hero_ : nullptr;
    }
    std::unique_ptr<ui::Font> LoadFont(const std::string& path) override {
        return realFont_ ? folder_->LoadFont(path) : nullptr;
    }

  private:
    std::unique_ptr<platform::Resources> folder_;
    std::optional<std::string> config_;
    std::shared_ptr<ui::Bitmap> hero_;
    bool realFont_;
};

// Every fixture's device clock starts here, so documents can carry fixed times.
platform::UtcTime FixedStart() {
    using namespace std::chrono;
    // Noon UTC, the same instant as "serverNow" in HomeDocument; change both together, or the
    // device and the document disagree from the start.
    return sys_days{year{2024} / 5 / 1} + hours{12};
}

}  // namespace

// Null-checked so that the empty result of a failed FindButton can be asked directly and answers
// false.
bool FoundButton::Interactable() const {
    return button && button->Interactable();
}

// Services carries raw pointers to this fixture's own members, so all of them are filled in before
// Launch and must outlive the App. An empty token or server is not stored at all, which leaves the
// key missing rather than blank.
AppFixture::AppFixture(FixtureOptions options) {
    settings = platform::MakeMemorySettings();
    if (!options.token.empty()) settings->Set(platform::settings_key::kSession, options.token);
    if (!options.server.empty()) settings->Set(platform::settings_key::kServer, options.server);
    display.size = options.screen;
    display.safe = options.safe;
    clock.appTime = 0;
    clock.utc = FixedStart();
    resources = std::make_unique<FixtureResources>(options);
    scene = std::make_unique<ui::Scene>();
    scene->SetScreenSize(options.screen);
    scene->SetClipboard(&clipboard);

    Services services;
    services.scene = scene.get();
    services.http = &http;
    services.settings = settings.get();
    services.resources = resources.get();
    services.clock = &clock;
    services.display = &display;
    services.clipboard = &clipboard;
    services.serverOverride = options.serverOverride;
    app_ = App::Launch(services);
}

AppFixture::~AppFixture() {
    // The scene owns the App; it goes first, while the transport and the store still exist.
    scene.reset();
}

void AppFixture::Frames(int n) {
    for (int i = 0; i < n; ++i) {
        clock.Advance(1.0 / 60);
        scene->Update(1.0 / 60);
    }
}

void AppFixture::Seconds(double seconds) {
    // Rounds up to whole frames: 0.5 s gives 30, 0.51 s (30.6) gives 31. The small subtraction
    // keeps a product that lands a hair above a whole number from costing an extra frame.
    Frames(static_cast<int>(std::ceil(seconds * 60 - 1e-9)));
}

bool AppFixture::Tap(const std::string& title) {
    auto found = app::automation::FindButton(*scene, title);
    if (!found) return false;
    const ui::Vec2 c = app::automation::Centre(*found->node);
    // Asked before the press, because the tap itself may change what lies at that point.
    const bool hit = scene->HitTest(c) == found->node;
    scene->PointerDown(c);
    scene->PointerUp(c);
    return hit;
}

void AppFixture::TapAt(float x, float y) {
    // The scene takes pointer positions in world units, so the design point is converted first.
    const ui::Vec2 p = app_->GetStage().stage->ToWorld({x, y});
    scene->PointerDown(p);
    scene->PointerUp(p);
}

bool AppFixture::TapField(const std::string& placeholder) {
    ui::TextField* field = FindField(placeholder);
    if (!field) return false;
    const ui::Vec2 c = app::automation::Centre(*field->GetNode());
    scene->PointerDown(c);
    scene->PointerUp(c);
    // Focus decides the result, so a field covered by something that takes the tap does not count
    // as tapped.
    return scene->Focused() == field;
}

bool AppFixture::Type(const std::string& utf8) {
    if (!scene->Focused()) return false;
    scene->TextInput(utf8);
    return true;
}

void AppFixture::Key(ui::Key key, ui::KeyMods mods) {
    scene->KeyDown(key, mods);
}

ui::Text* AppFixture::FindLabel(const std::string& logical) const {
    // The whole text must match; among equal labels the first in the list wins.
    for (ui::Text* t : app::automation::VisibleLabels(scene->Root()))
        if (t->SourceText() == logical) return t;
    return nullptr;
}

std::vector<ui::Text*> AppFixture::Labels() const {
    return app::automation::VisibleLabels(scene->Root());
}

std::vector<ui::Text*> AppFixture::LabelsContaining(const std::string& part) const {
    std::vector<ui::Text*> out;
    for (ui::Text* t : app::automation::VisibleLabels(scene->Root()))
        if (t->SourceText().find(part) != std::string::npos) out.push_back(t);
    return out;
}

std::vector<FoundButton> AppFixture::Buttons() const {
    std::vector<FoundButton> out;
    for (auto& b : app::automation::VisibleButtons(scene->Root())) out.push_back({b.node, b.button, b.title});
    return out;
}

FoundButton AppFixture::FindButton(const std::string& title) const {
    auto found = app::automation::FindButton(*scene, title);
    if (!found) return {};
    return {found->node, found->button, found->title};
}

ui::TextField* AppFixture::FindField(const std::string& placeholder) const {
    return app::automation::FindField(scene->Root(), placeholder);
}

std::string AppFixture::ToastText() const {
    ui::Text* t = app_->GetStage().toast.Get();
    // The toast's node can exist while hidden, so it must also be active up through its parents.
    return t && t->ActiveInHierarchy() ? t->SourceText() : "";
}

std::vector<ui::Node*> AppFixture::FindNodes(const std::string& name) const {
    std::vector<ui::Node*> out;
    std::function<void(ui::Node&)> walk = [&](ui::Node& n) {
        // A hidden or dying node ends the walk for its whole subtree, so an active child beneath
        // it is not found either.
        if (!n.Active() || n.PendingDestroy()) return;
        if (n.Name() == name) out.push_back(&n);
        for (auto& c : n.Children()) walk(*c);
    };
    walk(scene->Root());
    return out;
}

bool AppFixture::ModalOpen() const {
    return static_cast<bool>(app_->GetStage().overlay);
}

ui::RectF AppFixture::DesignRect(const ui::Node* node) const {
    // A null node gives an empty rectangle, so a failed lookup can be passed straight in.
    return node ? app::automation::DesignRect(*node, *app_->GetStage().stage) : ui::RectF{};
}

nlohmann::ordered_json AppFixture::Dump() const {
    return app::automation::Dump(*scene, *app_->GetStage().stage);
}

void AppFixture::ApplyState(const Json& document) {
    app_->Apply(document);
}

void AppFixture::ApplyState(const std::string& jsonText) {
    auto doc = app::json_text::ParseObject(jsonText);
    assert(doc && "ApplyState needs a JSON object");
    // With asserts compiled out, text that is not a JSON object leaves the App's state untouched.
    if (doc) app_->Apply(*doc);
}

Json AppFixture::Profile(const std::string& name, int gold, const std::string& id) {
    Json p = Json::object();
    p["id"] = id;
    p["name"] = name;
    p["gold"] = gold;
    return p;
}

Json AppFixture::HomeDocument(const std::string& name, int gold, const std::string& id) {
    Json d = Json::object();
    d["serverNow"] = "2024-05-01T12:00:00Z";
    d["profile"] = Profile(name, gold, id);
    d["room"] = nullptr;
    return d;
}

}  // namespace testing_support

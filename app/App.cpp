// Creation of the App: its parts' starting values and the set-up steps that end in Boot; the
// session's writes.
#include "app/App.h"

#include <cassert>

#include "app/JsonText.h"
#include "app/Tasks.h"
#include "platform/Display.h"
#include "platform/Http.h"
#include "platform/Resources.h"
#include "platform/Settings.h"
#include "platform/Url.h"
#include "ui/Image.h"
#include "ui/Scene.h"
#include "ui/Text.h"

namespace app {

App* App::Launch(const Services& services) {
    assert(services.scene && services.http && services.settings && services.clock && services.display);
    ui::Node* host = services.scene->Root().Add<ui::Node>("Velmora");
    host->SetAnchors({0, 0}, {1, 1});
    host->SetPivot({0, 0});
    host->SetPosition({0, 0});
    host->SetSize({0, 0});
    App* app = host->AddBehaviour<App>(services);
    app->SetUp();
    return app;
}

App::App(const Services& services) : services_(services) {
    theme_.bg = Hex("#09272F");
    theme_.panel = Hex("#123A43");
    theme_.gold = Hex("#EACB83");
    theme_.ink = Hex("#F4EEDC");
    theme_.muted = Hex("#92B7B8");
    theme_.colors = {"#E9C77D", "#78D6CB", "#CBA4E8", "#ED9294"};
}

App::~App() {
    // Exchanges still in flight are abandoned; their callbacks never run.
    for (auto& task : tasks_) task->Abandon();
    tasks_.clear();
    boot_.reset();
}

void App::SetUp() {
    // Frame rate and orientation.
    services_.display->RequestFrameRate(60);
    services_.display->RequestPortrait();

    // The interface font, else the platform's built-in one.
    if (services_.resources) ownedFont_ = services_.resources->LoadFont("Fonts/Vazirmatn");
    if (!ownedFont_) ownedFont_ = platform::DefaultFont();
    theme_.font = ownedFont_.get();

    // The rounded sprite of every panel.
    theme_.rounded = Rounded();

    // The optional hero picture.
    if (services_.resources) theme_.hero = services_.resources->Texture("Art/CityHero");

    // The root surface: the whole screen, one unit per pixel, hit-tested.
    root_ = GetNode()->Add<ui::Node>("Interface");
    root_->SetAnchors({0, 0}, {1, 1});
    root_->SetPivot({0, 0});
    root_->SetPosition({0, 0});
    root_->SetSize({0, 0});
    root_->SetLayer(0, true);

    // The background behind the stage, over the whole surface.
    auto* background = root_->Add<ui::Image>("Background");
    auto white = std::make_shared<ui::Bitmap>(1, 1);
    white->rgba = {255, 255, 255, 255};
    background->SetBitmap(white);
    background->SetColor(theme_.bg);
    background->SetRaycastTarget(false);
    background->SetAnchors({0, 0}, {1, 1});
    background->SetPivot({0, 0});
    background->SetPosition({0, 0});
    background->SetSize({0, 0});

    // The design surface, centred; the frame loop scales and places it.
    stage_.stage = Rect("Safe portrait", root_, 0, 0, 1080, 1920);
    stage_.stage->SetAnchors({0.5f, 0.5f}, {0.5f, 0.5f});
    stage_.stage->SetPivot({0.5f, 0.5f});
    stage_.stage->SetPosition({0, 0});

    // Pointer input reaches the scene from the platform host; nothing to create here.

    // The stored session.
    session_.token = services_.settings->Get(platform::settings_key::kSession, "");

    // The default address of this build: config's text serverUrl, else the development address.
    std::string defaultAddress = services_.developmentAddress;
    if (services_.resources) {
        if (auto text = services_.resources->Text("config")) {
            auto config = json_text::ParseObject(*text);
            if (config) {
                auto it = config->find("serverUrl");
                if (it != config->end() && it->is_string() && !it->get_ref<const std::string&>().empty())
                    defaultAddress = it->get<std::string>();
            }
        }
    }

    // The address: this run's override, else the stored choice, else the default.
    if (!services_.serverOverride.empty())
        session_.endpoint = services_.serverOverride;
    else
        session_.endpoint = services_.settings->Get(platform::settings_key::kServer, defaultAddress);
    session_.endpoint = platform::BaseAddress(session_.endpoint);

    // Boot.
    boot_ = Boot();
}

// ---- the session

void App::SignIn(const std::string& token) {
    session_.token = token;
    services_.settings->Set(platform::settings_key::kSession, token);
    services_.settings->Flush();
}

void App::SignOut() {
    session_.token = "";
    services_.settings->Delete(platform::settings_key::kSession);
    services_.settings->Flush();
}

void App::UseServer(std::string_view address) {
    session_.endpoint = platform::BaseAddress(address);
    services_.settings->Set(platform::settings_key::kServer, session_.endpoint);
    session_.token = "";
    services_.settings->Delete(platform::settings_key::kSession);
    services_.settings->Flush();
}

// ---- the clocks

platform::UtcTime App::UtcNow() const {
    return services_.clock->UtcNow();
}

double App::AppTime() const {
    return services_.clock->AppTime();
}

}  // namespace app

// velmora: the client in a portrait window, or headless for automation.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "app/App.h"
#include "app/Automation.h"
#include "app/Options.h"
#include "platform/Clock.h"
#include "platform/Http.h"
#include "platform/MainLoop.h"
#include "platform/Platform.h"
#include "platform/Remote.h"
#include "platform/Resources.h"
#include "platform/SdlHost.h"
#include "platform/Settings.h"
#include "ui/Scene.h"

namespace app {
namespace {

// One run of the client: the host, the outside world, the scene and the app, and the frame that
// moves them on. Members are torn down in the reverse of this order.
class Client {
  public:
    ~Client() { platform::OfferRemoteControl({}); }
    // False, after a message, when the display cannot start.
    bool Start(const Options& options, std::optional<automation::Script> script);
    // One frame: events, time, the script's step, the scene (App's frame runs as one of its
    // behaviours), drawing, then the wait for the next frame. False once the run is over.
    bool Frame();
    // After the last frame: the screenshot and the dump asked for. The exit status.
    int Finish();

  private:
    void OfferRemote();
    void StepRemote();

    Options o;
    std::optional<automation::Script> script;
    std::unique_ptr<platform::SdlHost> sdl;
    std::unique_ptr<platform::SettingsStore> settings;
    std::unique_ptr<platform::Resources> resources;
    std::unique_ptr<platform::HttpTransport> http;
    platform::SystemClock clock;
    ui::Scene scene;
    App* app = nullptr;
    // Steps given while running (a browser page's automation); --script's steps are separate.
    std::optional<automation::Script> remote;
    std::string remoteState = "idle", remoteError;
    bool draw = true;
    int status = 0;
    long frame = 0;
};

bool Client::Start(const Options& options, std::optional<automation::Script> steps) {
    o = options;
    script = std::move(steps);

    // The window (or the headless surface).
    platform::HostOptions host;
    host.headless = o.headless;
    host.software = o.software;
    if (o.headless) {
        host.width = 1080;
        host.height = 1920;
    }
    if (o.width > 0) {
        host.width = o.width;
        host.height = o.height;
    }
    host.insetTop = o.insetTop;
    host.insetBottom = o.insetBottom;
    host.insetLeft = o.insetLeft;
    host.insetRight = o.insetRight;
    std::string why;
    sdl = platform::SdlHost::Create(host, &why);
    if (!sdl) {
        std::fprintf(stderr, "velmora: cannot start the display: %s\n", why.c_str());
        return false;
    }

    // The outside world.
    settings = platform::MakeSettings(o.settings);  // "" reads VELMORA_SETTINGS, else the default
    resources = platform::MakeFolderResources(o.resources);
    http = platform::MakeHttpTransport();
    scene.SetScreenSize(sdl->ScreenSize());
    scene.SetClipboard(sdl.get());

    Services services;
    services.scene = &scene;
    services.http = http.get();
    services.settings = settings.get();
    services.resources = resources.get();
    services.clock = &clock;
    services.display = sdl.get();
    services.clipboard = sdl.get();
    services.serverOverride = o.server;
    app = App::Launch(services);
    sdl->onResume = [this] { app->Resume(); };
    // Escape, or the browser's back: what the open dialog or the screen does with it.
    sdl->onBack = [this] { return app->Back(); };
    // A shot shows the frame as it stands now, what the last step did included.
    if (script)
        script->screenshot = [this](const std::string& path) {
            sdl->Render(scene);
            return sdl->SaveScreenshot(path);
        };
    OfferRemote();
    draw = !(o.headless && o.noDraw);
    // The boot's first page (15 %) is on screen for one frame before the first frame moves it on.
    if (draw) {
        app->FitStage();
        sdl->Render(scene);
        sdl->WaitForNextFrame();
    }
    return true;
}

bool Client::Frame() {
    if (!sdl->PumpEvents(scene)) return false;
    clock.Tick();
    if (script) {
        const auto step = script->Step(*app, scene, clock.AppTime());
        if (step == automation::Script::Status::Failed) {
            std::fprintf(stderr, "velmora: %s\n", script->Error().c_str());
            status = 1;
            return false;
        }
        if (step == automation::Script::Status::Quit) return false;
    }
    StepRemote();
    scene.Update(clock.DeltaTime());
    // Only a frame whose picture changed (or that the window asks for) is drawn.
    if (draw) sdl->RenderIfChanged(scene);
    if (o.frames > 0 && ++frame >= o.frames) return false;
    // Every frame keeps a phone's pace, drawn or not, so the machine stays free for others.
    sdl->WaitForNextFrame();
    return true;
}

void Client::OfferRemote() {
    platform::RemoteControl control;
    control.run = [this](const std::string& steps, std::string* error) {
        auto parsed = automation::Script::Parse(steps, error);
        if (!parsed) return false;
        remote = std::move(parsed);
        remote->screenshot = [this](const std::string& path) {
            sdl->Render(scene);
            return sdl->SaveScreenshot(path);
        };
        remoteState = "running";
        remoteError.clear();
        return true;
    };
    control.status = [this] {
        automation::Json status = automation::Json::object();
        status["state"] = remoteState;
        status["error"] = remoteError;
        return status.dump();
    };
    control.dump = [this] { return automation::Dump(scene, *app->GetStage().stage).dump(); };
    control.toScreen = [this](ui::Vec2 design) { return app->GetStage().stage->ToWorld(design); };
    platform::OfferRemoteControl(std::move(control));
}

// A remote script's quit ends the script, not the client.
void Client::StepRemote() {
    if (!remote) return;
    const auto step = remote->Step(*app, scene, clock.AppTime());
    if (step == automation::Script::Status::Failed) {
        remoteState = "failed";
        remoteError = remote->Error();
    } else if (step == automation::Script::Status::Quit || remote->Finished()) {
        remoteState = "done";
    } else {
        return;
    }
    remote.reset();
}

int Client::Finish() {
    if (!draw && !o.screenshot.empty()) sdl->Render(scene);
    if (!o.screenshot.empty() && !sdl->SaveScreenshot(o.screenshot)) {
        std::fprintf(stderr, "velmora: cannot save the screenshot %s\n", o.screenshot.c_str());
        status = 1;
    }
    std::string why;
    if (!o.dump.empty() && !automation::WriteDump(scene, *app->GetStage().stage, o.dump, &why)) {
        std::fprintf(stderr, "velmora: %s\n", why.c_str());
        status = 1;
    }
    return status;
}

}  // namespace
}  // namespace app

int main(int argc, char** argv) {
    app::Options options;
    std::string message;
    switch (app::ParseArgs(argc, argv, options, message)) {
        case app::ParseOutcome::Help:
            std::fputs(message.c_str(), stdout);
            return 0;
        case app::ParseOutcome::Error:
            std::fprintf(stderr, "%s\n", message.c_str());
            return 2;
        case app::ParseOutcome::Run:
            break;
    }

    std::optional<app::automation::Script> script;
    if (!options.script.empty()) {
        std::string why;
        script = app::automation::Script::Load(options.script, &why);
        if (!script) {
            std::fprintf(stderr, "velmora: %s\n", why.c_str());
            return 2;
        }
    }

    // The client lives on the heap: where the frames run after main has returned (a browser page),
    // the loop keeps it.
    auto client = std::make_shared<app::Client>();
    if (!client->Start(options, std::move(script))) return 1;
    return platform::RunFrames([client] { return client->Frame(); }, [client] { return client->Finish(); });
}

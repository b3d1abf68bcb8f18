// Once per frame: fit the stage to the safe area, poll the open room, count the turn down, and
// resume the cooperative tasks.
#include <chrono>

#include "app/App.h"
#include "app/Tasks.h"
#include "platform/Display.h"
#include "platform/Http.h"
#include "text/IsoTime.h"
#include "text/Persian.h"
#include "ui/Scene.h"
#include "ui/Text.h"

namespace app {

void App::Update(double) {
    Frame();
}

void App::Frame() {
    FitStage();
    PollRoom();
    CountDown();
    // The exchanges move on; finished requests run their handlers, then the boot sequence resumes.
    services_.http->Poll();
    ResumeTasks();
    if (boot_ && boot_->Resume()) boot_.reset();
    // The way home asked for while the pipeline was busy, as soon as it is free; a session that
    // ended meanwhile (a 401, another server) has no profile to fetch.
    if (homeWanted_ && !busy_) {
        homeWanted_ = false;
        if (!session_.token.empty()) RefreshHome();
    }
}

void App::Resume() {
    // Back from the background: the next frame polls at once.
    PollAt(0);
}

void App::PollAt(double appTime) {
    nextPoll_ = static_cast<float>(appTime);
}

void App::FitStage() {
    const ui::Vec2 screenSize = services_.display->ScreenSize();
    ui::Scene& scene = GetScene();
    const ui::Vec2 current = scene.ScreenSize();
    if (current.x != screenSize.x || current.y != screenSize.y) scene.SetScreenSize(screenSize);

    // Scale to fit the safe area; centre on it. The safe area's y runs up from the screen's
    // bottom edge, the stage's position runs down.
    const platform::SafeArea safe = services_.display->Safe();
    const float scale = std::min(safe.width / 1080.0f, safe.height / 1920.0f);
    if (!(scale > 0)) return;
    const ui::Vec2 position{safe.x + safe.width / 2 - screenSize.x / 2,
                            -(safe.y + safe.height / 2 - screenSize.y / 2)};
    const ui::Vec2 s = stage_.stage->Scale();
    if (s.x != scale || s.y != scale) stage_.stage->SetScale({scale, scale});
    const ui::Vec2 p = stage_.stage->Position();
    if (p.x != position.x || p.y != position.y) stage_.stage->SetPosition(position);
    // An open dialog's dimming follows the screen's shape.
    FitBands();
}

void App::PollRoom() {
    const double now = AppTime();
    if (busy_ || session_.token.empty() || !(now > nextPoll_) || docs_.roomId.empty()) return;
    // The interval runs from the start of one poll to the start of the next.
    nextPoll_ = static_cast<float>(now + 1.5);
    // The answer is for this room: once the player has left it (home, another server) or is in
    // another, applying it would bring the room back.
    Request(
        "GET", RoomPath(), std::nullopt,
        [this, polled = docs_.roomId](const Json& s) {
            if (docs_.roomId == polled) Apply(s);
        },
        false);
}

void App::CountDown() {
    ui::Text* label = stage_.timer.Get();
    if (!label || !docs_.room) return;
    const auto deadline = text::ParseIsoTime(S(docs_.room, "deadline"));
    if (!deadline) return;
    const auto remaining = *deadline - (UtcNow() + docs_.serverOffset);
    long long seconds = std::chrono::duration_cast<std::chrono::seconds>(remaining).count();  // toward zero
    if (seconds < 0) seconds = 0;
    const std::string text = "زمان نوبت  " + text::persian::Digits(seconds) + " ثانیه";
    if (label->SourceText() != text) SetLabelText(label, text);
}

}  // namespace app

// The boot sequence: the loading page, then the sign-up screen or the screen of the profile answer.
#include "app/App.h"
#include "app/Tasks.h"

namespace app {

std::shared_ptr<BootTask> App::Boot() {
    auto task = std::make_shared<BootTask>(*this);
    task->Resume();  // runs up to its first wait, as a started task does
    return task;
}

bool BootTask::Resume() {
    switch (step_) {
        case Step::Preparing:
            // The page at 15 %, for one frame.
            app_.Loading(0.15f, "آماده\u200cسازی شهر شما");
            step_ = Step::Connecting;
            return false;
        case Step::Connecting:
            // Then the connection message, for one frame more.
            app_.Loading(0.4f, "اتصال به ولمورا");
            // No session: sign up, no request.
            if (app_.session_.token.empty()) {
                app_.Welcome();
                step_ = Step::Done;
                return true;
            }
            // The profile; a failure is not announced, but shows while no document exists.
            request_ = app_.Request(
                "GET", "/api/me", std::nullopt, [app = &app_](const Json& s) { app->BootAnswer(s); }, false);
            step_ = Step::Waiting;
            [[fallthrough]];
        case Step::Waiting:
            if (!request_->Finished()) return false;
            // Nothing applied (failed, unreadable, 401): the sign-up screen.
            if (!app_.docs_.state) app_.Welcome();
            request_.reset();
            step_ = Step::Done;
            return true;
        case Step::Done:
            return true;
    }
    return true;
}

void App::BootAnswer(const Json& answer) {
    Loading(1, "خوش آمدید");
    Apply(answer);
}

}  // namespace app

// The request pipeline: one exchange in flight at a time, failures as toasts, 401 back to sign-up.
#include <cassert>
#include <cstdio>
#include <exception>
#include <random>

#include "app/App.h"
#include "app/JsonText.h"
#include "app/Tasks.h"
#include "platform/Http.h"
#include "platform/Settings.h"
#include "platform/Url.h"

namespace app {

namespace {
const char* const kConnectionMessage = "ارتباط با سرور برقرار نشد. اتصال و آدرس سرور را بررسی کنید.";
const char* const kUnreadableMessage = "پاسخ سرور قابل خواندن نیست.";
const char* const kBusyMessage = "لطفاً صبر کنید…";

// A fresh Idempotency-Key: 128 random bits as 32 hex digits (the server takes 16 to 64
// letters, digits, '-' and '_').
std::string NewIdempotencyKey() {
    std::random_device source;
    std::string key;
    for (int i = 0; i < 4; ++i) {
        char part[9];
        std::snprintf(part, sizeof part, "%08x", static_cast<unsigned>(source()));
        key += part;
    }
    return key;
}
}  // namespace

RequestTask::RequestTask(App& app, std::string method, std::string path, std::optional<Json> payload,
                         OnDocument onDocument, bool announce)
    : app_(app),
      method_(std::move(method)),
      path_(std::move(path)),
      payload_(std::move(payload)),
      onDocument_(std::move(onDocument)),
      announce_(announce) {}

void RequestTask::Start() {
    // One exchange at a time: a second one ends at once, silently.
    if (app_.busy_) {
        finished_ = true;
        return;
    }
    app_.busy_ = true;

    // The HTTP request: endpoint + path, JSON headers, the bearer token when signed in.
    platform::HttpRequest request;
    request.method = method_;
    request.url = platform::RequestUrl(app_.session_.endpoint, path_);
    request.headers.emplace_back("Content-Type", "application/json");
    const std::string& token = app_.session_.token;
    if (!token.empty()) request.headers.emplace_back("Authorization", "Bearer " + token);
    if (payload_) request.body = body_ = json_text::Compact(*payload_);
    // Every POST carries a key of its own; the one sent again after no answer to go by keeps
    // its key. A transport's own resend of the request (libcurl's or the browser's, on a
    // kept-alive connection found closed) sends these same headers.
    if (method_ == "POST") {
        const auto& last = app_.unsettledPost_;
        key_ = last && last->path == path_ && last->body == body_ ? last->key : NewIdempotencyKey();
        request.headers.emplace_back("Idempotency-Key", key_);
    }
    request.timeoutSeconds = 12;
    id_ = app_.services_.http->Start(std::move(request));
    inFlight_ = true;
}

bool RequestTask::Resume() {
    if (finished_) return true;
    auto result = app_.services_.http->Take(id_);
    if (!result) return false;
    inFlight_ = false;
    finished_ = true;
    Complete(*result);
    return true;
}

void RequestTask::Abandon() {
    if (inFlight_) app_.services_.http->Cancel(id_);
    inFlight_ = false;
    finished_ = true;
}

void RequestTask::Settle(const platform::HttpResult& result) {
    if (method_ != "POST") return;
    // No answer, or the server's own failure: the change may have been kept or not.
    const bool unknown = result.outcome == platform::HttpOutcome::ConnectionFailed ||
                         result.outcome == platform::HttpOutcome::TimedOut || result.status >= 500;
    if (unknown)
        app_.unsettledPost_ = App::UnsettledPost{path_, body_, key_};
    else
        app_.unsettledPost_.reset();
}

void RequestTask::Complete(const platform::HttpResult& result) {
    // Everything below, onDocument included, may start the next request.
    app_.busy_ = false;
    Settle(result);

    // No answer, a time-out or an error status.
    const bool failed = result.outcome != platform::HttpOutcome::Success || result.status >= 400;
    if (failed) {
        std::string message = kConnectionMessage;
        if (auto answer = json_text::ParseObject(result.body)) {
            auto it = answer->find("error");
            // A blank error text would make an empty toast; the fixed message says more.
            if (it != answer->end() && it->is_string() && !it->get_ref<const std::string&>().empty())
                message = it->get<std::string>();
        }
        if (result.status == 401) {
            // The session is over: forget it and sign up again; the last state document stays.
            app_.SignOut();
            app_.docs_.roomId = "";
            app_.Welcome();
        }
        if (announce_ || !app_.docs_.roomId.empty() || !app_.docs_.state) app_.Toast(message);
        return;
    }

    // A readable answer goes to onDocument; anything else is one toast.
    auto answer = json_text::ParseObject(result.body);
    if (!answer) {
        app_.Toast(kUnreadableMessage);
        return;
    }
    try {
        if (onDocument_) onDocument_(*answer);
    } catch (const std::exception&) {
        // A handler that cannot read the answer it got: the answer was unreadable to it.
        app_.Toast(kUnreadableMessage);
    }
}

std::shared_ptr<RequestTask> App::Request(const std::string& method, const std::string& path,
                                          std::optional<Json> payload, OnDocument onDocument, bool announce) {
    auto task = std::make_shared<RequestTask>(*this, method, path, std::move(payload), std::move(onDocument),
                                              announce);
    task->Start();
    if (!task->Finished()) tasks_.push_back(task);
    return task;
}

void App::Send(const std::string& path, Json payload, OnDocument onDocument) {
    if (busy_) {
        Toast(kBusyMessage);
        return;
    }
    Request("POST", path, std::move(payload), std::move(onDocument), true);
}

void App::Act(const std::string& action, std::optional<Json> extra) {
    Json body = (extra && extra->is_object()) ? std::move(*extra) : Json::object();
    // The action name goes last, after the extra keys, even when the caller had set one.
    body.erase("action");
    body["action"] = action;
    Send(RoomPath("/action"), std::move(body), [this](const Json& s) { Apply(s); });
}

void App::Leave() {
    CloseModal();
    Send(RoomPath("/leave"), Json::object(), [this](const Json& s) {
        docs_.roomId = "";
        Apply(s);
    });
}

std::string App::RoomPath(const std::string& tail) const {
    return "/api/rooms/" + platform::PathSegment(docs_.roomId) + tail;
}

void App::ResumeTasks() {
    if (tasks_.empty()) return;
    // Handlers may start new requests; those wait for the next frame.
    auto running = tasks_;
    for (auto& task : running) task->Resume();
    std::erase_if(tasks_, [](const std::shared_ptr<RequestTask>& t) { return t->Finished(); });
}

}  // namespace app

#pragma once
// The two kinds of cooperative task that the frame loop resumes once per frame: a request to the
// game server, and the boot sequence.
#include <memory>
#include <optional>
#include <string>

#include "app/App.h"
#include "platform/Http.h"

namespace app {

// One exchange with the server: started at once (busy set, request sent), then resumed every
// frame until the answer is in, when busy clears and the outcome is handled.
class RequestTask {
  public:
    RequestTask(App& app, std::string method, std::string path, std::optional<Json> payload,
                OnDocument onDocument, bool announce);
    // Refuses while busy (finished at once); else sets busy and sends.
    void Start();
    // Looks for the outcome; handles it when it is in. True once finished.
    bool Resume();
    bool Finished() const { return finished_; }
    // The App goes away: cancel the exchange; nothing runs afterwards.
    void Abandon();

    const std::string& Method() const { return method_; }
    const std::string& Path() const { return path_; }

  private:
    void Complete(const platform::HttpResult& result);
    // Remembers or forgets this POST as unsettled by how its exchange ended.
    void Settle(const platform::HttpResult& result);
    App& app_;
    std::string method_;
    std::string path_;
    std::optional<Json> payload_;
    OnDocument onDocument_;
    bool announce_;
    std::string body_;  // the payload as sent
    std::string key_;   // a POST's Idempotency-Key
    bool inFlight_ = false;
    bool finished_ = false;
    platform::HttpTransport::Id id_ = 0;
};

// Loading page at 15 %, one frame, 40 %, then the sign-up screen or the profile request.
class BootTask {
  public:
    explicit BootTask(App& app) : app_(app) {}
    // Runs until the next wait; true once the sequence has ended.
    bool Resume();
    bool Finished() const { return step_ == Step::Done; }

  private:
    enum class Step { Preparing, Connecting, Waiting, Done };
    App& app_;
    Step step_ = Step::Preparing;
    std::shared_ptr<RequestTask> request_;
};

}  // namespace app

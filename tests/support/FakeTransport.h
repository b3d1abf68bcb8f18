#pragma once
// An HttpTransport for tests: records every request and answers what the test scripted.
//
//   http.Route("GET", "/api/me", Reply(R"({"profile":{"id":"u1"}})"));   // every GET /api/me
//   http.Next(Reply("{}", 500));           // the next request, whatever it is (before routes)
//   http.Next(Failure());                  // connection failed
//   http.Next(Never());                    // stays in flight until Respond() or for ever
//   ...
//   http.Respond(Reply(doc));              // completes the oldest request still in flight
//   http.Requests().back().Header("Authorization")
//
// Scripted answers are delivered on the next Poll(). The app polls the transport once per frame,
// after its room poll and before it resumes its tasks: a request started by a tap (between frames)
// completes in the next frame, and so does the room poll that frame starts. A request with nothing
// scripted for it stays in flight.
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/Http.h"

namespace testing_support {

struct Answer {
    enum class Kind { Reply, Failure, TimedOut, Never };
    Kind kind = Kind::Reply;
    int status = 200;
    std::string body;
};

// An answer with a body and a status (200 unless given; 400 and above count as an error status).
inline Answer Reply(std::string body, int status = 200) {
    return {Answer::Kind::Reply, status, std::move(body)};
}
inline Answer Reply(const char* body, int status = 200) {
    return Reply(std::string(body), status);
}
inline Answer Reply(const nlohmann::ordered_json& body, int status = 200) {
    return Reply(body.dump(), status);
}
// No answer at all (refused, DNS, ...), or the 12 seconds ran out.
inline Answer Failure() {
    return {Answer::Kind::Failure, 0, ""};
}
inline Answer TimedOut() {
    return {Answer::Kind::TimedOut, 0, ""};
}
// Stays in flight until FakeTransport::Respond (or for ever).
inline Answer Never() {
    return {Answer::Kind::Never, 0, ""};
}

struct RecordedRequest {
    platform::HttpTransport::Id id = 0;
    std::string method;
    std::string url;
    std::string path;  // the url without the scheme, host and port
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<std::string> body;
    double timeoutSeconds = 0;
    bool HasHeader(const std::string& name) const;
    std::string Header(const std::string& name) const;  // "" when missing
    // The body parsed as JSON (keys in the order sent); null when there is none or it does not parse.
    nlohmann::ordered_json Json() const;
};

class FakeTransport : public platform::HttpTransport {
  public:
    // The answer for the next request, whatever it is; queued answers come before routes.
    void Next(Answer answer);
    // The answer for every request with this method and path (exact, without the host).
    void Route(const std::string& method, const std::string& path, testing_support::Answer answer);
    void ClearRoutes();

    // Completes the oldest request still in flight (delivered on the next Poll). False when none is.
    bool Respond(testing_support::Answer answer);
    // How many requests are in flight now.
    int InFlight() const;

    const std::vector<RecordedRequest>& Requests() const { return requests_; }
    // Requests with this method and path.
    std::vector<RecordedRequest> RequestsTo(const std::string& method, const std::string& path) const;
    void ClearRequests() { requests_.clear(); }
    int Cancelled() const { return cancelled_; }

    // HttpTransport
    Id Start(platform::HttpRequest request) override;
    void Poll() override;
    std::optional<platform::HttpResult> Take(Id id) override;
    void Cancel(Id id) override;

  private:
    struct Pending {
        Id id;
        std::optional<testing_support::Answer> answer;  // none: in flight until Respond
    };
    Id next_ = 1;
    std::vector<RecordedRequest> requests_;
    std::deque<testing_support::Answer> queue_;
    std::map<std::pair<std::string, std::string>, testing_support::Answer> routes_;
    std::vector<Pending> pending_;
    std::map<Id, platform::HttpResult> done_;
    int cancelled_ = 0;
};

}  // namespace testing_support

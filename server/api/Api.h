#pragma once
// The HTTP handlers: parse, authenticate, call a service, answer. Every answer is JSON;
// every refusal has a status of 400 or more and an `error` sentence.
#include <array>
#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/api/Documents.h"
#include "server/api/Idempotency.h"
#include "server/core/LogLimit.h"
#include "server/core/Metrics.h"
#include "server/core/Result.h"
#include "server/http/Compression.h"
#include "server/http/HttpFront.h"
#include "server/http/HttpMessage.h"
#include "server/model/State.h"
#include "server/service/Accounts.h"
#include "server/service/Rooms.h"
#include "server/service/Wallet.h"
#include "server/service/Writer.h"

namespace server {

inline constexpr size_t kMaxBodyBytes = 64 * 1024;

class Api {
  public:
    // What the handlers call; each outlives the Api.
    struct Services {
        Writer& writer;
        State& state;
        Store& store;  // asked only whether it is shared (Shared(), any thread)
        Accounts& accounts;
        Wallet& wallet;
        Rooms& rooms;
    };
    // What the operator sets (boot/Options.h).
    struct Config {
        std::vector<std::string> trustedProxies;
        bool quiet = false;
    };
    Api(const Services& services, Config config)
        : writer_(services.writer),
          state_(services.state),
          store_(services.store),
          accounts_(services.accounts),
          wallet_(services.wallet),
          rooms_(services.rooms),
          config_(std::move(config)) {}
    // Answers any request of the API (paths under /api), or defers it when it goes through
    // the writer thread: the answer is made on an I/O worker once the change is done.
    std::optional<Response> Serve(const Request& req, HttpFront::Deferral& deferral);
    // Whether serving it waits on the writer thread (and so is deferred).
    bool MayWait(const Request& req) const;
    // The Persian error document for a refusal made by the HTTP front itself.
    static Response Refusal(int status);

    // The route patterns requests are counted and logged under (HttpFront::Config::routes),
    // and the number of a request's among them: a path outside the API is "static" when
    // the web client is served, else "other", as is an unknown path of the API.
    static std::vector<std::string> Routes();
    static uint16_t RouteOf(std::string_view path, bool web);
    // The address the per-address limits count the request as from.
    std::string Source(const Request& req) const;
    // Sign-ups made, and the API's refusals by kind.
    void WriteMetrics(MetricsText& page) const;

  private:
    struct Answer {
        int status = 200;
        std::string body;                  // with a room: the state document's head only
        std::shared_ptr<const Room> room;  // the room of a state document, sent after the head
    };
    // The request's method as the API tells them apart: HEAD is a GET whose answer goes
    // without its body (the front leaves it out).
    enum class Verb { Get, Post, Other };
    static Verb VerbOf(std::string_view method);
    // The endpoints. Solo to Join enter a room; Start, Act and Leave are a room's own.
    enum class Kind { None, SignUp, Me, Daily, Wallet, Solo, Match, Open, Join, Room, Start, Act, Leave };
    struct Route {
        Kind kind = Kind::None;
        Verb verb = Verb::Post;  // the one the endpoint takes
        std::string roomId;
    };
    // A request deferred before it was handled, while its session was read: whatever answers
    // it later sets `make` and then calls `later.Ready()`.
    struct Late {
        HttpFront::Later later;
        std::function<Answer()> make;
    };
    // The request being served: the coding its answer takes, its deferral (the front's, or
    // once it was deferred already, `late`), and the key its retries come with (Idempotency.h).
    struct Call {
        HttpFront::Deferral* deferral;
        Coding coding;
        std::shared_ptr<Late> late = nullptr;
        std::optional<IdempotencyKey> key = std::nullopt;
    };
    // An answer now, or nothing when the request was deferred.
    using Reply = std::optional<Answer>;
    static Route Find(std::string_view path);
    Reply Handle(const Request& req, Call& call);
    Answer Refuse(const Failure& failure) const;
    // What a player is told when storage fails under a request; the error goes to the log.
    Failure StorageRefusal(const StoreError& error) const;
    Response Respond(const Answer& answer, Coding coding);
    // Defers the request: `make` answers it on an I/O worker once the handle is ready.
    HttpFront::Later Defer(Call& call, std::function<Answer()> make);
    // Runs `work` through the writer (Writer::Submit) and defers the request: once the
    // change is done, `then` makes the answer from the work's outcome on an I/O worker. A
    // storage error is refused without it. `key` orders it among the writer's changes
    // (Writer::Submit). The work leaves in `memo` what `then` needs besides the published
    // records: with the call's Idempotency-Key it is kept with the change, and a repeat of the
    // request skips the work and answers from the memo kept. `accountId`: the answer shows that
    // account and a room (the memo when `roomInMemo`, else `room`; the account's own when
    // empty), and is made once this instance has them as recent as it has heard of (or after
    // kFreshWaitMs).
    using Work = std::function<Status(Change&, std::string& memo)>;
    using Then = std::function<Answer(const Status&, const std::string& memo)>;
    Reply Submit(Call& call, const std::string& key, Work work, Then then, const std::string& accountId = "",
                 std::string room = "", bool roomInMemo = false);
    // Answers `read()` now when the account and the room it shows are current (State::Current),
    // else parks the request until they are, and answers 503 when they do not come in time.
    Reply WhenCurrent(Call& call, const std::string& accountId, const std::string& roomId,
                      std::function<Answer()> read);
    // Serves the request again once the session it names is read (a session another instance
    // made a moment ago); false when it cannot be read off this thread.
    bool AfterSessionRead(const Request& req, Call& call, const std::string& tokenHash);

    Reply SignUp(Call& call, const json& body, const std::string& address);
    Reply Me(Call& call, const std::string& accountId);
    Reply Daily(Call& call, const std::string& accountId);
    Reply WalletAnswer(Call& call, const std::string& accountId);
    Reply Enter(Call& call, const std::string& accountId, Kind kind, const json& body,
                const std::string& address);
    Reply ReadRoom(Call& call, const std::string& accountId, const std::string& roomId);
    Reply InRoom(Call& call, const std::string& accountId, const std::string& roomId, Kind kind, json body);

    // The document for the account as published: its room is `roomId` when given and
    // readable, else its current room while that is running. It waits for nothing: a room
    // the cache misses is read from a shared store, within its timeout.
    Answer Document(const std::string& accountId, const std::string& roomId);
    static Answer DocumentOf(const Account& account, std::shared_ptr<const Room> room);
    // The answer's body in the coding the client takes; `coding` becomes identity when the
    // answer is too short to gain from it.
    std::string Body(const Answer& answer, Coding& coding);

    Writer& writer_;
    State& state_;
    Store& store_;
    Accounts& accounts_;
    Wallet& wallet_;
    Rooms& rooms_;
    const Config config_;
    mutable LogLimit storageLog_;
    // Counted as they are answered; relaxed atomics, read by the metrics page.
    static constexpr size_t kRefusalKinds = 10;
    std::atomic<uint64_t> signUps_{0};
    mutable std::array<std::atomic<uint64_t>, kRefusalKinds> refusals_{};
};

}  // namespace server

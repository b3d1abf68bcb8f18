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

#include "server/core/LogLimit.h"
#include "server/core/Metrics.h"
#include "server/http/Compression.h"
#include "server/api/Documents.h"
#include "server/api/Idempotency.h"
#include "server/http/HttpFront.h"
#include "server/http/HttpMessage.h"
#include "server/core/Result.h"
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
    // The request being served: the coding its answer takes, its deferral, and the key
    // its retries come with (Idempotency.h).
    struct Call {
        HttpFront::Deferral& deferral;
        Coding coding;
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
    // request skips the work and answers from the memo kept.
    using Work = std::function<Status(Change&, std::string& memo)>;
    using Then = std::function<Answer(const Status&, const std::string& memo)>;
    Reply Submit(Call& call, const std::string& key, Work work, Then then);

    Reply SignUp(Call& call, const json& body, const std::string& address);
    Answer Me(const std::string& accountId);
    Reply Daily(Call& call, const std::string& accountId);
    Reply WalletAnswer(Call& call, const std::string& accountId);
    Reply Enter(Call& call, const std::string& accountId, Kind kind, const json& body,
                const std::string& address);
    Answer ReadRoom(const std::string& accountId, const std::string& roomId);
    Reply InRoom(Call& call, const std::string& accountId, const std::string& roomId, Kind kind, json body);

    // The document for the account as published: its room is `roomId` when given and
    // readable, else its current room while that is running.
    Answer Document(const std::string& accountId, const std::string& roomId);
    static Answer DocumentOf(const Account& account, std::shared_ptr<const Room> room);
    // The answer's body in the coding the client takes; `coding` becomes identity when the
    // answer is too short to gain from it.
    std::string Body(const Answer& answer, Coding& coding);

    Writer& writer_;
    State& state_;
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

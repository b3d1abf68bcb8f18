#pragma once
// One open connection of the HTTP front (server/http/HttpFront.h), and who may touch what of
// it when. The table below is the one place those rules are written down; the front moves a
// connection from state to state only through the transitions named in it.
//
// A connection is in one of three states, and in each exactly one party owns it. Only the
// owner touches its plain fields; the atomics are how it is handed over.
//
//   state    owner                             entered by                 left by
//   -------  --------------------------------  -------------------------  ---------------------------
//   resting  nobody: it waits in the epoll     its start (accepted or     TakeFromRest: a worker, for
//            set for bytes or its deadline     adopted), Rest             an event (Kick); the thread
//                                                                         that rested it, if kicked
//                                                                         meanwhile; the sweep, past
//                                                                         the deadline, to close it
//   taken    the thread that took it: reads,   TakeFromRest; Park or      Rest, Park, or the close
//            parses, serves, writes            Answer answering true
//   parked   nobody: its deferred request      Park                       Answer: a worker, once the
//            waits for its answer                                         answer may be made; Expire:
//                                                                         the sweep, past the deadline;
//                                                                         Abandon: Stop (both to close)
//
// A request is deferred while its connection is taken (Defer), and the serving thread parks
// the connection once it has let go. The handler may say the answer may be made before that,
// from another thread: whichever of Park and Answer comes second goes on with the connection.
// The socket stays in the epoll set, edge-triggered, from the start to the close: an event
// that finds the connection taken or parked only kicks it, and whoever rests it next sees that
// and goes on with it.
//
//   fields                                  who may touch them
//   --------------------------------------  ----------------------------------------------------
//   in, parser, requestStartMs,             the owner, while taken
//   bodyStartMs, continueSent, eof,
//   drained, out*, closeAfter, linger*,
//   deferred, deferredFraming, served
//   sock                                    the owner; the sweep and Stop once they took it to
//                                           close it (events name the connection by id)
//   id, peer                                set at the start; read by anyone
//   DeadlineMs, MidRequest,                 written by the owner as it rests or parks it; read
//   UnfinishedSinceMs                       by the sweep and the shedding at any time
//   held                                    the owner; the budget's total includes it
//   Hangup                                  set by any worker's event; read by the owner
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "server/http/HttpMessage.h"

namespace server {

// How an answer goes out: `head` answers a HEAD (the length is told, no body follows);
// `keepAlive` keeps the connection for the next request unless the answer or a stop closes it.
// The default is the framing of a refusal before a request could be read: closed after.
struct Framing {
    bool head = false;
    bool keepAlive = false;

    static Framing Of(const Request& request) { return {request.method == "HEAD", request.keepAlive}; }
};

class Connection : public std::enable_shared_from_this<Connection> {
  public:
    // Starts resting until `deadline`: nobody has it until its first event.
    Connection(int socket, uint64_t number, std::string address, const HttpLimits& limits, int64_t deadline)
        : sock(socket),
          id(number),
          peer(std::move(address)),
          parser(limits),
          resting_(true),
          deadlineMs_(deadline) {}

    // ---- transitions (the table above)

    // resting -> taken; false when another party took it first. What the events told is
    // looked at anew: the socket may hold more than the last read left.
    bool TakeFromRest() {
        bool expected = true;
        if (!resting_.compare_exchange_strong(expected, false)) return false;
        kicked_ = false;
        drained = false;
        return true;
    }
    // An event came, in any state: something may be to read or to send. The caller then tries
    // TakeFromRest.
    void Kick(bool hangup) {
        if (hangup) hangup_ = true;
        kicked_ = true;
    }
    // taken -> resting until `deadlineMs`, with a request unfinished since `unfinishedSinceMs`
    // (0: none). True when an event came while it was taken and this thread took it back at
    // once (unless the event's own thread has since): the caller goes on driving it.
    bool Rest(int64_t deadlineMs, int64_t unfinishedSinceMs) {
        deadlineMs_ = deadlineMs;
        unfinishedSinceMs_ = unfinishedSinceMs;
        resting_ = true;
        return kicked_ && TakeFromRest();
    }
    // taken: the request being served is answered later, by `answer`, sent as `framing`.
    void Defer(std::function<Response()> answer, Framing framing) {
        deferred = std::move(answer);
        deferredFraming = framing;
        await_ = 0;
    }
    // taken -> parked until `deadlineMs`. True when the answer may be made already: the
    // caller keeps the connection and makes it.
    bool Park(int64_t deadlineMs) {
        deadlineMs_ = deadlineMs;
        unfinishedSinceMs_ = 0;
        return (await_.fetch_or(kParked) & kAnswered) != 0;
    }
    // parked -> taken: the deferred answer may be made. True when the caller takes it; false
    // when the serving thread has not let go yet (it goes on itself), or it was closed.
    bool Answer() { return await_.fetch_or(kAnswered) == kParked; }
    // parked -> closed: the answer did not come by the deadline. True when the caller (the
    // sweep) takes it to close it.
    bool Expire() {
        unsigned parked = kParked;
        return await_.compare_exchange_strong(parked, kParked | kTaken);
    }
    // Any state -> closed, for Stop once the workers are gone: an answer that comes later
    // finds it taken.
    void Abandon() { await_.fetch_or(kTaken); }

    int64_t DeadlineMs() const { return deadlineMs_.load(); }
    // Whether a timeout here cuts a request short (it is answered 408).
    bool MidRequest() const { return unfinishedSinceMs_.load() != 0; }
    // When the unfinished request it rests with began; 0: none.
    int64_t UnfinishedSinceMs() const { return unfinishedSinceMs_.load(); }
    // The client has closed its side, or the socket failed.
    bool Hangup() const { return hangup_.load(); }
    // An answer is under way (every answer has a head).
    bool Sending() const { return !outHead.empty(); }

    // ---- the owner's fields
    int sock;
    const uint64_t id;
    const std::string peer;  // the client's address
    std::string in;          // received and not yet taken by a request
    RequestParser parser;
    int64_t requestStartMs = 0;  // the first byte of the request being read
    int64_t bodyStartMs = 0;     // the end of its headers
    bool continueSent = false;
    bool eof = false;
    bool drained = false;  // the last read emptied the socket
    std::string outHead;   // the answer being sent: its head, then its body
    std::shared_ptr<const std::string> outBody;
    size_t outSent = 0;
    int64_t outStartMs = 0;
    bool closeAfter = false;
    bool lingering = false;  // the last answer is sent: reading and dropping until the client closes
    int64_t lingerUntilMs = 0;
    size_t lingered = 0;
    std::function<Response()> deferred;  // makes the deferred request's answer
    size_t held = 0;  // bytes of `in` and the parser's request, as last told to the front's budget
    Framing deferredFraming;
    // The request being served, as it is counted and logged once answered.
    struct Served {
        bool active = false;
        uint16_t route = 0;   // FrontMetrics' number
        int64_t startNs = 0;  // steady clock, when the request had fully arrived
        size_t bytesIn = 0;   // the request on the wire
        std::string method;   // for the access log only
        std::string client;   // for the access log only
    } served;

  private:
    // A deferred request's progress: the serving thread has let go (parked); its answer may be
    // made (answered); the sweep or Stop has closed the connection (taken).
    static constexpr unsigned kParked = 1, kAnswered = 2, kTaken = 4;

    std::atomic<bool> resting_;
    std::atomic<bool> kicked_{false};
    std::atomic<bool> hangup_{false};
    std::atomic<int64_t> deadlineMs_;
    std::atomic<int64_t> unfinishedSinceMs_{0};
    std::atomic<unsigned> await_{0};
};

}  // namespace server

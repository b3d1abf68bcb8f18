#pragma once
// The HTTP front: accepts connections, reads requests without ever waiting on a client,
// and hands each complete request to the handler.
//
// Every socket is non-blocking and sits in one edge-triggered epoll set from accept to close. A few I/O
// workers (one per core by default) read whatever has arrived into the connection's buffer,
// parse it (server/http/HttpMessage.h), and answer the requests that are complete. A connection
// whose request is still arriving costs no thread: it goes back to rest with its deadline
// (the whole header block, then the whole body, must arrive in time; an idle connection is
// kept for the keep-alive time only) and a sweep closes what misses it. Who may touch a
// connection when is told in server/http/Connection.h.
//
// What clients may make the front hold is bounded three ways: one request by its limits
// (HttpLimits), one address by the connections it may hold open, and all unfinished requests
// together by one budget of bytes, past which the oldest of them are closed. A finished
// request's buffers are let go, and once a burst is over the freed memory goes back to the
// system.
//
// A handler may also answer later (a request that waits on the writer thread): it defers
// the request and returns nothing, and the connection waits, holding no thread, until the
// handler tells it that the answer may be made; an I/O worker then makes it and sends it.
// The connection reads no further request meanwhile, so pipelined requests are answered in
// order.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "server/core/Result.h"
#include "server/core/ThreadSafety.h"
#include "server/http/AccessLog.h"
#include "server/http/Connection.h"
#include "server/http/FrontMetrics.h"
#include "server/http/HttpMessage.h"
#include "server/http/PeerConnections.h"
#include "server/http/RequestMemory.h"

namespace server {

class HttpFront {
    struct Inbox;

  public:
    struct Config {
        int workers = 0;                // I/O workers; 0: one for each core this process may run on
        size_t maxPending = 4096;       // requests waiting for a later answer; more are refused with 503
        size_t maxConnections = 20000;  // more are closed as they come
        // Open at once from one client address (the TCP peer's); more are closed as they come.
        // 0: no cap.
        size_t maxConnectionsPerAddress = 256;
        // Bytes that requests still arriving may hold, all together (their input and what is
        // parsed of it); past it the oldest of them are answered 503 and closed. 0: no budget.
        size_t maxUnfinishedBytes = size_t{256} << 20;
        int keepAliveMs = 5000;        // an idle connection is closed after this
        int headerTimeoutMs = 10000;   // from a request's first byte to the end of its headers
        int bodyTimeoutMs = 10000;     // from the end of the headers to the end of the body
        int writeTimeoutMs = 10000;    // for the client to take an answer
        int pendingTimeoutMs = 30000;  // for a later answer to come; then the connection is closed
        int stopWaitMs = 2000;         // for Stop to let the later answers still due go out
        HttpLimits limits;
        // The handler's route patterns, the labels of the requests counted (Handlers::route
        // numbers them from 0); empty, or without Handlers::route: every request is "other".
        std::vector<std::string> routes;
        // Where a line goes for each request answered; none when null.
        std::shared_ptr<AccessLog> accessLog;
    };

    // How a deferred request is told that its answer may be made. Copyable; Ready is called
    // once per deferral, from any thread. Once the connection or the front is gone it does
    // nothing, so it may outlive both.
    class Later {
      public:
        void Ready() const;

      private:
        friend class HttpFront;
        std::weak_ptr<Inbox> inbox_;
        std::weak_ptr<Connection> connection_;
    };

    // Handed to the handler with each request.
    class Deferral {
      public:
        // Leaves the request to be answered later: once the handle answered is Ready,
        // `answer` runs on an I/O worker and what it returns is sent. The handler then returns
        // nothing (what it returns is not sent).
        Later Defer(std::function<Response()> answer);

      private:
        friend class HttpFront;
        Deferral(HttpFront& front, Connection& connection, Framing framing)
            : front_(front), connection_(connection), framing_(framing) {}
        HttpFront& front_;
        Connection& connection_;
        Framing framing_;  // how the answer goes out, as the request asked
        bool deferred_ = false;
    };

    struct Handlers {
        // The answer to a request, or nothing when the handler deferred it.
        std::function<std::optional<Response>(const Request&, Deferral&)> serve;
        // The answer for a refusal of the front's own (400, 408, 413, 414, 431, 501, 503, 505).
        std::function<Response(int status)> refuse;
        // Whether the handler may defer the request. Such requests are counted against
        // `maxPending` before they are served, and beyond it refused untouched.
        std::function<bool(const Request&)> mayDefer;
        // The request's route, numbered in Config::routes; called once for each request.
        std::function<uint16_t(const Request&)> route;
        // The client's address as the limits count it, for the access log (behind a trusted
        // proxy, the one it names); the socket's peer when null.
        std::function<std::string(const Request&)> client;
    };

    HttpFront(Config config, Handlers handlers);
    ~HttpFront();
    HttpFront(const HttpFront&) = delete;
    HttpFront& operator=(const HttpFront&) = delete;

    // Binds and listens; answers the port (useful with port 0). Connections wait in the
    // backlog until Start.
    Result<int> Listen(const std::string& host, int port);
    // Serves `fd`, a stream socket that already listens (handed over by a parent that holds
    // the port); answers its port. The front owns it from here.
    Result<int> Adopt(int fd);
    // Serves `fd`, a connected stream socket (one end of a socketpair, say), as a connection
    // just accepted from `peer`: in the same epoll set, read and answered the same way. The
    // front owns it from here, and closes it at once when it is refused (more than
    // `maxConnections`, say). Tests and the fuzzer talk to the front through this.
    [[nodiscard]] Status AdoptConnection(int fd, std::string peer);
    void Start();
    // Stops reading requests, lets the later answers still due go out for a while
    // (`stopWaitMs`), then stops the workers (what they began is finished) and closes every
    // connection, those still waiting for an answer too.
    void Stop();

    size_t OpenConnections() const;
    // What the front counted; its own metrics write themselves into a page.
    const FrontMetrics& Metrics() const { return metrics_; }
    // Connections open from `peer`.
    size_t OpenConnectionsFrom(const std::string& peer) const { return peers_.OpenFrom(peer); }
    // Bytes the unfinished requests hold, all together.
    size_t UnfinishedBytes() const { return unfinished_.Held(); }
    // Requests deferred and not answered yet.
    size_t Pending() const { return pending_.load(); }
    // The workers that `Config::workers == 0` stands for.
    static int DefaultWorkers();

  private:
    // Takes the listening `fd` into the epoll set; answers its port.
    Result<int> Serve(int fd);
    // Await: the request being served was deferred; its answer is waited for.
    enum class Next { Read, Write, Close, Await };

    void Work();
    void AcceptAll();
    // Takes `fd`, accepted or adopted, into the epoll set as a resting connection: the one way
    // in. False when there are too many already or epoll refuses it (then `fd` is closed).
    bool Admit(int fd, std::string peer);
    // Moves the connection on as far as it can go without waiting: writes what is pending,
    // parses what has arrived, serves complete requests, reads more. `drained`: the socket
    // is known to hold nothing new.
    Next Drive(Connection& c, bool drained = false);
    Next Flush(Connection& c);
    // Once the last answer is sent: drops what the client still sends, then closes.
    Next Linger(Connection& c);
    // Makes `response` the answer under way, framed as `framing` says (kept alive only when
    // the answer does not close and the front is not stopping).
    void Queue(Connection& c, Response response, Framing framing);
    // Serves a complete request; true when the handler deferred it.
    bool Serve(Connection& c, const Request& request);
    // Makes and queues the deferred answer, and goes on with the connection.
    Next Resume(Connection& c);
    // Takes a few of the connections whose answers may be made, and goes on with them.
    void TakeReady();
    // Lets go of a taken connection as `next` says: gives it back to rest, parks it while its
    // deferred request waits, or closes it; goes on with it when an event or the answer came
    // meanwhile.
    void Release(const std::shared_ptr<Connection>& c, Next next);
    void Close(Connection& c);
    // Answers `status` if the socket takes it at once, and closes.
    void Refuse(Connection& c, int status);
    void Sweep(int64_t nowMs);
    // Counts the answer to the request the connection is serving, queued at `nowNs` (the
    // steady clock), and logs it.
    void Count(Connection& c, int status, size_t bytesOut, int64_t nowNs);
    // Tells the budget what `c` holds now, after letting go of buffers it no longer needs.
    void Hold(Connection& c);
    // Past the budget: closes the oldest unfinished requests that rest until what is held is
    // back under the target. One thread at a time; the others go on.
    void Shed();

    Config config_;
    Handlers handlers_;
    FrontMetrics metrics_;
    int listenFd_ = -1;
    int epoll_ = -1;
    int wakeFd_ = -1;
    std::shared_ptr<Inbox> inbox_;           // the later answers on their way to a worker
    std::atomic<bool> draining_{false};      // no more requests are read
    std::atomic<bool> stopping_{false};      // the workers stop
    std::atomic<bool> acceptPaused_{false};  // out of descriptors: the sweep resumes accepting
    std::atomic<size_t> pending_{0};
    PeerConnections peers_;
    RequestMemory unfinished_;
    std::atomic<bool> shedding_{false};  // a worker is closing the oldest unfinished requests
    std::atomic<int64_t> nextShedMs_{0};
    mutable Mutex mutex_;
    std::unordered_map<uint64_t, std::shared_ptr<Connection>> connections_ GUARDED_BY(mutex_);
    uint64_t nextId_ GUARDED_BY(mutex_) = 3;  // 0, 1 and 2 are the wake signal, the listener and the inbox
    size_t peakConnections_ GUARDED_BY(mutex_) = 0;  // since memory was last given back
    std::atomic<int64_t> nextSweepMs_{0};
    std::vector<std::thread> workers_;
};

}  // namespace server

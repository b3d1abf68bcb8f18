#pragma once
// The HTTP front: accepts connections, reads requests without ever waiting on a client,
// and hands each complete request to the handler.
//
// Every socket is non-blocking and rests in one epoll set between its events. A few I/O
// workers (one per core by default) read whatever has arrived into the connection's buffer,
// parse it (server/HttpMessage.h), and answer the requests that are complete. A connection
// whose request is still arriving costs no thread: it goes back to rest with its deadline
// (the whole header block, then the whole body, must arrive in time; an idle connection is
// kept for the keep-alive time only) and a sweep closes what misses it. Requests that may
// wait (on the writer thread) run on a pool of their own, so the reads that every player
// polls with never queue behind them.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "server/HttpMessage.h"
#include "server/Result.h"

namespace server {

class HttpFront {
  public:
    struct Settings {
        int workers = 0;                // I/O workers; 0: one for each core this process may run on
        int waitingThreads = 64;        // threads for the requests that may wait
        size_t maxWaiting = 4096;       // requests queued for them; more are refused with 503
        size_t maxConnections = 20000;  // more are closed as they come
        int keepAliveMs = 5000;         // an idle connection is closed after this
        int headerTimeoutMs = 10000;    // from a request's first byte to the end of its headers
        int bodyTimeoutMs = 10000;      // from the end of the headers to the end of the body
        int writeTimeoutMs = 10000;     // for the client to take an answer
        HttpLimits limits;
    };
    struct Handlers {
        std::function<Response(const Request&)> serve;
        // The answer for a refusal of the front's own (400, 408, 413, 414, 431, 501, 503, 505).
        std::function<Response(int status)> refuse;
        // Whether serving the request may wait on something (the writer): such requests are
        // not served on the I/O workers.
        std::function<bool(const Request&)> mayWait;
    };

    HttpFront(Settings settings, Handlers handlers);
    ~HttpFront();
    HttpFront(const HttpFront&) = delete;
    HttpFront& operator=(const HttpFront&) = delete;

    // Binds and listens; answers the port (useful with port 0). Connections wait in the
    // backlog until Start.
    Result<int> Listen(const std::string& host, int port);
    void Start();
    // Stops the threads (what they began is finished) and closes every connection.
    void Stop();

    // Runs `input` through one connection of its own, as if a client had sent it and then
    // closed its side, and answers every byte the front sent back. For the fuzzer and tests.
    std::string Exchange(std::string_view input);

    size_t OpenConnections() const;
    // The workers that `Settings::workers == 0` stands for.
    static int DefaultWorkers();

  private:
    struct Connection;
    enum class Next { Read, Write, Close, Handed };
    struct Waiting {
        std::shared_ptr<Connection> connection;
        Request request;
    };

    void Work();
    void WaitingLoop();
    void AcceptAll();
    // Moves the connection on as far as it can go without waiting: writes what is pending,
    // parses what has arrived, serves complete requests, reads more. `mayBlock`: on a thread
    // that may serve waiting requests itself.
    Next Drive(Connection& c, bool mayBlock);
    Next Flush(Connection& c);
    // Once the last answer is sent: drops what the client still sends, then closes.
    Next Linger(Connection& c);
    void Queue(Connection& c, Response response, bool keepAlive);
    void Serve(Connection& c, const Request& request);
    // Gives the connection back to the epoll set, or closes it.
    void Settle(const std::shared_ptr<Connection>& c, Next next);
    void Close(Connection& c);
    void Sweep(int64_t nowMs);

    Settings settings_;
    Handlers handlers_;
    int listenFd_ = -1;
    int epoll_ = -1;
    int wakeFd_ = -1;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> acceptPaused_{false};  // out of descriptors: the sweep resumes accepting
    mutable std::mutex mutex_;               // guards connections_ and nextId_
    std::unordered_map<uint64_t, std::shared_ptr<Connection>> connections_;
    uint64_t nextId_ = 2;  // 0 and 1 are the wake signal and the listener
    std::atomic<int64_t> nextSweepMs_{0};
    std::vector<std::thread> workers_;
    // The requests that may wait, and their threads.
    std::mutex waitingMutex_;
    std::condition_variable waitingWake_;
    std::deque<Waiting> waiting_;
    std::vector<std::thread> waitingThreads_;
};

}  // namespace server

#pragma once
// The HTTP server with connection handling of our own. The library holds a thread per
// open connection and its keep-alive wait wakes every 10 ms, which with a few thousand
// polling players burns whole cores and starves the writer thread of its turns. Here
// idle connections rest in one epoll set, and a few workers take whichever connection
// has a request waiting, answer it with the library's request handling, and put it back.
#include <httplib.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

namespace server {

class HttpFront : public httplib::Server {
  public:
    HttpFront(int workers, int keepAliveSeconds);
    ~HttpFront() override;

    // The library listens with a backlog of 5, too short for many players connecting at
    // once (after a restart, say); the rest would wait out SYN retries.
    void WidenBacklog();
    // Stops the workers and closes every connection; called before stop().
    void Shutdown();

  private:
    struct Connection;
    // Called by the library for each accepted socket: it joins the epoll set.
    bool process_and_close_socket(socket_t sock) override;
    void Work();
    // Answers the requests waiting on one connection; false when it is to be closed.
    bool Serve(Connection& c);
    void Close(uint64_t id);
    // Puts a connection back to rest in the epoll set.
    void Rest(uint64_t id, Connection& c);
    void CloseIdle(int64_t nowMs);

    int keepAliveMs_;
    int epoll_ = -1;
    int wakeFd_ = -1;
    std::atomic<bool> stopping_{false};
    std::mutex mutex_;  // guards connections_ and nextId_
    std::unordered_map<uint64_t, std::shared_ptr<Connection>> connections_;
    uint64_t nextId_ = 1;
    std::atomic<int64_t> nextSweepMs_{0};
    std::vector<std::thread> workers_;
};

}  // namespace server

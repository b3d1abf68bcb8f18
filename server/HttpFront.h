#pragma once
// The HTTP server with the connection loop of our own: the library's keep-alive wait
// wakes every 10 ms per open connection, which with a few thousand polling players
// burns whole cores doing nothing. Here an idle connection sleeps in poll() until its
// next request comes, the keep-alive time runs out, or the server stops.
#include <httplib.h>

#include <atomic>

namespace server {

class HttpFront : public httplib::Server {
public:
    explicit HttpFront(int keepAliveSeconds);
    ~HttpFront() override;

    // The library listens with a backlog of 5, too short for many players connecting at
    // once (after a restart, say); the rest would wait out SYN retries.
    void WidenBacklog();
    // Ends every keep-alive wait now; called before stop().
    void Wake();

private:
    bool process_and_close_socket(socket_t sock) override;

    int keepAliveMs_;
    int wakeFd_ = -1;
    std::atomic<bool> stopping_{false};
};

}  // namespace server

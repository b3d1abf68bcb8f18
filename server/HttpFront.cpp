#include "server/HttpFront.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "server/Clock.h"

namespace server {
namespace {

constexpr int kReadTimeoutMs = 10000;   // a request begun must arrive within this
constexpr int kWriteTimeoutMs = 10000;  // an answer must be taken within this

// A socket stream with a read buffer: the library reads request lines a byte at a time.
class BufferedSocket : public httplib::Stream {
  public:
    explicit BufferedSocket(socket_t sock) : sock_(sock) {}

    bool Buffered() const { return begin_ < end_; }

    bool is_readable() const override { return Buffered() || Wait(POLLIN, kReadTimeoutMs); }
    bool is_writable() const override { return Wait(POLLOUT, kWriteTimeoutMs); }

    ssize_t read(char* ptr, size_t size) override {
        if (!Buffered()) {
            if (!Wait(POLLIN, kReadTimeoutMs)) return -1;
            ssize_t n;
            do {
                n = ::recv(sock_, buffer_, sizeof buffer_, 0);
            } while (n < 0 && errno == EINTR);
            if (n <= 0) return n;
            begin_ = 0;
            end_ = static_cast<size_t>(n);
        }
        size_t n = std::min(size, end_ - begin_);
        std::memcpy(ptr, buffer_ + begin_, n);
        begin_ += n;
        return static_cast<ssize_t>(n);
    }

    ssize_t write(const char* ptr, size_t size) override {
        size_t sent = 0;
        while (sent < size) {
            ssize_t n = ::send(sock_, ptr + sent, size - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                if (!Wait(POLLOUT, kWriteTimeoutMs)) return -1;
                continue;
            }
            if (n <= 0) return -1;
            sent += static_cast<size_t>(n);
        }
        return static_cast<ssize_t>(size);
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override { Address(true, ip, port); }
    void get_local_ip_and_port(std::string& ip, int& port) const override { Address(false, ip, port); }
    socket_t socket() const override { return sock_; }

  private:
    bool Wait(short events, int timeoutMs) const {
        pollfd p{sock_, events, 0};
        int r;
        do {
            r = ::poll(&p, 1, timeoutMs);
        } while (r < 0 && errno == EINTR);
        return r > 0 && (p.revents & (events | POLLHUP | POLLERR));
    }

    void Address(bool remote, std::string& ip, int& port) const {
        sockaddr_storage addr{};
        socklen_t length = sizeof addr;
        int r = remote ? getpeername(sock_, reinterpret_cast<sockaddr*>(&addr), &length)
                       : getsockname(sock_, reinterpret_cast<sockaddr*>(&addr), &length);
        ip.clear();
        port = 0;
        if (r != 0) return;
        char text[INET6_ADDRSTRLEN] = {};
        if (addr.ss_family == AF_INET) {
            auto* a = reinterpret_cast<sockaddr_in*>(&addr);
            inet_ntop(AF_INET, &a->sin_addr, text, sizeof text);
            port = ntohs(a->sin_port);
        } else if (addr.ss_family == AF_INET6) {
            auto* a = reinterpret_cast<sockaddr_in6*>(&addr);
            inet_ntop(AF_INET6, &a->sin6_addr, text, sizeof text);
            port = ntohs(a->sin6_port);
        }
        ip = text;
    }

    socket_t sock_;
    char buffer_[4096];
    size_t begin_ = 0, end_ = 0;
};

constexpr uint64_t kWakeId = 0;  // the epoll key of the stop signal

}  // namespace

// One open connection. Exactly one party owns it at a time: the epoll set while it rests
// (`resting`), else the worker that took it, or the sweeper that closes it.
struct HttpFront::Connection {
    explicit Connection(socket_t s) : sock(s), stream(s) {}
    socket_t sock;
    BufferedSocket stream;
    std::atomic<bool> resting{true};
    std::atomic<int64_t> lastUsedMs{0};
};

HttpFront::HttpFront(int workers, int keepAliveSeconds) : keepAliveMs_(keepAliveSeconds * 1000) {
    epoll_ = epoll_create1(EPOLL_CLOEXEC);
    wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    epoll_event ev{};
    ev.events = EPOLLIN;  // level-triggered: every worker sees it once it is set
    ev.data.u64 = kWakeId;
    epoll_ctl(epoll_, EPOLL_CTL_ADD, wakeFd_, &ev);
    for (int i = 0; i < std::max(1, workers); ++i) workers_.emplace_back([this] { Work(); });
}

HttpFront::~HttpFront() {
    Shutdown();
    close(wakeFd_);
    close(epoll_);
}

void HttpFront::WidenBacklog() {
    socket_t sock = svr_sock_;
    if (sock != INVALID_SOCKET) ::listen(sock, SOMAXCONN);
}

void HttpFront::Shutdown() {
    if (!stopping_.exchange(true)) {
        uint64_t one = 1;
        if (::write(wakeFd_, &one, sizeof one) < 0) {
            // The counter cannot overflow from a single write; nothing to do.
        }
    }
    for (auto& t : workers_)
        if (t.joinable()) t.join();
    workers_.clear();
    std::lock_guard lock(mutex_);
    for (auto& [id, c] : connections_) {
        epoll_ctl(epoll_, EPOLL_CTL_DEL, c->sock, nullptr);
        ::close(c->sock);
    }
    connections_.clear();
}

bool HttpFront::process_and_close_socket(socket_t sock) {
    if (stopping_) {
        ::close(sock);
        return false;
    }
    auto c = std::make_shared<Connection>(sock);
    c->lastUsedMs = NowMs();
    uint64_t id;
    {
        std::lock_guard lock(mutex_);
        id = nextId_++;
        connections_[id] = c;
    }
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLRDHUP | EPOLLONESHOT;
    ev.data.u64 = id;
    if (epoll_ctl(epoll_, EPOLL_CTL_ADD, sock, &ev) != 0) Close(id);
    return true;
}

void HttpFront::Close(uint64_t id) {
    std::shared_ptr<Connection> c;
    {
        std::lock_guard lock(mutex_);
        auto it = connections_.find(id);
        if (it == connections_.end()) return;
        c = std::move(it->second);
        connections_.erase(it);
    }
    epoll_ctl(epoll_, EPOLL_CTL_DEL, c->sock, nullptr);
    ::shutdown(c->sock, SHUT_RDWR);
    ::close(c->sock);
}

void HttpFront::Rest(uint64_t id, Connection& c) {
    c.lastUsedMs = NowMs();
    c.resting = true;
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLRDHUP | EPOLLONESHOT;
    ev.data.u64 = id;
    if (epoll_ctl(epoll_, EPOLL_CTL_MOD, c.sock, &ev) != 0) {
        bool expected = true;
        if (c.resting.compare_exchange_strong(expected, false)) Close(id);
    }
}

void HttpFront::Work() {
    pthread_setname_np(pthread_self(), "http");
    // A worker takes the connections that are ready together: one wake-up for many
    // requests. (One at a time measured worse: the wake-ups cost more than the wait.)
    epoll_event events[16];
    while (!stopping_) {
        int n = epoll_wait(epoll_, events, 16, 1000);
        for (int k = 0; k < n && !stopping_; ++k) {
            uint64_t id = events[k].data.u64;
            if (id == kWakeId) break;
            std::shared_ptr<Connection> c;
            {
                std::lock_guard lock(mutex_);
                auto it = connections_.find(id);
                if (it != connections_.end()) c = it->second;
            }
            // Taken from rest, unless the sweeper took it first.
            bool expected = true;
            if (!c || !c->resting.compare_exchange_strong(expected, false)) continue;
            if (!Serve(*c)) {
                Close(id);
                continue;
            }
            Rest(id, *c);
        }
        // Now and then one worker closes the connections that have rested too long.
        int64_t now = NowMs();
        int64_t due = nextSweepMs_.load();
        if (now >= due && nextSweepMs_.compare_exchange_strong(due, now + 1000)) CloseIdle(now);
    }
}

bool HttpFront::Serve(Connection& c) {
    // Every request already here is answered; then the connection rests again.
    do {
        bool closed = false;
        if (!process_request(c.stream, false, closed, nullptr) || closed) return false;
    } while (c.stream.Buffered());
    return true;
}

void HttpFront::CloseIdle(int64_t nowMs) {
    std::vector<uint64_t> idle;
    {
        std::lock_guard lock(mutex_);
        for (auto& [id, c] : connections_) {
            if (nowMs - c->lastUsedMs.load() <= keepAliveMs_) continue;
            bool expected = true;
            if (c->resting.compare_exchange_strong(expected, false)) idle.push_back(id);
        }
    }
    for (uint64_t id : idle) Close(id);
}

}  // namespace server

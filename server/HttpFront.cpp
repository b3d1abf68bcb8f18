#include "HttpFront.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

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

}  // namespace

HttpFront::HttpFront(int keepAliveSeconds) : keepAliveMs_(keepAliveSeconds * 1000) {
    wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

HttpFront::~HttpFront() {
    if (wakeFd_ >= 0) close(wakeFd_);
}

void HttpFront::WidenBacklog() {
    socket_t sock = svr_sock_;
    if (sock != INVALID_SOCKET) ::listen(sock, SOMAXCONN);
}

void HttpFront::Wake() {
    stopping_ = true;
    uint64_t one = 1;
    if (wakeFd_ >= 0 && ::write(wakeFd_, &one, sizeof one) < 0) {
        // Already signalled: the counter is full, and every wait sees it.
    }
}

bool HttpFront::process_and_close_socket(socket_t sock) {
    BufferedSocket stream(sock);
    bool ok = true;
    while (!stopping_) {
        // 1. Wait for the next request: data buffered, or the socket readable.
        if (!stream.Buffered()) {
            pollfd p[2] = {{sock, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
            int r;
            do {
                r = ::poll(p, 2, keepAliveMs_);
            } while (r < 0 && errno == EINTR);
            if (r <= 0 || (p[1].revents & POLLIN) || !(p[0].revents & (POLLIN | POLLHUP | POLLERR))) break;
        }
        // 2. One request and its answer.
        bool closed = false;
        ok = process_request(stream, false, closed, nullptr);
        if (!ok || closed) break;
    }
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
    return ok;
}

}  // namespace server

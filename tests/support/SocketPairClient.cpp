#include "tests/support/SocketPairClient.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "server/http/HttpFront.h"

namespace support {

std::string ExchangeOverSocketPair(server::HttpFront& front, std::string_view input, int timeoutMs) {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds) != 0) return {};
    int sock = fds[1];
    // As much of the input as the socket holds goes in before the front takes its end, as a
    // TCP client's first bytes may arrive with its connection: a worker then finds it all at
    // its first event instead of waking once for each piece (the fuzzer runs that much faster).
    size_t written = 0;
    while (written < input.size()) {
        ssize_t n = ::send(sock, input.data() + written, input.size() - written, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n <= 0) break;
        written += static_cast<size_t>(n);
    }
    bool shut = written == input.size() && ::shutdown(sock, SHUT_WR) == 0;
    // The front owns its end from here, a refused one too.
    if (!front.AdoptConnection(fds[0], "127.0.0.1").Ok()) {
        ::close(sock);
        return {};
    }
    using Clock = std::chrono::steady_clock;
    auto until = Clock::now() + std::chrono::milliseconds(timeoutMs);
    std::string out;
    char buffer[16 * 1024];
    for (;;) {
        // What the front sends is read while the input still goes out: it answers what has
        // arrived, and its answers must not fill the socket while the client is still sending.
        if (written == input.size() && !shut) shut = ::shutdown(sock, SHUT_WR) == 0;
        pollfd p{sock, static_cast<short>(POLLIN | (shut ? 0 : POLLOUT)), 0};
        int left = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count());
        if (left <= 0) break;
        int ready = ::poll(&p, 1, left);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;
        if (p.revents & POLLOUT) {
            ssize_t n =
                ::send(sock, input.data() + written, input.size() - written, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0)
                written += static_cast<size_t>(n);
            else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                shut = true;  // closed on us
        }
        if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
            ssize_t n = ::recv(sock, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n > 0) {
                out.append(buffer, static_cast<size_t>(n));
                continue;
            }
            if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
                break;  // the front closed
        }
    }
    ::close(sock);
    return out;
}

}  // namespace support

#include "tests/support/HeldPort.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <utility>

namespace support {

namespace {

sockaddr_in Loopback(int port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    return addr;
}

}  // namespace

HeldPort::HeldPort() {
    // A port bound by number stays bound when the socket stops listening; one bound as port 0
    // would be given up then. So the kernel names a port first, and it is bound again by number
    // (without SO_REUSEADDR, so that nobody else's bind can share it). Another process may take
    // the port in between: that bind fails here, visibly, and another port is tried.
    for (int attempt = 0; attempt < 20 && fd_ < 0; ++attempt) {
        int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (probe < 0) return;
        sockaddr_in addr = Loopback(0);
        socklen_t length = sizeof addr;
        bool named = bind(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
                     getsockname(probe, reinterpret_cast<sockaddr*>(&addr), &length) == 0;
        close(probe);
        if (!named) continue;
        int port = ntohs(addr.sin_port);
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return;
        sockaddr_in again = Loopback(port);
        if (bind(fd, reinterpret_cast<sockaddr*>(&again), sizeof again) != 0) {
            close(fd);
            continue;
        }
        fd_ = fd;
        port_ = port;
    }
}

HeldPort::HeldPort(Shared) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    int one = 1;
    sockaddr_in addr = Loopback(0);
    socklen_t length = sizeof addr;
    if (setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one) != 0 ||
        bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
        close(fd);
        return;
    }
    fd_ = fd;
    port_ = ntohs(addr.sin_port);
}

HeldPort::~HeldPort() {
    if (fd_ >= 0) close(fd_);
}

HeldPort::HeldPort(HeldPort&& other) noexcept {
    *this = std::move(other);
}

HeldPort& HeldPort::operator=(HeldPort&& other) noexcept {
    if (this == &other) return *this;
    if (fd_ >= 0) close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    port_ = std::exchange(other.port_, 0);
    return *this;
}

bool HeldPort::Listen() {
    if (fd_ < 0) return false;
    // SO_REUSEADDR while listening, as a server's own socket has it: the connections that a killed
    // server leaves in TIME_WAIT inherit it, and then do not keep the port from listening again.
    int one = 1;
    return setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) == 0 && listen(fd_, SOMAXCONN) == 0;
}

void HeldPort::Unlisten() {
    if (fd_ < 0) return;
    // On Linux, shutting the reading side of a listening socket stops it listening: connections
    // waiting in its queue are reset, new ones refused, and the bound port kept. Without
    // SO_REUSEADDR again, no other socket can bind the port meanwhile.
    shutdown(fd_, SHUT_RD);
    int zero = 0;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &zero, sizeof zero);
}

}  // namespace support

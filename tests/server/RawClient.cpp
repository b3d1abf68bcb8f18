/*
 * Speaks HTTP over one blocking loopback socket opened in the constructor. Everything received
 * passes through Fill into buffer_, from which Read cuts one answer at a time, so bytes of a later
 * answer wait there for the next call. Read and ClosedWithin turn their timeout into a single
 * deadline that their repeated Fill calls share.
 */
#include "RawClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>

namespace servertest {

Raw::Raw(int port, const char* source) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (source) {
        sockaddr_in from{};
        from.sin_family = AF_INET;
        if (::inet_pton(AF_INET, source, &from.sin_addr) != 1 ||
            ::bind(fd_, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0)
            return;
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    // A server that stops reading without closing must not hold a send for ever.
    timeval limit{10, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

Raw::~Raw() {
    if (fd_ >= 0) ::close(fd_);
}

bool Raw::Send(std::string_view bytes) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL makes a write to a closed peer fail here instead of ending the test process
        // with SIGPIPE. A short write goes round again with the rest.
        ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

RawReply Raw::Read(int timeoutMs, bool headOnly) {
    auto until = Clock::now() + std::chrono::milliseconds(timeoutMs);
    RawReply r;
    for (;;) {
        size_t end = buffer_.find("\r\n\r\n");
        if (end != std::string::npos) {
            std::string head = buffer_.substr(0, end + 4);
            size_t length = 0;
            std::string lower = head;
            for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            // The offset found in the lowered copy holds in head too; the 17 skipped are CR LF and
            // the 15 characters of the name with its colon.
            if (size_t at = lower.find("\r\ncontent-length:"); at != std::string::npos)
                length = std::stoul(head.substr(at + 17));
            // A 100 answer has no body and is returned as a reply of its own; an answer to HEAD
            // may state a length it does not send.
            if (head.rfind("HTTP/1.1 100", 0) == 0 || headOnly) length = 0;
            if (buffer_.size() >= end + 4 + length) {
                r.head = head;
                r.status = std::stoi(head.substr(9, 3));
                r.body = buffer_.substr(end + 4, length);
                buffer_.erase(0, end + 4 + length);
                return r;
            }
        }
        if (!Fill(until)) return r;
    }
}

bool Raw::ClosedWithin(int timeoutMs) {
    auto until = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Fill(until)) {
    }
    return closed_;
}

void Raw::Reset() {
    // Lingering for zero seconds makes close send a reset.
    linger hard{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    ::close(fd_);
    fd_ = -1;
    closed_ = true;
}

void Raw::FinishSending() {
    if (fd_ >= 0) ::shutdown(fd_, SHUT_WR);
}

bool Raw::Fill(Clock::time_point until) {
    if (fd_ < 0) return false;
    int left =
        static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count());
    // A negative timeout would make poll wait without end.
    if (left <= 0) return false;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, left) <= 0) return false;
    char chunk[65536];
    ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    // Zero is the peer's close, less an error. A time out leaves closed_ as it was, which is how
    // ClosedWithin tells them apart.
    if (n <= 0) {
        closed_ = true;
        return false;
    }
    buffer_.append(chunk, static_cast<size_t>(n));
    return true;
}

}  // namespace servertest

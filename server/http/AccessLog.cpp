#include "server/http/AccessLog.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "text/IsoTime.h"

namespace server {
namespace {

int OpenForAppend(const std::string& path) {
    return ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640);
}

// Keeps what goes into a line to the characters of an address or a token of the server's:
// anything else becomes '?', so a line always stays one logfmt line.
void Plain(std::string& out, std::string_view value) {
    if (value.empty()) {
        out += '-';
        return;
    }
    for (char c : value) {
        bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' ||
                  c == ':' || c == '/' || c == '{' || c == '}' || c == '_' || c == '-';
        out += ok ? c : '?';
    }
}

}  // namespace

Result<std::unique_ptr<AccessLog>> AccessLog::Open(const std::string& path) {
    if (path.empty()) return Fail(500, "the access log needs a file, or - for stderr");
    if (path == "-") {
        int fd = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
        if (fd < 0)
            return Fail(500, std::string("cannot write the access log to stderr: ") + std::strerror(errno));
        return std::unique_ptr<AccessLog>(new AccessLog(fd, path));
    }
    int fd = OpenForAppend(path);
    if (fd < 0) return Fail(500, "cannot open the access log " + path + ": " + std::strerror(errno));
    return std::unique_ptr<AccessLog>(new AccessLog(fd, path));
}

AccessLog::~AccessLog() {
    ::close(fd_);
}

Status AccessLog::Reopen() {
    if (path_ == "-") return Success();
    int fresh = OpenForAppend(path_);
    if (fresh < 0) return Fail(500, "cannot reopen the access log " + path_ + ": " + std::strerror(errno));
    // The old file closes under the same number; a line being written goes whole to one of them.
    int moved = ::dup3(fresh, fd_, O_CLOEXEC);
    int error = errno;
    ::close(fresh);
    if (moved < 0) return Fail(500, "cannot reopen the access log " + path_ + ": " + std::strerror(error));
    return Success();
}

void AccessLog::Write(const Line& line) {
    std::string out;
    out.reserve(192);
    out += "time=";
    out += text::IsoTime(line.unixMs);
    out += " method=";
    Plain(out, line.method);
    out += " route=";
    Plain(out, line.route);
    char numbers[96];
    std::snprintf(numbers, sizeof numbers,
                  " status=%d duration=%.6f bytes_in=%zu bytes_out=%zu client=", line.status,
                  static_cast<double>(line.durationNs) / 1e9, line.bytesIn, line.bytesOut);
    out += numbers;
    Plain(out, line.client);
    out += '\n';
    // A full disk or a closed pipe loses the line; the request is answered all the same.
    for (size_t at = 0; at < out.size();) {
        ssize_t n = ::write(fd_, out.data() + at, out.size() - at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        at += static_cast<size_t>(n);
    }
}

}  // namespace server

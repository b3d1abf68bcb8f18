#pragma once
// One line per request answered, in logfmt, to stderr or a file an operator rotates: the time,
// method, route pattern, status, duration, bytes in and out and the client's address as the
// limits count it. Never a path as sent, a header, a token or a body: only what the server
// itself names, so a line holds nothing a client could smuggle into it.
//
// Each line is one write(2) to a descriptor opened for appending, with no lock: lines from
// several workers never interleave. Reopen (on SIGUSR1, after logrotate moved the file) puts a
// new file under the same descriptor number with dup2, so a write under way goes whole to the
// old file or the new one.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "server/core/Result.h"

namespace server {

class AccessLog {
  public:
    // "-" is stderr; any other path is a file opened for appending (created 0640).
    static Result<std::unique_ptr<AccessLog>> Open(const std::string& path);
    ~AccessLog();
    AccessLog(const AccessLog&) = delete;
    AccessLog& operator=(const AccessLog&) = delete;

    struct Line {
        int64_t unixMs = 0;
        std::string_view method;  // one of the methods the parser takes, or "-"
        std::string_view route;   // a route pattern (FrontMetrics), never the path as sent
        int status = 0;
        int64_t durationNs = 0;
        size_t bytesIn = 0;
        size_t bytesOut = 0;
        std::string_view client;  // an address as text
    };
    // Any thread.
    void Write(const Line& line);
    // Opens the path again and writes there from now on; stderr stays as it is. Any thread.
    [[nodiscard]] Status Reopen();
    const std::string& Path() const { return path_; }

  private:
    AccessLog(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
    const int fd_;
    const std::string path_;  // "-" for stderr
};

}  // namespace server

#pragma once
// A client over a raw socket of 127.0.0.1 that writes exactly the bytes it is given, for
// tests of the HTTP front. Every wait is bounded.
#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace servertest {

struct RawReply {
    int status = 0;  // 0: nothing (or nothing whole) came
    std::string head, body;
    nlohmann::ordered_json Body() const { return nlohmann::ordered_json::parse(body, nullptr, false); }
};

class Raw {
  public:
    // `source`: the address of 127.0.0.0/8 to connect from (the front counts connections per
    // address); null: the kernel's choice.
    explicit Raw(int port, const char* source = nullptr);
    ~Raw();
    Raw(const Raw&) = delete;
    Raw& operator=(const Raw&) = delete;

    bool Connected() const { return connected_; }
    // False once the server has closed (or reset) the connection.
    bool Send(std::string_view bytes);
    // The next whole answer (framed by its Content-Length, unless it answers a HEAD), within
    // `timeoutMs`.
    RawReply Read(int timeoutMs = 5000, bool headOnly = false);
    // Whether the server closes the connection within `timeoutMs` (anything sent first is kept).
    bool ClosedWithin(int timeoutMs);
    const std::string& Unread() const { return buffer_; }
    // Closes at once, unread bytes and all: the server's side is reset.
    void Reset();
    // Closes the sending side only: the server reads the end of the input, answers stay readable.
    void FinishSending();

  private:
    using Clock = std::chrono::steady_clock;
    // Reads what comes before `until`; false on close, error or time out.
    bool Fill(Clock::time_point until);

    int fd_ = -1;
    bool connected_ = false;
    bool closed_ = false;
    std::string buffer_;
};

}  // namespace servertest

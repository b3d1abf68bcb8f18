#pragma once
// HTTP as the client needs it: start an exchange, advance all of them without blocking once per
// frame, collect the outcome. The real one is libcurl's multi interface; tests script a fake. The
// addresses requests go to are read and built in platform/Url.h.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platform {

struct HttpRequest {
    std::string method;  // "GET", "POST"
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<std::string> body;  // none: no body at all
    double timeoutSeconds = 12;       // for the whole exchange
};

enum class HttpOutcome {
    Success,           // an answer with a status below 400
    ErrorStatus,       // an answer with a status of 400 or above
    ConnectionFailed,  // no answer (refused, DNS, TLS, too large, ...)
    TimedOut,
};

struct HttpResult {
    HttpOutcome outcome = HttpOutcome::ConnectionFailed;
    int status = 0;    // 0 without an answer
    std::string body;  // the whole answer text
};

class HttpTransport {
  public:
    using Id = uint64_t;
    virtual ~HttpTransport() = default;
    // Starts an exchange; never blocks.
    virtual Id Start(HttpRequest request) = 0;
    // Advances every exchange in flight without blocking. Called once per frame.
    virtual void Poll() = 0;
    // The outcome once the exchange has finished (then forgotten); none while it is in flight.
    virtual std::optional<HttpResult> Take(Id id) = 0;
    // Abandons an exchange in flight.
    virtual void Cancel(Id id) = 0;
};

// Whether a request can go out as it stands: a method of capital letters, and header names and values
// that cannot end their line early (their text would add headers of its own). Transports refuse
// any other before anything is sent.
bool IsSendable(const HttpRequest& request);

// The largest answer a transport takes; a larger one fails the exchange.
inline constexpr size_t kMaxAnswerBytes = 8u << 20;

// libcurl multi. Certificate checks always on for https, no redirects, answers over `maxBody`
// bytes fail the exchange.
std::unique_ptr<HttpTransport> MakeCurlTransport(size_t maxBody = kMaxAnswerBytes);

}  // namespace platform

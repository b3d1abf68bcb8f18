#pragma once
// HTTP/1.1 requests as they arrive from the internet, and the answers sent back. The parser
// accepts one strict form only and refuses everything else with a status: every line ends in
// CR LF, header names are tokens, a body's length is one decimal number or the chunked coding
// (never both), HTTP/1.1 requests carry one Host, and the request line, the header block, the
// number of headers and the body are bounded. Everything a request sends besides its body's own
// bytes (the request line, the headers, a chunked body's size lines, extensions and trailers)
// counts toward the header block's limit, so that what a request may hold is bounded by the
// two limits together whatever its framing. It reads incrementally, so a request arriving a
// byte at a time is scanned once, not once per byte.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace server {

struct Request {
    std::string method;                                        // one of kMethods
    std::string target;                                        // as sent: path and query
    std::string path;                                          // as sent (escapes checked), without the query
    std::string query;                                         // after '?', as sent
    int minorVersion = 1;                                      // HTTP/1.0 or HTTP/1.1
    std::vector<std::pair<std::string, std::string>> headers;  // names as sent, values trimmed
    std::string body;  // decoded from the chunked coding when it came chunked
    bool keepAlive = true;
    std::string remoteAddress;  // the client's, as text ("127.0.0.1", "::1")

    // The first header of that name (any case), or empty.
    std::string_view Header(std::string_view name) const;
    // The last header of that name (a proxy appends its own).
    std::string_view LastHeader(std::string_view name) const;
};

struct Response {
    int status = 200;
    std::string contentType = "application/json; charset=utf-8";
    std::string contentEncoding;                               // "gzip", "deflate" or empty
    std::vector<std::pair<std::string, std::string>> headers;  // any others
    std::shared_ptr<const std::string> body;                   // may be shared with a cache; null is empty
    bool close = false;                                        // the connection closes once this is sent
};

struct HttpLimits {
    size_t maxLineBytes = 8 * 1024;     // the request line, and any one header line
    size_t maxHeaderBytes = 16 * 1024;  // request line and headers together
    size_t maxHeaders = 64;             // header lines (and trailer lines)
    size_t maxBodyBytes = 64 * 1024;    // the body, decoded
};

// The methods served; any other is refused with 501.
bool KnownMethod(std::string_view method);
// Whether an Accept-Encoding value takes `coding`: named with a q above 0 (in any case), or
// not named and "*" is.
bool AcceptsCoding(std::string_view acceptEncoding, std::string_view coding);
// The status line and headers of `response`, for a body of `bodyBytes`.
std::string ResponseHead(const Response& response, size_t bodyBytes, bool keepAlive);

class RequestParser {
  public:
    enum class State { Incomplete, Done, Failed };

    explicit RequestParser(const HttpLimits& limits) : limits_(limits) {}

    // Parses the request at the start of `input`, which holds everything received since the
    // request began (the same bytes again, and perhaps more, on every call).
    State Parse(std::string_view input);
    // Once Done: the request, and how many bytes of input it took.
    Request& Taken() { return request_; }
    size_t Consumed() const { return pos_; }
    // Once Failed: the status to answer with.
    int FailStatus() const { return failStatus_; }
    // The header block is complete (and the request line and headers valid).
    bool HeadersDone() const { return phase_ > Phase::Headers; }
    // The client waits for "100 Continue" before sending its body.
    bool WantsContinue() const { return expectContinue_; }
    void Reset();
    // The most input that one request can need before it is decided: a connection reads no
    // further ahead than this.
    size_t MaxRequestBytes() const {
        return limits_.maxHeaderBytes + limits_.maxBodyBytes + limits_.maxLineBytes;
    }
    // The heap the request being read holds (its body and headers as parsed so far).
    size_t HeldBytes() const;

  private:
    enum class Phase { RequestLine, Headers, Body, ChunkSize, ChunkData, Trailers, Done, Failed };

    State Fail(int status);
    // The next line from pos_ without its CR LF; false while it has not fully arrived.
    bool NextLine(std::string_view input, std::string_view& line, size_t limit, int tooLongStatus);
    bool ParseRequestLine(std::string_view line);
    bool ParseHeader(std::string_view line);
    // After the empty line: reads the headers that frame the body.
    bool FinishHeaders();

    HttpLimits limits_;
    Phase phase_ = Phase::RequestLine;
    size_t pos_ = 0;  // bytes of input parsed
    size_t headerLines_ = 0;
    size_t leadingBlankLines_ = 0;
    uint64_t contentLength_ = 0;
    uint64_t chunkLeft_ = 0;
    bool expectContinue_ = false;
    int failStatus_ = 0;
    Request request_;
};

// `raw` (one segment of a path) with its percent escapes decoded; false when a '%' is not
// followed by two hex digits.
bool PercentDecode(std::string_view raw, std::string& out);

}  // namespace server

/*
 * Turns the bytes of an HTTP/1.x connection into requests and builds the head of an answer.
 * RequestParser is a resumable state machine: Parse runs over the input gathered so far, and
 * phase_ and pos_ remember where it stopped, so a request may come in pieces of any size. The
 * phases go from the request line to the headers, then through a body of known length or through
 * chunks and trailers, to Done. A failure stores the status to answer, and both ends hold until
 * Reset. What is parsed is copied into request_, so nothing kept there points into the input. The
 * free functions are helpers that keep no state.
 */
#include "server/http/HttpMessage.h"

#include <cassert>

namespace server {
namespace {

constexpr const char* kMethods[] = {"GET", "HEAD", "POST", "PUT", "PATCH", "DELETE", "OPTIONS"};
// Bounds one chunk-size line with its extensions; the '\r' counts, the '\n' does not.
constexpr size_t kMaxChunkLineBytes = 1024;
// Four blank lines may come before a request; the fifth fails it with 400.
constexpr size_t kMaxLeadingBlankLines = 4;

// ASCII only and independent of the locale, so header names compare the same way on every machine.
char Lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (Lower(a[i]) != Lower(b[i])) return false;
    return true;
}

// tchar of RFC 9110: the characters of a method or a header name.
bool TokenChar(unsigned char c) {
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
    switch (c) {
        case '!':
        case '#':
        case '$':
        case '%':
        case '&':
        case '\'':
        case '*':
        case '+':
        case '-':
        case '.':
        case '^':
        case '_':
        case '`':
        case '|':
        case '~':
            return true;
        default:
            return false;
    }
}

// An empty string is no token, which is how a header line starting with its colon is refused.
bool IsToken(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (!TokenChar(static_cast<unsigned char>(c))) return false;
    return true;
}

// A header value: visible characters, blanks and bytes above 0x7F; no control character.
bool GoodValue(std::string_view s) {
    for (char ch : s) {
        // Where char is signed, a byte above 0x7F is negative and would fail the test for control
        // characters; the cast lets it pass.
        auto c = static_cast<unsigned char>(ch);
        if (c == '\t') continue;
        if (c < 0x20 || c == 0x7F) return false;
    }
    return true;
}

std::string_view TrimBlanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// Returns -1 for anything that is no hex digit, so callers test for a negative value before using
// the result.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = Lower(c);
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Whether every '%' of `raw` is followed by two hex digits.
bool EscapesAreWhole(std::string_view raw) {
    for (size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] != '%') continue;
        // Two more characters must exist after the '%': in "%4" i is 0 and i + 2 equals the size
        // 2, so it is refused, while "%41" passes.
        if (i + 2 >= raw.size() || HexValue(raw[i + 1]) < 0 || HexValue(raw[i + 2]) < 0) return false;
        i += 2;
    }
    return true;
}

// Whether a comma-separated header value names `token` (any case).
bool ListHas(std::string_view list, std::string_view token) {
    while (!list.empty()) {
        size_t comma = list.find(',');
        // Without a comma the count is npos and substr takes the whole rest. Items are compared
        // whole after trimming, so "closed" does not match "close".
        std::string_view item = TrimBlanks(list.substr(0, comma));
        if (SameName(item, token)) return true;
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
    }
    return false;
}

const char* Reason(int status) {
    switch (status) {
        case 100:
            return "Continue";
        case 200:
            return "OK";
        case 304:
            return "Not Modified";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 408:
            return "Request Timeout";
        case 409:
            return "Conflict";
        case 413:
            return "Content Too Large";
        case 414:
            return "URI Too Long";
        case 417:
            return "Expectation Failed";
        case 429:
            return "Too Many Requests";
        case 431:
            return "Request Header Fields Too Large";
        case 500:
            return "Internal Server Error";
        case 501:
            return "Not Implemented";
        case 503:
            return "Service Unavailable";
        case 505:
            return "HTTP Version Not Supported";
        default:
            // A status not listed still gets a phrase from its class: 204 reads "OK", 422 "Bad
            // Request", 502 "Internal Server Error".
            return status < 400 ? "OK" : status < 500 ? "Bad Request" : "Internal Server Error";
    }
}

}  // namespace

// Gives the first header of that name, in any case of letters. A missing header and one with an
// empty value both come back empty. The view points into this request and lives no longer than its
// headers stay unchanged.
std::string_view Request::Header(std::string_view name) const {
    for (const auto& [n, v] : headers)
        if (SameName(n, name)) return v;
    return {};
}

// Searches from the end, so of a header sent twice the later value is returned, where Header
// returns the earlier one.
std::string_view Request::LastHeader(std::string_view name) const {
    for (auto it = headers.rbegin(); it != headers.rend(); ++it)
        if (SameName(it->first, name)) return it->second;
    return {};
}

// Compares with case, as HTTP methods are case-sensitive: "get" is not known.
bool KnownMethod(std::string_view method) {
    for (const char* m : kMethods)
        if (method == m) return true;
    return false;
}

// Goes through the whole list before deciding, since an entry for the coding itself outranks "*"
// wherever it stands. With "gzip;q=0, *" gzip is refused but "br" is accepted through the star. An
// empty list accepts nothing, and of repeated entries the last one counts.
bool AcceptsCoding(std::string_view acceptEncoding, std::string_view coding) {
    // The coding's own entry decides (gzip's old name "x-gzip" counts as it), else "*" does.
    bool named = false, wanted = false, star = false;
    std::string_view list = acceptEncoding;
    while (!list.empty()) {
        size_t comma = list.find(',');
        std::string_view item = list.substr(0, comma);
        list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
        size_t semi = item.find(';');
        std::string_view name = TrimBlanks(item.substr(0, semi));
        // "q=0", "q=0.0", "q=0.000" refuse; any other weight takes it.
        bool takes = true;
        if (semi != std::string_view::npos) {
            std::string_view param = TrimBlanks(item.substr(semi + 1));
            if (param.size() >= 2 && Lower(param[0]) == 'q' && param[1] == '=') {
                std::string_view q = param.substr(2);
                // A weight is zero when it has no character besides '0' and '.': "0.5" has a 5 and
                // takes the coding. An empty weight refuses it.
                takes = !q.empty() && q.find_first_not_of("0.") != std::string_view::npos;
            }
        }
        if (SameName(name, coding) || (SameName(coding, "gzip") && SameName(name, "x-gzip"))) {
            named = true;
            wanted = takes;
        } else if (name == "*") {
            star = takes;
        }
    }
    return named ? wanted : star;
}

// Builds the status line and headers up to and including the blank line; the body is not appended.
// Its length comes in as bodyBytes and is written as given.
std::string ResponseHead(const Response& r, size_t bodyBytes, bool keepAlive) {
    std::string head;
    head.reserve(192);
    head += "HTTP/1.1 ";
    head += std::to_string(r.status);
    head += ' ';
    head += Reason(r.status);
    if (!r.contentType.empty()) {
        head += "\r\nContent-Type: ";
        head += r.contentType;
    }
    // A 304 has no body, and says nothing of the length it does not send.
    if (r.status != 304) {
        head += "\r\nContent-Length: ";
        head += std::to_string(bodyBytes);
    }
    if (!r.contentEncoding.empty()) {
        head += "\r\nContent-Encoding: ";
        head += r.contentEncoding;
    }
    for (const auto& [name, value] : r.headers) {
        head += "\r\n";
        head += name;
        head += ": ";
        head += value;
    }
    // HTTP/1.1 connections persist by default, so only closing needs to be said.
    if (!keepAlive) head += "\r\nConnection: close";
    // Each field above starts with its own line break, so this ends the last line and adds the
    // blank one, also when there are no fields at all.
    head += "\r\n\r\n";
    return head;
}

// Must run before the next request on the same parser, because Done and Failed are otherwise
// final. It sets pos_ back to 0, so the next input has to begin at the new request's first byte.
void RequestParser::Reset() {
    phase_ = Phase::RequestLine;
    pos_ = 0;
    headerLines_ = 0;
    leadingBlankLines_ = 0;
    contentLength_ = 0;
    chunkLeft_ = 0;
    expectContinue_ = false;
    failStatus_ = 0;
    request_ = Request();
}

// Makes the failure stick: later calls of Parse return Failed again. The bool helpers call this
// and then return false, and their callers tell failure from missing bytes by phase_.
RequestParser::State RequestParser::Fail(int status) {
    phase_ = Phase::Failed;
    failStatus_ = status;
    return State::Failed;
}

size_t RequestParser::HeldBytes() const {
    const Request& r = request_;
    // Capacities are counted rather than sizes, since a string or vector keeps its whole
    // allocation. The sizeof does not evaluate headers[0], so an empty list is fine.
    size_t held = r.body.capacity() + r.method.capacity() + r.target.capacity() + r.path.capacity() +
                  r.query.capacity() + r.headers.capacity() * sizeof(r.headers[0]);
    for (const auto& [name, value] : r.headers) held += name.capacity() + value.capacity();
    return held;
}

// Takes the next line, without its CRLF, and moves pos_ past it. False means either that the line
// has not ended yet or that Fail was called; phase_ tells which. With "Host: a\r\n" at position 0,
// '\n' is found at 8, the line is the 7 characters before '\r', and pos_ becomes 9. The line is a
// view into the input, good for this call of Parse only.
bool RequestParser::NextLine(std::string_view input, std::string_view& line, size_t limit,
                             int tooLongStatus) {
    size_t end = input.find('\n', pos_);
    if (end == std::string_view::npos) {
        // A line that has not ended is held to the limit too, so a client cannot make the buffer
        // grow by never sending '\n'.
        if (input.size() - pos_ > limit) Fail(tooLongStatus);
        return false;
    }
    if (end - pos_ > limit) {
        Fail(tooLongStatus);
        return false;
    }
    // A bare LF ends no line here.
    if (end == pos_ || input[end - 1] != '\r') {
        Fail(400);
        return false;
    }
    line = input.substr(pos_, end - 1 - pos_);
    pos_ = end + 1;
    return true;
}

bool RequestParser::ParseRequestLine(std::string_view line) {
    size_t sp1 = line.find(' ');
    // Exactly two spaces are required: with no first space sp2 is npos as well, and a third space
    // is refused below.
    size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
    if (sp2 == std::string_view::npos || line.find(' ', sp2 + 1) != std::string_view::npos)
        return Fail(400), false;
    std::string_view method = line.substr(0, sp1);
    std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    std::string_view version = line.substr(sp2 + 1);
    if (!IsToken(method)) return Fail(400), false;
    // The version first: a request of another protocol is not judged by its method.
    if (version.size() != 8 || version.substr(0, 5) != "HTTP/" || version[6] != '.' || version[5] < '0' ||
        version[5] > '9' || version[7] < '0' || version[7] > '9')
        return Fail(400), false;
    // Well-formed versions other than 1.0 and 1.1 get 505, while a malformed one got 400 above.
    if (version[5] != '1' || (version[7] != '0' && version[7] != '1')) return Fail(505), false;
    if (!KnownMethod(method)) return Fail(501), false;
    // Origin form only: "/path?query", visible ASCII.
    if (target.empty() || target[0] != '/') return Fail(400), false;
    for (char ch : target) {
        auto c = static_cast<unsigned char>(ch);
        if (c <= 0x20 || c >= 0x7F) return Fail(400), false;
    }
    size_t q = target.find('?');
    request_.method = std::string(method);
    request_.target = std::string(target);
    // The query is kept as sent and its escapes are not checked here, unlike the path's;
    // PercentDecode reports a broken one.
    request_.query = q == std::string_view::npos ? std::string() : std::string(target.substr(q + 1));
    // The path stays as sent: a route is chosen on its segments, and each is decoded after, so
    // that an escaped slash or letter never reads as another route (as a proxy in front sees it).
    if (!EscapesAreWhole(target.substr(0, q))) return Fail(400), false;
    request_.path = std::string(target.substr(0, q));
    request_.minorVersion = version[7] - '0';
    return true;
}

bool RequestParser::ParseHeader(std::string_view line) {
    // Counts trailers as well, which start again from zero after the header block.
    if (++headerLines_ > limits_.maxHeaders) return Fail(431), false;
    // No folded lines, no blank before the colon, a token for a name.
    size_t colon = line.find(':');
    if (colon == std::string_view::npos || !IsToken(line.substr(0, colon))) return Fail(400), false;
    std::string_view value = TrimBlanks(line.substr(colon + 1));
    if (!GoodValue(value)) return Fail(400), false;
    // Trailers pass the same checks but are dropped, so a field sent after the body can never
    // change the request's headers.
    if (phase_ == Phase::Headers) request_.headers.emplace_back(line.substr(0, colon), value);
    return true;
}

// Runs once, at the blank line that ends the headers, and picks the phase that reads the body. The
// framing must be unambiguous: if a proxy and this parser disagreed on where the body ends, they
// would also disagree on where the next request starts. So a repeated length is refused even when
// both values are equal.
bool RequestParser::FinishHeaders() {
    Request& r = request_;
    // 1. One Host for HTTP/1.1.
    int hosts = 0;
    int lengths = 0, codings = 0;
    std::string_view length, coding;
    for (const auto& [name, value] : r.headers) {
        if (SameName(name, "host")) ++hosts;
        if (SameName(name, "content-length")) ++lengths, length = value;
        if (SameName(name, "transfer-encoding")) ++codings, coding = value;
    }
    if (hosts > 1 || (r.minorVersion == 1 && hosts == 0)) return Fail(400), false;
    // 2. The body's framing: one decimal length, or chunked alone, or none.
    if (lengths > 0 && codings > 0) return Fail(400), false;
    if (lengths > 1) return Fail(400), false;
    if (lengths == 1) {
        // Eighteen digits stay below 10^18 and fit in 64 bits, so the sum below cannot overflow
        // before it is compared with the limit.
        if (length.empty() || length.size() > 18) return Fail(length.empty() ? 400 : 413), false;
        uint64_t n = 0;
        for (char c : length) {
            if (c < '0' || c > '9') return Fail(400), false;
            n = n * 10 + static_cast<uint64_t>(c - '0');
        }
        // Refused on the announced length, before any of the body is waited for.
        if (n > limits_.maxBodyBytes) return Fail(413), false;
        contentLength_ = n;
        phase_ = Phase::Body;
    } else if (codings == 1) {
        if (r.minorVersion == 0) return Fail(400), false;
        // "gzip, chunked" is a coding not supported here, hence 501; "gzip" alone does not mark
        // where the body ends, hence 400.
        if (!SameName(coding, "chunked")) return Fail(ListHas(coding, "chunked") ? 501 : 400), false;
        phase_ = Phase::ChunkSize;
    } else if (codings > 1) {
        return Fail(400), false;
    } else {
        // Without framing headers the body is empty, and the Body phase finishes at once with zero
        // bytes.
        contentLength_ = 0;
        phase_ = Phase::Body;
    }
    // 3. The connection's fate and the interim answer.
    std::string_view connection = r.Header("connection");
    // HTTP/1.1 stays open unless told to close; HTTP/1.0 closes unless asked to stay.
    r.keepAlive = r.minorVersion == 1 ? !ListHas(connection, "close") : ListHas(connection, "keep-alive");
    std::string_view expect = r.Header("expect");
    if (!expect.empty()) {
        if (!SameName(expect, "100-continue")) return Fail(417), false;
        // HTTP/1.0 has no interim answers, so there the expectation is accepted but not acted on.
        expectContinue_ = r.minorVersion == 1;
    }
    return true;
}

// Each call must pass the request from its first byte, including what earlier calls saw, because
// pos_ is an offset into it; the buffer itself may have moved in between. Incomplete asks for more
// bytes. At Done, pos_ is the end of the request, and bytes after it belong to the next one; they
// are left untouched.
RequestParser::State RequestParser::Parse(std::string_view input) {
    std::string_view line;
    for (;;) {
        // The chunked coding's own bytes (size lines, extensions, trailers) count with the
        // header block: a body of one-byte chunks with long extensions would otherwise hold far
        // more than the body's limit. A line still arriving is bounded by its own limit.
        if (phase_ >= Phase::ChunkSize && phase_ <= Phase::Trailers &&
            pos_ - request_.body.size() > limits_.maxHeaderBytes)
            return Fail(431);
        switch (phase_) {
            case Phase::RequestLine:
                if (!NextLine(input, line, limits_.maxLineBytes, 414))
                    return phase_ == Phase::Failed ? State::Failed : State::Incomplete;
                if (line.empty()) {  // blank lines before a request are allowed, a few
                    if (++leadingBlankLines_ > kMaxLeadingBlankLines) return Fail(400);
                    continue;
                }
                if (!ParseRequestLine(line)) return State::Failed;
                phase_ = Phase::Headers;
                break;
            case Phase::Headers:
            case Phase::Trailers: {
                size_t limit = limits_.maxLineBytes;
                if (!NextLine(input, line, limit, 431)) {
                    if (phase_ == Phase::Failed) return State::Failed;
                    // No line end was found after pos_, so the whole input still belongs to the
                    // header block and its size can be compared directly.
                    if (phase_ == Phase::Headers && input.size() > limits_.maxHeaderBytes) return Fail(431);
                    return State::Incomplete;
                }
                // Here pos_ is compared, not the input's size, since body bytes may have arrived
                // together with the headers.
                if (phase_ == Phase::Headers && pos_ > limits_.maxHeaderBytes) return Fail(431);
                if (!line.empty()) {
                    if (!ParseHeader(line)) return State::Failed;
                    break;
                }
                if (phase_ == Phase::Trailers) {
                    phase_ = Phase::Done;
                    break;
                }
                headerLines_ = 0;  // trailers are counted afresh
                if (!FinishHeaders()) return State::Failed;
                break;
            }
            case Phase::Body:
                // The body stays in the input until all of it is there and is then copied in one
                // go.
                if (input.size() - pos_ < contentLength_) return State::Incomplete;
                request_.body.assign(input.substr(pos_, contentLength_));
                pos_ += contentLength_;
                phase_ = Phase::Done;
                break;
            case Phase::ChunkSize: {
                if (!NextLine(input, line, kMaxChunkLineBytes, 400))
                    return phase_ == Phase::Failed ? State::Failed : State::Incomplete;
                // Hex digits, then perhaps extensions, which are ignored.
                size_t digits = 0;
                uint64_t size = 0;
                while (digits < line.size() && HexValue(line[digits]) >= 0) {
                    // At most eight digits, leading zeros included, keep the size within 32 bits,
                    // so the sums with it below cannot overflow. "1a;x=1" reads two digits and
                    // gives 1 * 16 + 10 = 26.
                    if (digits == 8) return Fail(413);
                    size = size * 16 + static_cast<uint64_t>(HexValue(line[digits]));
                    ++digits;
                }
                std::string_view rest = TrimBlanks(line.substr(digits));
                if (digits == 0 || (!rest.empty() && rest[0] != ';') || !GoodValue(rest)) return Fail(400);
                // The total is checked before the chunk's data is awaited, so an oversized chunk
                // is refused from its size line alone.
                if (request_.body.size() + size > limits_.maxBodyBytes) return Fail(413);
                chunkLeft_ = size;
                // The chunk of size zero ends the body; trailers, or just the blank line, follow.
                phase_ = size == 0 ? Phase::Trailers : Phase::ChunkData;
                break;
            }
            case Phase::ChunkData:
                // Waits for the whole chunk and the CRLF behind it, so both bytes tested next are
                // present.
                if (input.size() - pos_ < chunkLeft_ + 2) return State::Incomplete;
                if (input[pos_ + chunkLeft_] != '\r' || input[pos_ + chunkLeft_ + 1] != '\n')
                    return Fail(400);
                request_.body.append(input.substr(pos_, chunkLeft_));
                pos_ += chunkLeft_ + 2;
                phase_ = Phase::ChunkSize;
                break;
            case Phase::Done:
                return State::Done;
            case Phase::Failed:
                return State::Failed;
        }
    }
}

// Decodes once, so "%2541" gives "%41", and '+' stays a plus. Any byte may result, zero included.
// On false, `out` holds what was decoded before the broken escape. `raw` must not point into
// `out`, which is cleared first.
bool PercentDecode(std::string_view raw, std::string& out) {
    out.clear();
    out.reserve(raw.size());
    for (size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] != '%') {
            out += raw[i];
            continue;
        }
        if (i + 2 >= raw.size()) return false;
        int hi = HexValue(raw[i + 1]), lo = HexValue(raw[i + 2]);
        if (hi < 0 || lo < 0) return false;
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    return true;
}

}  // namespace server

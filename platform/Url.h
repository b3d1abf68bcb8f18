#pragma once
// The addresses the client talks to: reading a server address typed by the player, and building the
// request addresses from it. Plain C++, the same in every build, whatever carries the exchanges.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// An absolute http or https address, split into its parts.
struct ServerAddress {
    std::string scheme;            // "http" or "https", in lower case
    std::string host;              // as written; an IPv6 literal keeps its brackets
    std::optional<uint16_t> port;  // none when not written (or written empty: "host:")
    std::string path;              // "" or from the first '/' on
};

// Reads `text` as a server address: http or https (any case), "://", a host, an optional port from
// 0 to 65535, and an optional path. Refused: anything else, white space or control characters
// anywhere, user names, queries and fragments (every request path is appended to the address), bad
// UTF-8, a bad percent escape, and more than kMaxAddressLength bytes.
std::optional<ServerAddress> ParseServerAddress(std::string_view text);

inline constexpr size_t kMaxAddressLength = 2048;

// The address requests are made against: `address` without its trailing slashes.
std::string BaseAddress(std::string_view address);

// The address of `path` (which begins with '/') on the server at `base` (a BaseAddress).
std::string RequestUrl(std::string_view base, std::string_view path);

// `text` as one segment of a request path: everything but the unreserved characters
// (A-Z a-z 0-9 - . _ ~) percent-encoded, and "." and ".." encoded so they never read as a step.
std::string PathSegment(std::string_view text);

}  // namespace platform

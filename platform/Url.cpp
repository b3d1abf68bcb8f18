#include "platform/Url.h"

#include <cassert>

#include "text/Utf8.h"

namespace platform {
namespace {

bool IsAlpha(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}
bool IsHex(char c) {
    return IsDigit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}
char Lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// A decimal number of at most `max`, leading zeros allowed.
bool ReadNumber(std::string_view s, unsigned max, unsigned& value) {
    if (s.empty()) return false;
    value = 0;
    for (char c : s) {
        if (!IsDigit(c)) return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
        if (value > max) return false;
    }
    return true;
}

// Four decimal parts of 0 to 255.
bool IsIpv4(std::string_view s) {
    int parts = 0;
    while (true) {
        const size_t dot = s.find('.');
        unsigned value = 0;
        if (!ReadNumber(s.substr(0, dot), 255, value)) return false;
        ++parts;
        if (dot == std::string_view::npos) break;
        s.remove_prefix(dot + 1);
    }
    return parts == 4;
}

// "[...]" of hexadecimal digits, colons and the dots of an IPv4 tail: at least two colons, at most
// 39 characters of address (a zone is not part of an address a server is reached by).
bool IsIpv6Literal(std::string_view s) {
    if (s.size() < 4 || s.size() > 41 || s.front() != '[' || s.back() != ']') return false;
    int colons = 0;
    for (char c : s.substr(1, s.size() - 2)) {
        if (c == ':')
            ++colons;
        else if (!IsHex(c) && c != '.')
            return false;
    }
    return colons >= 2;
}

// Labels of letters, digits, '-' and '_' (and the bytes of non-ASCII letters) between single dots,
// a trailing dot allowed; a name whose last label is a number must be an IPv4 address.
bool IsHostName(std::string_view s) {
    if (!s.empty() && s.back() == '.') s.remove_suffix(1);
    if (s.empty()) return false;
    std::string_view last;
    size_t start = 0;
    for (size_t i = 0; i <= s.size(); ++i) {
        if (i == s.size() || s[i] == '.') {
            if (i == start) return false;  // an empty label
            last = s.substr(start, i - start);
            start = i + 1;
            continue;
        }
        const char c = s[i];
        if (!IsAlpha(c) && !IsDigit(c) && c != '-' && c != '_' && static_cast<unsigned char>(c) < 0x80)
            return false;
    }
    bool numeric = true;
    for (char c : last) numeric = numeric && IsDigit(c);
    return !numeric || IsIpv4(s);
}

// A path of printable characters other than '\\', with every '%' starting an escape.
bool IsPath(std::string_view s) {
    for (size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c <= 0x20 || c == 0x7F || c == '\\' || c == '?' || c == '#') return false;
        if (c == '%' && (i + 2 >= s.size() || !IsHex(s[i + 1]) || !IsHex(s[i + 2]))) return false;
    }
    return true;
}

}  // namespace

std::optional<ServerAddress> ParseServerAddress(std::string_view text) {
    if (text.empty() || text.size() > kMaxAddressLength || !text::utf8::IsValid(text)) return std::nullopt;

    // The scheme, in any case.
    const size_t colon = text.find("://");
    if (colon == std::string_view::npos) return std::nullopt;
    ServerAddress address;
    for (char c : text.substr(0, colon)) address.scheme.push_back(Lower(c));
    if (address.scheme != "http" && address.scheme != "https") return std::nullopt;
    text.remove_prefix(colon + 3);

    // The authority runs to the path; a query or fragment right after it is refused with the path.
    const size_t pathStart = text.find_first_of("/?#\\");
    std::string_view authority = text.substr(0, pathStart);
    const std::string_view path = pathStart == std::string_view::npos ? "" : text.substr(pathStart);
    if (authority.find('@') != std::string_view::npos || !IsPath(path) ||
        (!path.empty() && path.front() != '/'))
        return std::nullopt;

    // The port, after the host's last colon outside an IPv6 literal's brackets.
    std::string_view host = authority;
    const size_t bracket = authority.rfind(']');
    const size_t portColon = authority.rfind(':');
    if (portColon != std::string_view::npos && (bracket == std::string_view::npos || portColon > bracket)) {
        host = authority.substr(0, portColon);
        const std::string_view port = authority.substr(portColon + 1);
        unsigned value = 0;
        if (!port.empty()) {
            if (!ReadNumber(port, 65535, value)) return std::nullopt;
            address.port = static_cast<uint16_t>(value);
        }
    }
    const bool hostOk = !host.empty() && (host.front() == '[' ? IsIpv6Literal(host) : IsHostName(host));
    if (!hostOk) return std::nullopt;
    address.host = std::string(host);
    address.path = std::string(path);
    return address;
}

std::string BaseAddress(std::string_view address) {
    while (!address.empty() && address.back() == '/') address.remove_suffix(1);
    return std::string(address);
}

std::string RequestUrl(std::string_view base, std::string_view path) {
    assert(!path.empty() && path.front() == '/');
    std::string url;
    url.reserve(base.size() + path.size());
    url.append(base).append(path);
    return url;
}

std::string PathSegment(std::string_view text) {
    static const char* const kHex = "0123456789ABCDEF";
    // "." and ".." would be read as a step within the path, not as a name.
    if (text == ".") return "%2E";
    if (text == "..") return "%2E%2E";
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        const bool unreserved = IsAlpha(static_cast<char>(c)) || IsDigit(static_cast<char>(c)) || c == '-' ||
                                c == '.' || c == '_' || c == '~';
        if (unreserved) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        }
    }
    return out;
}

}  // namespace platform

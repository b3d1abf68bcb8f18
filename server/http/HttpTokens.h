#pragma once
// HTTP's header syntax (RFC 9110) as every header is read here: tokens, names compared in any
// case, the blanks around a value, comma-separated lists and their weights. The request parser
// (Connection, Transfer-Encoding, Expect), the answer's coding (Accept-Encoding) and the static
// files (If-None-Match) read headers through these alone.
#include <string_view>

namespace server {

// ASCII only: header names and the tokens in values are ASCII.
inline char LowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
// Two names or tokens, compared in any case.
bool SameToken(std::string_view a, std::string_view b);
// tchar: the characters of a method, a header name or a token in a value.
bool TokenChar(unsigned char c);
bool IsToken(std::string_view text);
// Without the spaces and tabs around it (optional white space).
std::string_view TrimBlanks(std::string_view text);

// Calls `each` with every item of a comma-separated list, its blanks trimmed (an empty item
// too), until `each` answers true; answers whether it did.
template <class Each>
bool ForEachListItem(std::string_view list, Each&& each) {
    while (!list.empty()) {
        size_t comma = list.find(',');
        if (each(TrimBlanks(list.substr(0, comma)))) return true;
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
    }
    return false;
}

// Whether a comma-separated header value names `token` (any case).
bool ListHas(std::string_view list, std::string_view token);

// Whether an Accept-Encoding value takes `coding`: named with a q above 0 (in any case), or
// not named and "*" is.
bool AcceptsCoding(std::string_view acceptEncoding, std::string_view coding);

}  // namespace server

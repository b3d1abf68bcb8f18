#pragma once
// White space in UTF-8 text, one definition for the whole system: what a blank field is and what is
// trimmed from the ends of what a player typed.
#include <string_view>

namespace text {

// Unicode's space separators (Zs): U+0020, U+00A0, U+1680, U+2000..U+200A, U+202F, U+205F, U+3000.
bool IsSpaceSeparator(char32_t c);

// Unicode's White_Space: the space separators, the ASCII controls U+0009..U+000D, U+0085 and the
// line and paragraph separators U+2028, U+2029. The zero-width characters are not white space.
bool IsWhiteSpace(char32_t c);

// `s` without the characters `drop` holds true for at either end; a bad byte is never dropped.
std::string_view Trim(std::string_view s, bool (*drop)(char32_t) = IsWhiteSpace);

// True when `s` is empty or white space only.
bool IsBlank(std::string_view s);

}  // namespace text

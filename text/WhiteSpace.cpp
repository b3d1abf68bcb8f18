/*
 * Classifies white space by fixed code points and trims UTF-8 in one forward pass, decoding whole
 * characters so that a cut never splits a kept one.
 */
#include "text/WhiteSpace.h"

#include "text/Utf8.h"

namespace text {

bool IsSpaceSeparator(char32_t c) {
    return c == 0x20 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

bool IsWhiteSpace(char32_t c) {
    return IsSpaceSeparator(c) || (c >= 0x09 && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

std::string_view Trim(std::string_view s, bool (*drop)(char32_t)) {
    // `begin` at s.size() means nothing kept so far; no character can start there. For " ab " it
    // becomes 1 and `end` finishes at 3, giving substr(1, 2).
    size_t begin = s.size(), end = 0;
    for (size_t i = 0; i < s.size();) {
        const size_t at = i;
        const char32_t c = utf8::Next(s, i);
        // A bad sequence reads as U+FFFD, which is never dropped.
        if (!drop(c)) {
            if (begin == s.size()) begin = at;
            end = i;
        }
    }
    // With nothing kept, `begin` is still s.size() and `end` 0, so the result is empty.
    return begin >= end ? std::string_view() : s.substr(begin, end - begin);
}

bool IsBlank(std::string_view s) {
    return Trim(s).empty();
}

}  // namespace text

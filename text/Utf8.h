#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// UTF-8 decoding with replacement and encoding, one code point at a time.
namespace text::persian::detail {

inline constexpr char32_t kReplacement = 0xFFFD;

// Decodes the character at p (p < end) and advances p past it. A bad sequence gives U+FFFD and
// advances past its maximal subpart (the longest prefix of a well-formed sequence, at least one byte),
// and sets bad. A line feed is never swallowed into a bad sequence.
inline char32_t Decode(const unsigned char*& p, const unsigned char* end, bool& bad) {
    const unsigned b0 = *p++;
    if (b0 < 0x80) return b0;
    // Two-byte characters (all of Persian) first.
    if (b0 >= 0xC2 && b0 <= 0xDF && p != end && (*p & 0xC0) == 0x80)
        return ((b0 & 0x1F) << 6) | (*p++ & 0x3F);
    int need;
    char32_t cp;
    unsigned lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        cp = b0 & 0x0F;
        if (b0 == 0xE0)
            lo = 0xA0;  // overlong
        else if (b0 == 0xED)
            hi = 0x9F;  // surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        cp = b0 & 0x07;
        if (b0 == 0xF0)
            lo = 0x90;  // overlong
        else if (b0 == 0xF4)
            hi = 0x8F;  // above U+10FFFF
    } else {
        bad = true;
        return kReplacement;
    }
    for (int k = 0; k < need; ++k) {
        if (p == end || *p < lo || *p > hi) {
            bad = true;
            return kReplacement;
        }
        cp = (cp << 6) | (*p++ & 0x3F);
        lo = 0x80;
        hi = 0xBF;
    }
    return cp;
}

inline constexpr std::size_t EncodedLength(char32_t c) {
    return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
}

// Writes c (a scalar value) at out and returns the position after it.
inline char* Encode(char32_t c, char* out) {
    if (c < 0x80) {
        *out++ = static_cast<char>(c);
    } else if (c < 0x800) {
        *out++ = static_cast<char>(0xC0 | (c >> 6));
        *out++ = static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        *out++ = static_cast<char>(0xE0 | (c >> 12));
        *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (c & 0x3F));
    } else {
        *out++ = static_cast<char>(0xF0 | (c >> 18));
        *out++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (c & 0x3F));
    }
    return out;
}

}  // namespace text::persian::detail

// UTF-8 text as the rest of the system reads it, on the one decoder above: a bad sequence reads as
// one U+FFFD for its maximal subpart, so a valid text decodes and encodes back to itself.

namespace text::utf8 {

// Decodes the code point starting at s[i] (i < s.size()) and advances i past it.
inline char32_t Next(std::string_view s, std::size_t& i) {
    auto* begin = reinterpret_cast<const unsigned char*>(s.data());
    const unsigned char* p = begin + i;
    bool bad = false;
    const char32_t c = text::persian::detail::Decode(p, begin + s.size(), bad);
    i = static_cast<std::size_t>(p - begin);
    return c;
}

// Appends c; a surrogate or a value past U+10FFFF is written as U+FFFD.
inline void Append(std::string& out, char32_t c) {
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = text::persian::detail::kReplacement;
    char buffer[4];
    out.append(buffer, text::persian::detail::Encode(c, buffer));
}

inline std::u32string Decode(std::string_view s) {
    std::u32string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) out += Next(s, i);
    return out;
}

inline std::string Encode(std::u32string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char32_t c : s) Append(out, c);
    return out;
}

// True when s is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
inline bool IsValid(std::string_view s) {
    auto* p = reinterpret_cast<const unsigned char*>(s.data());
    auto* end = p + s.size();
    bool bad = false;
    while (p != end && !bad) text::persian::detail::Decode(p, end, bad);
    return !bad;
}

}  // namespace text::utf8

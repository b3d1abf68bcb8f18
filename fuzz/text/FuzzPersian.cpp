// Arbitrary bytes through Shape, LatinDigits and Digits: the output is valid UTF-8 with the same lines,
// each line keeps its number of characters, a line without a letter to shape comes back as read, and
// every line is what the plain reference shaper (tests/text/ShapeReference.h) makes of it.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "tests/text/ShapeReference.h"
#include "text/Persian.h"
#include "text/Utf8.h"

namespace {

#define FUZZ_CHECK(cond)                                                           \
    do {                                                                           \
        if (!(cond)) {                                                             \
            std::fprintf(stderr, "check failed: %s (line %d)\n", #cond, __LINE__); \
            std::abort();                                                          \
        }                                                                          \
    } while (0)

// Strict UTF-8 reading, written apart from the library's decoder: false at the first malformed byte.
bool ReadStrict(std::string_view s, std::u32string& out) {
    out.clear();
    std::size_t i = 0;
    while (i < s.size()) {
        const auto b = static_cast<unsigned char>(s[i]);
        const int len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
        if (len == 0 || i + len > s.size()) return false;
        char32_t c = len == 1 ? b : b & (0x7F >> len);
        for (int k = 1; k < len; ++k) {
            const auto cont = static_cast<unsigned char>(s[i + k]);
            if ((cont & 0xC0) != 0x80) return false;
            c = (c << 6) | (cont & 0x3F);
        }
        const char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
        if (c < least[len] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
        out.push_back(c);
        i += len;
    }
    return true;
}

// The input as the library reads it: each bad sequence one U+FFFD.
std::u32string ReadWithReplacement(std::string_view s) {
    std::u32string out;
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const auto* end = p + s.size();
    while (p < end) {
        bool bad = false;
        out.push_back(text::persian::detail::Decode(p, end, bad));
    }
    return out;
}

std::vector<std::u32string> SplitLines(const std::u32string& text) {
    std::vector<std::u32string> lines(1);
    for (char32_t c : text) {
        if (c == U'\n')
            lines.emplace_back();
        else
            lines.back().push_back(c);
    }
    return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::u32string decoded = ReadWithReplacement(input);
    const std::vector<std::u32string> inLines = SplitLines(decoded);
    std::u32string out;

    // Shape: valid UTF-8, the same lines, the same characters per line; lines without a letter of
    // the table untouched, the others as the reference shapes them.
    const std::string shaped = text::persian::Shape(input);
    FUZZ_CHECK(ReadStrict(shaped, out));
    FUZZ_CHECK(shaped == shape_reference::Shape(input));
    if (input.empty()) {
        FUZZ_CHECK(shaped.empty());
    } else {
        const std::vector<std::u32string> outLines = SplitLines(out);
        FUZZ_CHECK(outLines.size() == inLines.size());
        for (std::size_t i = 0; i < inLines.size(); ++i) {
            FUZZ_CHECK(outLines[i].size() == inLines[i].size());
            bool hasLetter = false;
            for (char32_t c : inLines[i]) hasLetter |= shape_reference::FindLetter(c) != nullptr;
            if (!hasLetter)
                FUZZ_CHECK(outLines[i] == inLines[i]);
            else
                FUZZ_CHECK(outLines[i] == shape_reference::Line(inLines[i]));
        }
    }

    // LatinDigits: valid UTF-8, one character for each read, no Persian or Arabic-Indic digit left.
    FUZZ_CHECK(ReadStrict(text::persian::LatinDigits(input), out));
    FUZZ_CHECK(out.size() == decoded.size());
    for (std::size_t i = 0; i < out.size(); ++i) {
        FUZZ_CHECK(!(out[i] >= 0x06F0 && out[i] <= 0x06F9) && !(out[i] >= 0x0660 && out[i] <= 0x0669));
        if (out[i] != decoded[i]) FUZZ_CHECK(out[i] >= U'0' && out[i] <= U'9');
    }

    // Digits of text: valid UTF-8 with no ASCII digit left.
    FUZZ_CHECK(ReadStrict(text::persian::Digits(input), out));
    FUZZ_CHECK(out.size() == decoded.size());
    for (char32_t c : out) FUZZ_CHECK(!(c >= U'0' && c <= U'9'));
    return 0;
}

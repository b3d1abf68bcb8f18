#pragma once
// A plain reference for Persian shaping, for the tests and the fuzzer to hold Shape against: the
// letters written out again with their joining class and forms, and the line rules applied on code
// points one step after the other, with none of Shape's tables or shortcuts. Only the digits of
// every script come from the library's table of Unicode's category Nd, which is data, not rule.
#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "text/NdTable.h"
#include "text/Utf8.h"

namespace shape_reference {

// One letter: a right-joining letter has its isolated and final forms only (initial 0).
struct Letter {
    char32_t letter, isolated, final, initial, medial;
};

inline constexpr Letter kLetters[] = {
    {0x0627, 0xFE8D, 0xFE8E, 0, 0},            // alef
    {0x0622, 0xFE81, 0xFE82, 0, 0},            // alef with madda above
    {0x0623, 0xFE83, 0xFE84, 0, 0},            // alef with hamza above
    {0x0625, 0xFE87, 0xFE88, 0, 0},            // alef with hamza below
    {0x0628, 0xFE8F, 0xFE90, 0xFE91, 0xFE92},  // beh
    {0x067E, 0xFB56, 0xFB57, 0xFB58, 0xFB59},  // peh
    {0x062A, 0xFE95, 0xFE96, 0xFE97, 0xFE98},  // teh
    {0x062B, 0xFE99, 0xFE9A, 0xFE9B, 0xFE9C},  // theh
    {0x062C, 0xFE9D, 0xFE9E, 0xFE9F, 0xFEA0},  // jeem
    {0x0686, 0xFB7A, 0xFB7B, 0xFB7C, 0xFB7D},  // tcheh
    {0x062D, 0xFEA1, 0xFEA2, 0xFEA3, 0xFEA4},  // hah
    {0x062E, 0xFEA5, 0xFEA6, 0xFEA7, 0xFEA8},  // khah
    {0x062F, 0xFEA9, 0xFEAA, 0, 0},            // dal
    {0x0630, 0xFEAB, 0xFEAC, 0, 0},            // thal
    {0x0631, 0xFEAD, 0xFEAE, 0, 0},            // reh
    {0x0632, 0xFEAF, 0xFEB0, 0, 0},            // zain
    {0x0698, 0xFB8A, 0xFB8B, 0, 0},            // jeh
    {0x0633, 0xFEB1, 0xFEB2, 0xFEB3, 0xFEB4},  // seen
    {0x0634, 0xFEB5, 0xFEB6, 0xFEB7, 0xFEB8},  // sheen
    {0x0635, 0xFEB9, 0xFEBA, 0xFEBB, 0xFEBC},  // sad
    {0x0636, 0xFEBD, 0xFEBE, 0xFEBF, 0xFEC0},  // dad
    {0x0637, 0xFEC1, 0xFEC2, 0xFEC3, 0xFEC4},  // tah
    {0x0638, 0xFEC5, 0xFEC6, 0xFEC7, 0xFEC8},  // zah
    {0x0639, 0xFEC9, 0xFECA, 0xFECB, 0xFECC},  // ain
    {0x063A, 0xFECD, 0xFECE, 0xFECF, 0xFED0},  // ghain
    {0x0641, 0xFED1, 0xFED2, 0xFED3, 0xFED4},  // feh
    {0x0642, 0xFED5, 0xFED6, 0xFED7, 0xFED8},  // qaf
    {0x06A9, 0xFB8E, 0xFB8F, 0xFB90, 0xFB91},  // keheh
    {0x0643, 0xFED9, 0xFEDA, 0xFEDB, 0xFEDC},  // kaf
    {0x06AF, 0xFB92, 0xFB93, 0xFB94, 0xFB95},  // gaf
    {0x0644, 0xFEDD, 0xFEDE, 0xFEDF, 0xFEE0},  // lam
    {0x0645, 0xFEE1, 0xFEE2, 0xFEE3, 0xFEE4},  // meem
    {0x0646, 0xFEE5, 0xFEE6, 0xFEE7, 0xFEE8},  // noon
    {0x0648, 0xFEED, 0xFEEE, 0, 0},            // waw
    {0x0624, 0xFE85, 0xFE86, 0, 0},            // waw with hamza above
    {0x0647, 0xFEE9, 0xFEEA, 0xFEEB, 0xFEEC},  // heh
    {0x0629, 0xFE93, 0xFE94, 0, 0},            // teh marbuta
    {0x06CC, 0xFBFC, 0xFBFD, 0xFBFE, 0xFBFF},  // farsi yeh
    {0x064A, 0xFEF1, 0xFEF2, 0xFEF3, 0xFEF4},  // yeh
    {0x0626, 0xFE89, 0xFE8A, 0xFE8B, 0xFE8C},  // yeh with hamza above
};

inline const Letter* FindLetter(char32_t c) {
    for (const Letter& l : kLetters)
        if (l.letter == c) return &l;
    return nullptr;
}

inline bool JoinsBothWays(const Letter* l) {
    return l && l->initial != 0;
}

inline bool IsLtr(char32_t c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == ':' || c == '.' || c == '/') return true;
    for (const auto& r : text::persian::detail::kNdRanges)
        if (c >= r.first && c <= r.last) return true;
    return false;
}

// One line: no letter leaves it as it is; else each letter takes its form by its neighbours in the
// line as typed, the whole line is reversed, each left-to-right run is reversed back into reading
// order, and the parentheses outside runs swap.
inline std::u32string Line(const std::u32string& line) {
    bool anyLetter = false;
    for (char32_t c : line) anyLetter |= FindLetter(c) != nullptr;
    if (!anyLetter) return line;
    std::u32string buffer = line;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const Letter* letter = FindLetter(line[i]);
        if (!letter) continue;
        const bool joinsPrevious = i > 0 && JoinsBothWays(FindLetter(line[i - 1]));
        const bool joinsNext = JoinsBothWays(letter) && i + 1 < line.size() && FindLetter(line[i + 1]);
        buffer[i] = joinsPrevious && joinsNext ? letter->medial
                    : joinsPrevious            ? letter->final
                    : joinsNext                ? letter->initial
                                               : letter->isolated;
    }
    std::reverse(buffer.begin(), buffer.end());
    for (std::size_t j = 0; j < buffer.size(); ++j) {
        if (IsLtr(buffer[j])) {
            std::size_t n = 0;
            while (j + n + 1 < buffer.size() && IsLtr(buffer[j + n + 1])) ++n;
            std::reverse(buffer.begin() + j, buffer.begin() + j + n + 1);
            j += n;
        } else if (buffer[j] == '(') {
            buffer[j] = ')';
        } else if (buffer[j] == ')') {
            buffer[j] = '(';
        }
    }
    return buffer;
}

// A whole text: cut at each line feed, every line as Line gives it, joined again.
inline std::string Shape(std::string_view text) {
    if (text.empty()) return std::string();
    std::vector<std::u32string> lines(1);
    for (char32_t c : text::utf8::Decode(text)) {
        if (c == '\n')
            lines.emplace_back();
        else
            lines.back().push_back(c);
    }
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) out += '\n';
        out += text::utf8::Encode(Line(lines[i]));
    }
    return out;
}

}  // namespace shape_reference

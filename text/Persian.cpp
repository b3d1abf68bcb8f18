#include "text/Persian.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <vector>

#include "text/Forms.h"
#include "text/NdTable.h"
#include "text/Utf8.h"

namespace text::persian {
namespace detail {
namespace {

constexpr char32_t kPersianZero = 0x06F0;
constexpr char32_t kArabicIndicZero = 0x0660;

// What Shape needs to know of a character is looked up, not computed: one table for ASCII, one for
// the letters that join (all in U+0600..U+06FF), one bit set for the digits of the Basic Multilingual
// Plane.

constexpr bool IsAsciiLtr(char32_t c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == ':' ||
           c == '.' || c == '/';
}

constexpr std::array<bool, 128> kAsciiLtr = [] {
    std::array<bool, 128> table{};
    for (char32_t c = 0; c < 128; ++c) table[c] = IsAsciiLtr(c);
    return table;
}();

// An ASCII character as it is drawn outside a left-to-right run: the parentheses swap so they still
// enclose what they enclosed.
constexpr std::array<char, 128> kAsciiMirror = [] {
    std::array<char, 128> table{};
    for (int c = 0; c < 128; ++c) table[c] = c == '(' ? ')' : c == ')' ? '(' : static_cast<char>(c);
    return table;
}();

// Decimal digits below U+10000, one bit each; the few above are searched in the ranges.
constexpr std::array<std::uint64_t, 0x10000 / 64> kNdBmp = [] {
    std::array<std::uint64_t, 0x10000 / 64> bits{};
    for (const NdRange& r : kNdRanges)
        for (char32_t c = r.first; c <= r.last && c < 0x10000; ++c)
            bits[c / 64] |= std::uint64_t{1} << (c % 64);
    return bits;
}();

bool IsNdBeyondBmp(char32_t c) {
    const auto* it = std::upper_bound(std::begin(kNdRanges), std::end(kNdRanges), c,
                                      [](char32_t value, const NdRange& r) { return value < r.first; });
    return it != std::begin(kNdRanges) && c <= (it - 1)->last;
}

// IsLtr for a character that is not ASCII.
inline bool IsLtrAboveAscii(char32_t c) {
    return c < 0x10000 ? (kNdBmp[c / 64] >> (c % 64)) & 1 : IsNdBeyondBmp(c);
}

// The first two bytes of a letter read as one number, less 0xD800: every letter lies in U+0600..U+06FF,
// whose lead bytes are 0xD8..0xDB, so one comparison sorts out every other character.
constexpr unsigned kLetterBytesFirst = 0xD800;
constexpr unsigned kLetterBytesCount = 0x400;

// A letter in one byte, 0 for any other character (or bytes that are no character): the first of its
// four slots in kEncodedForms (a multiple of 4), a mark so that it is never 0, and whether it joins
// forward.
constexpr std::uint8_t kSlotsMask = 0xFC;
constexpr std::uint8_t kIsLetter = 0x02;
constexpr std::uint8_t kJoinsForward = 0x01;

constexpr std::array<std::uint8_t, kLetterBytesCount> kLetters = [] {
    std::array<std::uint8_t, kLetterBytesCount> table{};
    for (std::size_t row = 0; row < std::size(kForms); ++row) {
        const char32_t c = kForms[row].letter;
        table[((0xC0 | (c >> 6)) << 8 | (0x80 | (c & 0x3F))) - kLetterBytesFirst] = static_cast<std::uint8_t>(
            4 * row | kIsLetter | (kForms[row].count == kDualJoining ? kJoinsForward : 0));
    }
    return table;
}();
static_assert(std::all_of(std::begin(kForms), std::end(kForms),
                          [](const FormsEntry& e) { return e.letter >= 0x0600 && e.letter <= 0x06FF; }));
static_assert(4 * std::size(kForms) <= kSlotsMask + 1);

// The four slots of each letter (isolated, final, initial, medial) already in UTF-8: every form lies in
// U+0800..U+FFFF, so three bytes, kept in the last three of four so that one store writes them (see
// WriteWord). A right-joining letter's initial and medial slots repeat its isolated and final forms,
// so a slot chosen with "joins the next letter" set still gives what the letter's class allows.
constexpr std::array<std::array<char, 4>, 4 * std::size(kForms)> kEncodedForms = [] {
    std::array<std::array<char, 4>, 4 * std::size(kForms)> table{};
    for (std::size_t row = 0; row < std::size(kForms); ++row)
        for (std::size_t slot = 0; slot < 4; ++slot) {
            const char32_t f = kForms[row].forms[slot < kForms[row].count ? slot : slot - 2];
            table[4 * row + slot] = {0, static_cast<char>(0xE0 | (f >> 12)),
                                     static_cast<char>(0x80 | ((f >> 6) & 0x3F)),
                                     static_cast<char>(0x80 | (f & 0x3F))};
        }
    return table;
}();
static_assert(std::all_of(std::begin(kForms), std::end(kForms), [](const FormsEntry& e) {
    return std::all_of(e.forms.begin(), e.forms.begin() + e.count,
                       [](char32_t f) { return f >= 0x800 && f < 0x10000; });
}));

// The kLetters byte of the character at p (before end).
inline std::uint8_t LetterAt(const unsigned char* p, const unsigned char* end) {
    if (end - p < 2) return 0;
    const unsigned bytes = (static_cast<unsigned>(p[0]) << 8 | p[1]) - kLetterBytesFirst;
    return bytes < kLetterBytesCount ? kLetters[bytes] : 0;
}

// Whether c is a letter of the forms table, the kind that makes Shape reorder its line.
inline bool IsLetter(char32_t c) {
    if (c < 0x0600 || c > 0x06FF) return false;
    const unsigned char bytes[] = {static_cast<unsigned char>(0xC0 | (c >> 6)),
                                   static_cast<unsigned char>(0x80 | (c & 0x3F))};
    return LetterAt(bytes, bytes + 2) != 0;
}

// Whether the character at p (before end) belongs to a left-to-right run; if so, moves p past it.
inline bool SkipLtr(const unsigned char*& p, const unsigned char* end) {
    if (*p < 0x80) {
        if (!kAsciiLtr[*p]) return false;
        ++p;
        return true;
    }
    const unsigned char* q = p;
    bool bad = false;
    const char32_t c = Decode(q, end, bad);
    if (bad || !IsLtrAboveAscii(c)) return false;
    p = q;
    return true;
}

constexpr char kReplacementBytes[] = "\xEF\xBF\xBD";

// Writes the letters of a word starting at p (a letter, `letter` its kLetters byte), each in the form
// its neighbours call for, backward before o; moves p and o past them. The word starts after a
// character that is no letter, so its first letter joins nothing before it.
//
// Each form is stored as four bytes, the first of them one byte below the form: that byte is written
// again by the character drawn left of it, or lies outside the line's result. It never lies outside the
// line's space either, since every letter leaves three of the six bytes its two input bytes may take.
inline void WriteWord(const unsigned char*& p, const unsigned char* end, char*& o, std::uint8_t letter) {
    unsigned joinsPrevious = 0;
    while (true) {
        p += 2;
        const std::uint8_t next = LetterAt(p, end);
        o -= 3;
        std::memcpy(o - 1, kEncodedForms[(letter & kSlotsMask) | joinsPrevious | (next & kIsLetter)].data(),
                    4);
        if (!next) return;
        joinsPrevious = letter & kJoinsForward;
        letter = next;
    }
}

// Shapes the line [p, end) and writes it in visual order backward, ending just before o; returns where
// it begins. The line is read once, in typing order: each letter takes the form its neighbours call for
// (the next one is peeked at), and since the first character typed is drawn rightmost, writing from the
// right end gives the reversed line directly. A run of left-to-right characters is copied as it came,
// so it keeps its reading order; all of them are valid and unchanged.
char* ShapeLineBackward(const unsigned char* p, const unsigned char* end, char* o) {
    while (p < end) {
        const unsigned char* start = p;
        if (*p < 0x80) {
            if (!kAsciiLtr[*p]) {
                *--o = kAsciiMirror[*p++];
                continue;
            }
            ++p;
        } else if (const std::uint8_t letter = LetterAt(p, end)) {
            WriteWord(p, end, o, letter);
            continue;
        } else {
            bool bad = false;
            const char32_t c = Decode(p, end, bad);
            if (bad) {
                o -= 3;
                std::memcpy(o, kReplacementBytes, 3);
                continue;
            }
            if (!IsLtrAboveAscii(c)) {
                o -= p - start;
                std::memcpy(o, start, static_cast<std::size_t>(p - start));
                continue;
            }
        }
        // A left-to-right run from start, its first character read.
        while (p < end && SkipLtr(p, end)) {
        }
        o -= p - start;
        std::memcpy(o, start, static_cast<std::size_t>(p - start));
    }
    return o;
}

// Where the first letter of the forms table in [p, end) begins, or end; sets bad when a bad sequence
// comes before it.
const unsigned char* FindLetter(const unsigned char* p, const unsigned char* end, bool& bad) {
    while (p < end) {
        if (*p < 0x80)
            ++p;
        else if (LetterAt(p, end))
            return p;
        else
            Decode(p, end, bad);
    }
    return end;
}

// The line [p, end) with each bad sequence replaced, written forward from o; returns the end.
char* Mend(const unsigned char* p, const unsigned char* end, char* o) {
    while (p < end) {
        bool bad = false;
        o = Encode(Decode(p, end, bad), o);
    }
    return o;
}

// The buffers survive between calls so a label shaped each frame allocates only its result; one
// grown by a huge text is let go again.
struct Scratch {
    std::vector<char> bytes;               // the shaped and mended lines
    std::vector<std::string_view> pieces;  // every line of the result, in order
};

constexpr std::size_t kKeepBytes = 1 << 18;
constexpr std::size_t kKeepLines = 1 << 12;

Scratch& ThreadScratch() {
    thread_local Scratch scratch;
    return scratch;
}

void Release(Scratch& scratch) {
    if (scratch.bytes.size() > kKeepBytes) std::vector<char>().swap(scratch.bytes);
    if (scratch.pieces.capacity() > kKeepLines) std::vector<std::string_view>().swap(scratch.pieces);
}

// Appends each character of the text, decoded with replacement, as convert gives it.
template <typename Convert>
std::string MapCodePoints(std::string_view text, std::size_t reserve, Convert&& convert) {
    std::string out;
    out.reserve(reserve);
    char buffer[4];
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end) {
        bool bad = false;
        const char32_t c = convert(Decode(p, end, bad));
        out.append(buffer, Encode(c, buffer));
    }
    return out;
}

// Whether c belongs to a left-to-right run inside a right-to-left line: a decimal digit of any
// script (general category Nd), an ASCII letter, ':', '.' or '/'.
bool IsLtr(char32_t c) {
    return c < 0x80 ? kAsciiLtr[c] : IsLtrAboveAscii(c);
}

}  // namespace

std::string SignedDigits(long long value) {
    const bool negative = value < 0;
    // Negate in unsigned arithmetic so the smallest value has a magnitude too.
    const unsigned long long magnitude =
        negative ? 0ULL - static_cast<unsigned long long>(value) : static_cast<unsigned long long>(value);
    std::string digits = UnsignedDigits(magnitude);
    if (negative) digits.insert(digits.begin(), '-');
    return digits;
}

std::string UnsignedDigits(unsigned long long value) {
    char ascii[24];
    const auto [end, ec] = std::to_chars(ascii, ascii + sizeof ascii, value);
    assert(ec == std::errc());
    std::string out;
    out.resize(2 * static_cast<std::size_t>(end - ascii));
    char* o = out.data();
    for (const char* p = ascii; p < end; ++p) o = Encode(kPersianZero + (*p - '0'), o);
    return out;
}

}  // namespace detail

std::string Shape(std::string_view text) {
    using namespace detail;
    if (text.empty()) return std::string();
    Scratch& scratch = ThreadScratch();
    // A line's result is at most three bytes for each of its bytes (a bad byte becomes U+FFFD).
    if (scratch.bytes.size() < 3 * text.size()) scratch.bytes.resize(3 * text.size());
    scratch.pieces.clear();
    char* free = scratch.bytes.data();

    // Each line becomes a piece: the input itself when it has nothing to shape or mend, else its
    // shaped (or mended) form in the scratch buffer.
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    std::size_t size = 0;
    bool changed = false;
    while (true) {
        const auto* lineEnd =
            static_cast<const unsigned char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
        if (!lineEnd) lineEnd = end;
        bool bad = false;
        std::string_view piece(reinterpret_cast<const char*>(p), static_cast<std::size_t>(lineEnd - p));
        if (FindLetter(p, lineEnd, bad) != lineEnd) {
            char* regionEnd = free + 3 * piece.size();
            char* start = ShapeLineBackward(p, lineEnd, regionEnd);
            piece = std::string_view(start, static_cast<std::size_t>(regionEnd - start));
            free = regionEnd;
            changed = true;
        } else if (bad) {
            char* stop = Mend(p, lineEnd, free);
            piece = std::string_view(free, static_cast<std::size_t>(stop - free));
            free = stop;
            changed = true;
        }
        scratch.pieces.push_back(piece);
        size += piece.size();
        if (lineEnd == end) break;
        p = lineEnd + 1;
    }

    std::string out;
    if (!changed) {
        out = text;
    } else {
        out.resize(size + scratch.pieces.size() - 1);
        char* o = out.data();
        for (std::size_t i = 0; i < scratch.pieces.size(); ++i) {
            if (i > 0) *o++ = '\n';
            std::memcpy(o, scratch.pieces[i].data(), scratch.pieces[i].size());
            o += scratch.pieces[i].size();
        }
    }
    Release(scratch);
    return out;
}

LineOrder VisualOrder(std::u32string_view line) {
    using namespace detail;
    const std::size_t n = line.size();
    LineOrder order;
    order.place.resize(n);
    order.leftToRight.assign(n, true);
    for (std::size_t i = 0; i < n; ++i) order.place[i] = i;
    // The order ShapeLineBackward writes: a line without a letter stays as it is; else the first
    // character typed stands rightmost, and a left-to-right run keeps its order inside the line.
    if (std::none_of(line.begin(), line.end(), IsLetter)) return order;
    std::size_t x = 0;
    for (std::size_t i = n; i-- > 0;) {
        std::size_t j = i;
        if (IsLtr(line[i])) {
            while (j > 0 && IsLtr(line[j - 1])) --j;
        } else {
            order.leftToRight[i] = false;
        }
        for (std::size_t k = j; k <= i; ++k) order.place[k] = x++;
        i = j;
    }
    return order;
}

std::string Digits(std::string_view text) {
    return detail::MapCodePoints(text, text.size() * 2, [](char32_t c) -> char32_t {
        return c >= '0' && c <= '9' ? detail::kPersianZero + (c - '0') : c;
    });
}

std::string LatinDigits(std::string_view text) {
    return detail::MapCodePoints(text, text.size(), [](char32_t c) -> char32_t {
        if (c - detail::kPersianZero < 10) return U'0' + (c - detail::kPersianZero);
        if (c - detail::kArabicIndicZero < 10) return U'0' + (c - detail::kArabicIndicZero);
        return c;
    });
}

}  // namespace text::persian

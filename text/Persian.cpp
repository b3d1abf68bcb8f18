#include "text/Persian.h"

#include <algorithm>
#include <cassert>
#include <charconv>
#include <cstring>
#include <vector>

#include "text/Forms.h"
#include "text/NdTable.h"
#include "text/PersianDetail.h"
#include "text/Utf8.h"

namespace Persian {
namespace detail {
namespace {

constexpr char32_t kPersianZero = 0x06F0;
constexpr char32_t kArabicIndicZero = 0x0660;

constexpr bool IsAsciiLtr(char32_t c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == ':' ||
           c == '.' || c == '/';
}

constexpr std::array<bool, 128> kAsciiLtr = [] {
    std::array<bool, 128> table{};
    for (char32_t c = 0; c < 128; ++c) table[c] = IsAsciiLtr(c);
    return table;
}();

// Presentation forms are most of a shaped line; no decimal digit lives among them.
constexpr char32_t kPresentationFirst = 0xFB50;
constexpr char32_t kPresentationLast = 0xFEFF;

char32_t Mirror(char32_t c) {
    return c == '(' ? U')' : c == ')' ? U'(' : c;
}

// Replaces each letter of the line by the form its neighbours call for. The joining tests read the
// letters as typed, so a form already written never affects the next decision.
void ChooseForms(char32_t* line, std::size_t n) {
    bool previousJoins = false;  // the letter before is dual-joining and so connects forward
    const FormsEntry* next = n > 0 ? FindForms(line[0]) : nullptr;
    for (std::size_t i = 0; i < n; ++i) {
        const FormsEntry* entry = next;
        next = i + 1 < n ? FindForms(line[i + 1]) : nullptr;
        if (!entry) {
            previousJoins = false;
            continue;
        }
        const bool dual = entry->count == kDualJoining;
        const std::size_t index = (previousJoins ? 1 : 0) + (dual && next ? 2 : 0);
        previousJoins = dual;
        line[i] = entry->forms[index];
    }
}

// Emits a shaped line in visual order: the whole line reversed, except that each maximal run of
// left-to-right characters keeps its reading order, and the two parentheses swap so they still
// enclose what they enclosed. Walking the logical line from its end gives the reversed order directly.
template <typename Emit>
void EmitVisual(const char32_t* line, std::size_t n, Emit&& emit) {
    std::size_t k = n;
    while (k > 0) {
        --k;
        if (!IsLtr(line[k])) {
            emit(Mirror(line[k]));
            continue;
        }
        std::size_t start = k;
        while (start > 0 && IsLtr(line[start - 1])) --start;
        for (std::size_t i = start; i <= k; ++i) emit(line[i]);
        k = start;
    }
}

// A line as decoded: its code points, its bytes in the input, and what it needs.
struct LineSpan {
    std::size_t cpBegin, cpEnd;
    std::size_t byteBegin, byteEnd;
    bool hasLetter;  // holds a key of the forms table, so it is shaped and reordered
    bool bad;        // held invalid UTF-8, so it cannot be copied as it came
};

struct Scratch {
    std::vector<char32_t> cps;
    std::vector<LineSpan> lines;
};

// The buffers survive between calls so a label shaped each frame allocates only its result; one
// grown by a huge text is let go again.
constexpr std::size_t kKeepCodePoints = 1 << 16;
constexpr std::size_t kKeepLines = 1 << 12;

Scratch& ThreadScratch() {
    thread_local Scratch scratch;
    return scratch;
}

void Release(Scratch& scratch) {
    if (scratch.cps.capacity() > kKeepCodePoints) std::vector<char32_t>().swap(scratch.cps);
    if (scratch.lines.capacity() > kKeepLines) std::vector<LineSpan>().swap(scratch.lines);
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

}  // namespace

// ASCII, Arabic-Indic and Persian digits are answered before the search.
static_assert(kNdRanges[0].first == '0' && kNdRanges[1].first == kArabicIndicZero &&
              kNdRanges[2].first == kPersianZero);

bool IsLtr(char32_t c) {
    if (c < 0x80) return kAsciiLtr[c];
    if (c - kPersianZero < 10 || c - kArabicIndicZero < 10) return true;
    if (c < kNdRanges[3].first || (c >= kPresentationFirst && c <= kPresentationLast)) return false;
    const auto* it = std::upper_bound(std::begin(kNdRanges), std::end(kNdRanges), c,
                                      [](char32_t value, const NdRange& r) { return value < r.first; });
    return it != std::begin(kNdRanges) && c <= (it - 1)->last;
}

std::u32string Line(std::u32string_view line) {
    if (std::none_of(line.begin(), line.end(), IsFormsKey)) return std::u32string(line);
    std::u32string shaped(line);
    ChooseForms(shaped.data(), shaped.size());
    std::u32string out;
    out.reserve(shaped.size());
    EmitVisual(shaped.data(), shaped.size(), [&](char32_t c) { out.push_back(c); });
    return out;
}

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
    if (scratch.cps.size() < text.size()) scratch.cps.resize(text.size());
    scratch.lines.clear();
    char32_t* cps = scratch.cps.data();

    // 1. Decode the text into code points, line by line, and size the result exactly: every letter
    //    of the table grows from two bytes to the three of its presentation form, and every bad
    //    sequence becomes the three bytes of U+FFFD.
    const auto* begin = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = begin + text.size();
    const auto* p = begin;
    std::size_t n = 0;
    std::size_t outBytes = text.size();
    bool anyLetter = false, anyBad = false;
    LineSpan line{0, 0, 0, 0, false, false};
    while (true) {
        while (p < end && *p < 0x80 && *p != '\n') cps[n++] = *p++;
        if (p == end || *p == '\n') {
            line.cpEnd = n;
            line.byteEnd = static_cast<std::size_t>(p - begin);
            scratch.lines.push_back(line);
            anyLetter |= line.hasLetter;
            anyBad |= line.bad;
            if (p == end) break;
            ++p;
            line = LineSpan{n, n, static_cast<std::size_t>(p - begin), 0, false, false};
            continue;
        }
        const auto* at = p;
        bool bad = false;
        const char32_t c = Decode(p, end, bad);
        cps[n++] = c;
        if (bad) {
            line.bad = true;
            outBytes += EncodedLength(kReplacement) - static_cast<std::size_t>(p - at);
        } else if (IsFormsKey(c)) {
            line.hasLetter = true;
            ++outBytes;
        }
    }

    // 2. A text with nothing to shape or mend comes back as it is.
    if (!anyLetter && !anyBad) {
        Release(scratch);
        return std::string(text);
    }

    // 3. Shape and order each line with a letter, copy the others, and join them with line feeds.
    std::string out;
    out.resize(outBytes);
    char* o = out.data();
    bool first = true;
    for (const LineSpan& l : scratch.lines) {
        if (!first) *o++ = '\n';
        first = false;
        char32_t* lineCps = cps + l.cpBegin;
        const std::size_t count = l.cpEnd - l.cpBegin;
        if (l.hasLetter) {
            ChooseForms(lineCps, count);
            EmitVisual(lineCps, count, [&o](char32_t c) { o = Encode(c, o); });
        } else if (!l.bad) {
            std::memcpy(o, text.data() + l.byteBegin, l.byteEnd - l.byteBegin);
            o += l.byteEnd - l.byteBegin;
        } else {
            for (std::size_t i = 0; i < count; ++i) o = Encode(lineCps[i], o);
        }
    }
    assert(o == out.data() + out.size());
    Release(scratch);
    return out;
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

}  // namespace Persian

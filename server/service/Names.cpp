#include "server/service/Names.h"

#include "server/service/Refusals.h"
#include "text/Utf8.h"
#include "text/Visible.h"
#include "text/WhiteSpace.h"

namespace server {
namespace {

// The blanks trimmed from a name: the space separators, the tab and the byte order mark. Line breaks
// and other controls are refused, not trimmed.
bool IsNameBlank(char32_t c) {
    return text::IsSpaceSeparator(c) || c == U'\t' || c == 0xFEFF;
}

// Control characters, line breaks and the direction overrides that would let a name
// rearrange the text drawn around it.
bool IsRefused(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029 ||
           (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || (c >= 0xFFF9 && c <= 0xFFFB);
}

// More marks than this on one character stack into a blot that can hide what is under it.
constexpr int kMaxMarks = 3;

// Whether cps[i], when it draws nothing (a default ignorable), is one that a name may hold without
// looking like another name: a ZWNJ or ZWJ with a visible character on each side (the marks on
// the one before aside), as in Persian words and emoji sequences, or one variation selector right
// after a pictograph. Every other one (ZWSP, the bidi marks, tags, fillers, runs of joiners) lets
// two names that look the same be different names. Visible characters pass.
bool PassesUnseen(const std::u32string& cps, size_t i) {
    const char32_t c = cps[i];
    if (!text::IsDefaultIgnorable(c)) return true;
    if (c == 0x200C || c == 0x200D) {
        size_t base = i;
        while (base > 0 && text::IsMark(cps[base - 1])) --base;
        return base > 0 && text::IsVisible(cps[base - 1]) && i + 1 < cps.size() &&
               text::IsVisible(cps[i + 1]);
    }
    if (text::IsVariationSelector(c)) {
        // The bases of keycaps (1️⃣) are digits, # and *, not pictographs.
        const char32_t before = i > 0 ? cps[i - 1] : 0;
        bool keycap = (before >= U'0' && before <= U'9') || before == U'#' || before == U'*';
        return i > 0 && (text::IsPictographic(before) || keycap);
    }
    return false;
}

}  // namespace

Result<std::string> CleanDisplayName(std::string_view raw) {
    if (raw.size() > 400) return Fail(Refusal::NameTooLong);
    if (!text::utf8::IsValid(raw)) return Fail(Refusal::NameBadCharacters);
    const std::string_view name = text::Trim(raw, IsNameBlank);
    if (name.empty()) return Fail(Refusal::NameBlank);
    const std::u32string cps = text::utf8::Decode(name);
    if (cps.size() > static_cast<size_t>(kMaxNameChars)) return Fail(Refusal::NameTooLong);
    bool visible = false;
    int marks = 0;  // on the character before
    for (size_t i = 0; i < cps.size(); ++i) {
        const char32_t c = cps[i];
        if (IsRefused(c)) return Fail(Refusal::NameBadCharacters);
        visible |= text::IsVisible(c);
        if (!PassesUnseen(cps, i)) return Fail(Refusal::NameUnseenCharacters);
        marks = text::IsMark(c) ? marks + 1 : 0;
        if (marks > kMaxMarks) return Fail(Refusal::NameTooManyMarks);
    }
    // A name of only zero-width, filler or combining characters would show as nothing.
    if (!visible) return Fail(Refusal::NameNothingVisible);
    return std::string(name);
}

bool IsRoomIdText(std::string_view text) {
    if (text.empty() || text.size() > 16) return false;
    for (char c : text) {
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (!ok) return false;
    }
    return true;
}

std::string UpperAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

}  // namespace server

#include "server/Text.h"

#include <vector>

#include "text/Persian.h"
#include "text/Utf8.h"

namespace server {
namespace {

// Decodes UTF-8 strictly; false on any malformed, overlong or surrogate sequence.
bool Decode(std::string_view text, std::vector<char32_t>& out) {
    auto* p = reinterpret_cast<const unsigned char*>(text.data());
    auto* end = p + text.size();
    bool bad = false;
    while (p < end && !bad) out.push_back(Persian::detail::Decode(p, end, bad));
    return !bad;
}

bool IsBlank(char32_t c) {
    return c == U' ' || c == U'\t' || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
           c == 0x202F || c == 0x205F || c == 0x3000 || c == 0xFEFF;
}

// Control characters, line breaks and the direction overrides that would let a name
// rearrange the text drawn around it.
bool IsRefused(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029 ||
           (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || (c >= 0xFFF9 && c <= 0xFFFB);
}

}  // namespace

Result<std::string> CleanDisplayName(std::string_view raw) {
    std::vector<char32_t> cps;
    if (raw.size() > 400 || !Decode(raw, cps)) {
        if (raw.size() > 400) return Fail(400, "نام نمایشی حداکثر ۲۰ نویسه است.");
        return Fail(400, "نام نمایشی نویسه\u200cهای نامعتبر دارد.");
    }
    // 1. Trim the blanks at both ends, keeping the byte range of what stays.
    size_t first = 0, last = cps.size();
    while (first < last && IsBlank(cps[first])) ++first;
    while (last > first && IsBlank(cps[last - 1])) --last;
    if (first == last) return Fail(400, "نام نمایشی نمی\u200cتواند خالی باشد.");
    // 2. Length and characters of what stays.
    if (last - first > static_cast<size_t>(kMaxNameChars))
        return Fail(400, "نام نمایشی حداکثر ۲۰ نویسه است.");
    for (size_t i = first; i < last; ++i)
        if (IsRefused(cps[i])) return Fail(400, "نام نمایشی نویسه\u200cهای نامعتبر دارد.");
    // 3. Re-encode the kept code points.
    std::string out;
    char buffer[4];
    for (size_t i = first; i < last; ++i) out.append(buffer, Persian::detail::Encode(cps[i], buffer));
    return out;
}

std::string PersianDigits(int64_t value) {
    return Persian::Digits(value);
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

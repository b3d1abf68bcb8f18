#include "Text.h"

#include <vector>

namespace server {
namespace {

// Decodes UTF-8 strictly; false on any malformed, overlong or surrogate sequence.
bool Decode(std::string_view text, std::vector<char32_t>& out) {
    size_t i = 0;
    while (i < text.size()) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        char32_t cp = 0;
        int extra = 0;
        if (c < 0x80) {
            cp = c;
        } else if (c >= 0xC2 && c <= 0xDF) {
            cp = c & 0x1F;
            extra = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            cp = c & 0x0F;
            extra = 2;
        } else if (c >= 0xF0 && c <= 0xF4) {
            cp = c & 0x07;
            extra = 3;
        } else {
            return false;
        }
        for (int k = 1; k <= extra; ++k) {
            if (i + k >= text.size()) return false;
            unsigned char d = static_cast<unsigned char>(text[i + k]);
            if ((d & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (d & 0x3F);
        }
        if ((extra == 2 && cp < 0x800) || (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF))) return false;
        if (cp >= 0xD800 && cp <= 0xDFFF) return false;
        out.push_back(cp);
        i += static_cast<size_t>(extra) + 1;
    }
    return true;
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
    for (size_t i = first; i < last; ++i) {
        char32_t c = cps[i];
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::string PersianDigits(int64_t value) {
    static const char* digits[] = {"۰", "۱", "۲", "۳", "۴", "۵", "۶", "۷", "۸", "۹"};
    std::string ascii = std::to_string(value);
    std::string out;
    for (char c : ascii) {
        if (c >= '0' && c <= '9')
            out += digits[c - '0'];
        else
            out += c;
    }
    return out;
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

#include "server/service/Names.h"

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

}  // namespace

Result<std::string> CleanDisplayName(std::string_view raw) {
    if (raw.size() > 400) return Fail(400, "نام نمایشی حداکثر ۲۰ نویسه است.");
    if (!text::utf8::IsValid(raw)) return Fail(400, "نام نمایشی نویسه\u200cهای نامعتبر دارد.");
    const std::string_view name = text::Trim(raw, IsNameBlank);
    if (name.empty()) return Fail(400, "نام نمایشی نمی\u200cتواند خالی باشد.");
    const std::u32string cps = text::utf8::Decode(name);
    if (cps.size() > static_cast<size_t>(kMaxNameChars)) return Fail(400, "نام نمایشی حداکثر ۲۰ نویسه است.");
    bool visible = false;
    for (char32_t c : cps) {
        if (IsRefused(c)) return Fail(400, "نام نمایشی نویسه\u200cهای نامعتبر دارد.");
        visible |= text::IsVisible(c);
    }
    // A name of only zero-width, filler or combining characters would show as nothing.
    if (!visible) return Fail(400, "نام نمایشی باید دست\u200cکم یک حرف، رقم یا نشانه داشته باشد.");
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

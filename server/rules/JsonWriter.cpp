/*
 * Appends a text to a buffer as a quoted JSON string that is valid UTF-8 whatever bytes come in.
 * AppendQuoted copies the longest stretch needing no change in one go, then handles the single
 * byte that stopped it, by escape or replacement, and starts the next stretch. Utf8Length decides
 * which multi-byte sequences may pass, and its 0 result is what sends a byte to replacement.
 */
#include "server/rules/JsonWriter.h"

namespace rules {

namespace {

// The length of the valid UTF-8 sequence at `p` (RFC 3629: no overlong forms, no surrogates,
// nothing above U+10FFFF), or 0 when there is none.
size_t Utf8Length(const unsigned char* p, const unsigned char* end) {
    auto cont = [&](size_t i, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
        return p + i < end && p[i] >= lo && p[i] <= hi;
    };
    // Read without a bounds check, so the caller must ensure p < end; the bytes after it are
    // checked by cont.
    unsigned char c = p[0];
    if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
    // The narrowed second byte does the exclusions: below A0 after E0 is overlong, and above 9F
    // after ED is a surrogate.
    if (c == 0xE0) return cont(1, 0xA0) && cont(2) ? 3 : 0;
    if (c == 0xED) return cont(1, 0x80, 0x9F) && cont(2) ? 3 : 0;
    if (c >= 0xE1 && c <= 0xEF) return cont(1) && cont(2) ? 3 : 0;
    if (c == 0xF0) return cont(1, 0x90) && cont(2) && cont(3) ? 4 : 0;
    if (c >= 0xF1 && c <= 0xF3) return cont(1) && cont(2) && cont(3) ? 4 : 0;
    if (c == 0xF4) return cont(1, 0x80, 0x8F) && cont(2) && cont(3) ? 4 : 0;
    return 0;
}

}  // namespace

void AppendQuoted(std::string_view text, std::string& out) {
    static const char kHex[] = "0123456789abcdef";
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    out += '"';
    while (p < end) {
        // The run that goes out as it is: plain ASCII and whole UTF-8 sequences (Persian text
        // is nearly all two-byte letters).
        const unsigned char* run = p;
        while (p < end) {
            unsigned char c = *p;
            if (c < 0x80) {
                if (c < 0x20 || c == '"' || c == '\\') break;
                ++p;
            } else if (c >= 0xC2 && c <= 0xDF && p + 1 < end && (p[1] & 0xC0) == 0x80) {
                p += 2;
            } else if (size_t n = Utf8Length(p, end); n > 0) {
                p += n;
            } else {
                break;
            }
        }
        out.append(reinterpret_cast<const char*>(run), static_cast<size_t>(p - run));
        if (p == end) break;
        unsigned char c = *p;
        // One replacement character per bad byte: a text cut off after E2 82 yields two.
        if (c >= 0x80) {  // not UTF-8
            out += "\xEF\xBF\xBD";
            ++p;
            continue;
        }
        ++p;
        out += '\\';
        switch (c) {
            case '"':
            case '\\':
                out += static_cast<char>(c);
                break;
            case '\b':
                out += 'b';
                break;
            case '\f':
                out += 'f';
                break;
            case '\n':
                out += 'n';
                break;
            case '\r':
                out += 'r';
                break;
            case '\t':
                out += 't';
                break;
            default:
                out += "u00";
                out += kHex[c >> 4];
                out += kHex[c & 15];
        }
    }
    out += '"';
}

}  // namespace rules

/*
 * Writes text as a quoted JSON string by copying the longest stretch that needs no change, dealing
 * with the one character or bad sequence that stopped it, and repeating to the end. The same scan
 * decides whether a text passes whole, so that check and the writing agree. Output is appended, so
 * what the string already holds stays.
 */
#include "text/JsonWriter.h"

#include "text/Utf8.h"

namespace text {

namespace {

// The end of the run from `p` that a JSON string carries as it is: plain ASCII and whole UTF-8
// sequences (Persian text is nearly all two-byte letters).
const unsigned char* PlainRun(const unsigned char* p, const unsigned char* end) {
    while (p < end) {
        unsigned char c = *p;
        if (c < 0x80) {
            if (c < 0x20 || c == '"' || c == '\\') break;
            ++p;
        } else if (c >= 0xC2 && c <= 0xDF && p + 1 < end && (p[1] & 0xC0) == 0x80) {
            p += 2;
        } else {
            // Decoded through a copy, so on a bad sequence p still points at its first byte, where
            // AppendQuoted decodes it again to step past it.
            const unsigned char* next = p;
            bool bad = false;
            text::persian::detail::Decode(next, end, bad);
            if (bad) break;
            p = next;
        }
    }
    return p;
}

}  // namespace

bool PassesQuoted(std::string_view text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    // Empty text passes too: the run ends where it began.
    return PlainRun(p, p + text.size()) == p + text.size();
}

void AppendQuoted(std::string_view text, std::string& out) {
    static const char kHex[] = "0123456789abcdef";
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    out += '"';
    while (p < end) {
        const unsigned char* run = p;
        p = PlainRun(p, end);
        out.append(reinterpret_cast<const char*>(run), static_cast<size_t>(p - run));
        if (p == end) break;
        unsigned char c = *p;
        if (c >= 0x80) {  // not UTF-8: one U+FFFD for the bad sequence
            bool bad = false;
            text::persian::detail::Decode(p, end, bad);
            out += "\xEF\xBF\xBD";
            continue;
        }
        // Only a quote, a backslash or a byte below 0x20 gets here, and each escape starts with a
        // backslash.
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

}  // namespace text

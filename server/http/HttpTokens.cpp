/*
 * Compares, checks and trims pieces of header text without copying any of it; a trimmed view still
 * points into the caller's buffer, which must outlive it. ListHas and AcceptsCoding both walk a
 * value through ForEachListItem, whose callback ends the walk by answering true. No state is kept
 * between calls.
 */
#include "server/http/HttpTokens.h"

namespace server {

bool SameToken(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
    return true;
}

bool TokenChar(unsigned char c) {
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
    switch (c) {
        case '!':
        case '#':
        case '$':
        case '%':
        case '&':
        case '\'':
        case '*':
        case '+':
        case '-':
        case '.':
        case '^':
        case '_':
        case '`':
        case '|':
        case '~':
            return true;
        default:
            return false;
    }
}

bool IsToken(std::string_view text) {
    // The loop below would accept an empty text, as it finds no bad character.
    if (text.empty()) return false;
    for (char c : text)
        if (!TokenChar(static_cast<unsigned char>(c))) return false;
    return true;
}

std::string_view TrimBlanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

bool ListHas(std::string_view list, std::string_view token) {
    return ForEachListItem(list, [&](std::string_view item) { return SameToken(item, token); });
}

bool AcceptsCoding(std::string_view acceptEncoding, std::string_view coding) {
    // The coding's own entry decides (gzip's old name "x-gzip" counts as it), else "*" does.
    bool named = false, wanted = false, star = false;
    ForEachListItem(acceptEncoding, [&](std::string_view item) {
        size_t semi = item.find(';');
        std::string_view name = TrimBlanks(item.substr(0, semi));
        // "q=0", "q=0.0", "q=0.000" refuse; any other weight takes it.
        bool takes = true;
        if (semi != std::string_view::npos) {
            std::string_view param = TrimBlanks(item.substr(semi + 1));
            if (param.size() >= 2 && LowerAscii(param[0]) == 'q' && param[1] == '=') {
                std::string_view q = param.substr(2);
                // Looks for a character other than '0' and '.': "0.5" has its 5, "0.000" has none.
                // An empty weight refuses too.
                takes = !q.empty() && q.find_first_not_of("0.") != std::string_view::npos;
            }
        }
        if (SameToken(name, coding) || (SameToken(coding, "gzip") && SameToken(name, "x-gzip"))) {
            named = true;
            wanted = takes;
        } else if (name == "*") {
            star = takes;
        }
        // Never ends the walk early: the coding's own entry may come after "*", and of repeated
        // entries the last one counts.
        return false;
    });
    // With "gzip;q=0, *", gzip is named and refused although star is set, while br falls to star
    // and is taken.
    return named ? wanted : star;
}

}  // namespace server

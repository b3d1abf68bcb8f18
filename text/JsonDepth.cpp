/*
 * Scans the bytes once, counting open brackets while two flags keep track of strings, and stops at
 * the first bracket past the limit.
 */
#include "text/JsonDepth.h"

namespace text {

bool JsonTooDeep(std::string_view json, int maxDepth) {
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (char c : json) {
        if (inString) {
            // In "a\"[" the escaped quote does not end the string, so the bracket stays uncounted.
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
            continue;
        }
        switch (c) {
            case '"':
                inString = true;
                break;
            case '[':
            case '{':
                if (++depth > maxDepth) return true;
                break;
            case ']':
            case '}':
                // Held at zero so stray closers cannot offset later openers: ]][[ still reaches
                // depth 2.
                if (depth > 0) --depth;
                break;
            default:
                break;
        }
    }
    return false;
}

}  // namespace text

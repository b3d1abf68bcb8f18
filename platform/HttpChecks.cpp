/*
 * Accepts a request only if its method is all capital letters and no header can break out of its
 * line.
 */
#include <algorithm>

#include "platform/Http.h"

namespace platform {
namespace {

bool SafeHeaderText(const std::string& s) {
    // The length 3 keeps the NUL in the set; a plain literal would end before it.
    return s.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos;
}

bool ValidMethod(const std::string& m) {
    if (m.empty()) return false;
    return std::all_of(m.begin(), m.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}

}  // namespace

bool IsSendable(const HttpRequest& request) {
    if (!ValidMethod(request.method)) return false;
    for (auto& [k, v] : request.headers)
        if (k.empty() || !SafeHeaderText(k) || !SafeHeaderText(v) || k.find(':') != std::string::npos)
            return false;
    return true;
}

}  // namespace platform

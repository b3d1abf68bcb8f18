#include "text/IsoTime.h"

#include <cstdio>

namespace text {

std::string IsoTime(int64_t ms) {
    // Civil date from days since 1970-01-01 (proleptic Gregorian), floor division for times before it.
    int64_t days = ms / 86400000;
    int64_t rest = ms % 86400000;
    if (rest < 0) {
        rest += 86400000;
        --days;
    }
    int64_t z = days + 719468;
    int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    int64_t doe = z - era * 146097;
    int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t y = yoe + era * 400;
    int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    int64_t mp = (5 * doy + 2) / 153;
    int64_t d = doy - (153 * mp + 2) / 5 + 1;
    int64_t m = mp < 10 ? mp + 3 : mp - 9;
    if (m <= 2) ++y;
    const int64_t fields[] = {y, m, d, rest / 3600000, rest / 60000 % 60, rest / 1000 % 60, rest % 1000};
    if (y >= 0 && y <= 9999) {
        // The common case by hand: this text goes into every answer the server sends.
        std::string out = "0000-00-00T00:00:00.000Z";
        static constexpr int kEnd[] = {4, 7, 10, 13, 16, 19, 23};  // where each field's digits end
        for (int f = 0; f < 7; ++f)
            for (int64_t v = fields[f], at = kEnd[f] - 1; v > 0; v /= 10, --at)
                out[static_cast<size_t>(at)] = static_cast<char>('0' + v % 10);
        return out;
    }
    char buf[96];
    std::snprintf(buf, sizeof buf, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lld.%03lldZ",
                  static_cast<long long>(y), static_cast<long long>(m), static_cast<long long>(d),
                  static_cast<long long>(rest / 3600000), static_cast<long long>(rest / 60000 % 60),
                  static_cast<long long>(rest / 1000 % 60), static_cast<long long>(rest % 1000));
    return buf;
}

}  // namespace text

#include "text/IsoTime.h"

#include <chrono>
#include <cstdint>
#include <cstdio>

namespace text {
namespace {

// Reads exactly n ASCII digits at s[i], advancing i.
bool Digits(std::string_view s, size_t& i, int n, int& out) {
    if (i + n > s.size()) return false;
    int v = 0;
    for (int k = 0; k < n; ++k) {
        const char c = s[i + k];
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    i += n;
    out = v;
    return true;
}

bool Is(std::string_view s, size_t i, char c) {
    return i < s.size() && s[i] == c;
}

}  // namespace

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

std::optional<std::chrono::system_clock::time_point> ParseIsoTime(std::string_view s) {
    using namespace std::chrono;
    // Blanks around the text do not matter.
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);

    // The date: YYYY-MM-DD.
    size_t i = 0;
    int y = 0, mo = 0, d = 0;
    if (!Digits(s, i, 4, y) || !Is(s, i++, '-') || !Digits(s, i, 2, mo) || !Is(s, i++, '-') ||
        !Digits(s, i, 2, d))
        return std::nullopt;
    const year_month_day date{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
    if (!date.ok()) return std::nullopt;

    // The time: [T or blank]hh:mm[:ss[.fraction]]; a date alone is midnight.
    int hh = 0, mm = 0, ss = 0;
    int64_t nanos = 0;
    if (i < s.size()) {
        if (s[i] != 'T' && s[i] != 't' && s[i] != ' ') return std::nullopt;
        ++i;
        if (!Digits(s, i, 2, hh) || !Is(s, i++, ':') || !Digits(s, i, 2, mm)) return std::nullopt;
        if (Is(s, i, ':')) {
            ++i;
            if (!Digits(s, i, 2, ss)) return std::nullopt;
            if (Is(s, i, '.') || Is(s, i, ',')) {
                ++i;
                int count = 0;
                int64_t scale = 100000000;
                while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
                    if (count < 9) {
                        nanos += (s[i] - '0') * scale;
                        scale /= 10;
                    }
                    ++count;
                    ++i;
                }
                if (count == 0) return std::nullopt;
            }
        }
        // A leap second (60) is accepted and counts as the next second.
        if (hh > 23 || mm > 59 || ss > 60) return std::nullopt;
    }

    // The offset: Z, or +hh[:mm] / -hh[:mm] / +hhmm; none means UTC.
    int offsetMinutes = 0;
    if (i < s.size()) {
        if (s[i] == 'Z' || s[i] == 'z') {
            ++i;
        } else if (s[i] == '+' || s[i] == '-') {
            const int sign = s[i] == '-' ? -1 : 1;
            ++i;
            int oh = 0, om = 0;
            if (!Digits(s, i, 2, oh)) return std::nullopt;
            if (Is(s, i, ':')) {
                ++i;
                if (!Digits(s, i, 2, om)) return std::nullopt;
            } else if (i < s.size()) {
                if (!Digits(s, i, 2, om)) return std::nullopt;
            }
            if (oh > 23 || om > 59) return std::nullopt;
            offsetMinutes = sign * (oh * 60 + om);
        }
        if (i != s.size()) return std::nullopt;
    }

    // In whole seconds first, which hold any four-digit year: the clock's own unit may not.
    const sys_seconds utc = sys_days{date} + hours{hh} + minutes{mm} + seconds{ss} - minutes{offsetMinutes};
    constexpr auto kLimit = duration_cast<seconds>(system_clock::duration::max()) - seconds{1};
    if (utc.time_since_epoch() > kLimit || utc.time_since_epoch() < -kLimit) return std::nullopt;
    return time_point_cast<system_clock::duration>(utc) +
           duration_cast<system_clock::duration>(nanoseconds{nanos});
}

}  // namespace text

/*
 * Turns a date-time text into a UTC instant in one pass from left to right. A single index moves
 * through the trimmed text: the date must be there, a time may follow, and an offset is accepted
 * only after a time. A malformed or out-of-range part ends the parse with none, and so does text
 * left over at the end. The fields are then summed as local time and the offset is taken off.
 */
#include "app/IsoTime.h"

#include <chrono>
#include <cstdint>

namespace iso_time {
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
    // Index and output change only on success; a failed read leaves both as they were.
    i += n;
    out = v;
    return true;
}

bool Is(std::string_view s, size_t i, char c) {
    return i < s.size() && s[i] == c;
}

}  // namespace

std::optional<platform::UtcTime> Parse(std::string_view s) {
    using namespace std::chrono;
    // Blanks around the text do not matter.
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);

    // The date: YYYY-MM-DD.
    size_t i = 0;
    int y = 0, mo = 0, d = 0;
    // Each i++ steps over the separator just tested, so the order of this chain matters.
    if (!Digits(s, i, 4, y) || !Is(s, i++, '-') || !Digits(s, i, 2, mo) || !Is(s, i++, '-') ||
        !Digits(s, i, 2, d))
        return std::nullopt;
    const year_month_day date{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
    // Rejects days the calendar lacks: 2023-02-29 fails, 2024-02-29 passes.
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
                // The first digit counts 100,000,000 ns and each later one a tenth of that, so
                // .125 gives 125,000,000. Digits past the ninth are consumed but add nothing.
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
                // Without a colon, anything after the hours must start with two minute digits:
                // +0330 gives 210 minutes, while +03 ends before this branch.
                if (!Digits(s, i, 2, om)) return std::nullopt;
            }
            if (oh > 23 || om > 59) return std::nullopt;
            offsetMinutes = sign * (oh * 60 + om);
        }
        if (i != s.size()) return std::nullopt;
    }

    const auto local = sys_days{date} + hours{hh} + minutes{mm} + seconds{ss} + nanoseconds{nanos};
    // A positive offset means local time is ahead: 15:00 at +03:30 becomes 11:30 UTC.
    const auto utc = local - minutes{offsetMinutes};
    return time_point_cast<system_clock::duration>(utc);
}

}  // namespace iso_time

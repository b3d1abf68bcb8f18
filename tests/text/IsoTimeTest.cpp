// The protocol's time text: what the server writes and what the client reads, and that the one reads
// the other back to the same instant in every form the client accepts.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "text/IsoTime.h"

namespace {

using namespace std::chrono;

int64_t Ms(sys_days day, milliseconds time = {}) {
    return (sys_time<milliseconds>{day} + time).time_since_epoch().count();
}

// The instant a text names, in whole milliseconds since 1970.
std::optional<int64_t> ParsedMs(const std::string& s) {
    const auto t = text::ParseIsoTime(s);
    if (!t) return std::nullopt;
    return floor<milliseconds>(*t).time_since_epoch().count();
}

// The text written for `ms` with its "Z" replaced: the wall time `offsetMinutes` east of UTC, and
// that offset spelled as `offset`.
std::string WithOffset(int64_t ms, int offsetMinutes, const std::string& offset) {
    std::string s = text::IsoTime(ms + int64_t{offsetMinutes} * 60000);
    s.pop_back();
    return s + offset;
}

std::string Two(int v) {
    return std::string{static_cast<char>('0' + v / 10), static_cast<char>('0' + v % 10)};
}

// Every form the client reads that names the instant `ms` exactly: the text as written, without
// its offset, in other letters and separators, with blanks around, with other fraction lengths,
// and as local time with an offset.
std::vector<std::string> FormsOf(int64_t ms, int offsetMinutes) {
    const std::string written = text::IsoTime(ms);
    const std::string bare = written.substr(0, written.size() - 1);  // no "Z"
    std::vector<std::string> forms = {written, bare, " \t" + written + "\t "};
    forms.push_back(bare.substr(0, 10) + ' ' + bare.substr(11));
    forms.push_back(bare.substr(0, 10) + 't' + bare.substr(11) + 'z');
    forms.push_back(bare.substr(0, 19) + ',' + bare.substr(20) + 'Z');
    forms.push_back(bare + "000000Z");      // nanoseconds
    forms.push_back(bare + "0000009999Z");  // past the nanosecond: the rest is read and dropped
    if (ms % 10 == 0) forms.push_back(bare.substr(0, 22) + "Z");  // hundredths
    if (ms % 1000 == 0) forms.push_back(bare.substr(0, 19) + "Z");
    if (ms % 60000 == 0) forms.push_back(bare.substr(0, 16) + "Z");
    if (ms % 86400000 == 0) forms.push_back(bare.substr(0, 10));
    const int h = std::abs(offsetMinutes) / 60, m = std::abs(offsetMinutes) % 60;
    const char sign = offsetMinutes < 0 ? '-' : '+';
    forms.push_back(WithOffset(ms, offsetMinutes, sign + Two(h) + ':' + Two(m)));
    forms.push_back(WithOffset(ms, offsetMinutes, sign + Two(h) + Two(m)));
    if (m == 0) forms.push_back(WithOffset(ms, offsetMinutes, sign + Two(h)));
    return forms;
}

void ExpectRoundTrip(int64_t ms, int offsetMinutes) {
    const std::string written = text::IsoTime(ms);
    SCOPED_TRACE(written + " with offset " + std::to_string(offsetMinutes) + " min");
    for (const std::string& form : FormsOf(ms, offsetMinutes)) {
        const auto back = ParsedMs(form);
        ASSERT_TRUE(back.has_value()) << form;
        EXPECT_EQ(*back, ms) << form;
        EXPECT_EQ(text::IsoTime(*back), written) << form;
    }
}

TEST(IsoTime, WritesUtcWithMilliseconds) {
    EXPECT_EQ(text::IsoTime(0), "1970-01-01T00:00:00.000Z");
    EXPECT_EQ(text::IsoTime(1714566605123), "2024-05-01T12:30:05.123Z");
    EXPECT_EQ(text::IsoTime(951782400000), "2000-02-29T00:00:00.000Z");  // a leap day
    EXPECT_EQ(text::IsoTime(-1), "1969-12-31T23:59:59.999Z");
    EXPECT_EQ(text::IsoTime(253402300799999), "9999-12-31T23:59:59.999Z");
    EXPECT_EQ(text::IsoTime(253402300800000), "10000-01-01T00:00:00.000Z");
}

TEST(IsoTime, ReadsTheServersForms) {
    const auto base = sys_days{year{2024} / 5 / 1};
    struct Case {
        const char* text;
        system_clock::time_point want;
    } cases[] = {
        {"2024-05-01T12:30:00Z", base + 12h + 30min},
        {"2024-05-01T12:30:00", base + 12h + 30min},
        {"2024-05-01 12:30:00", base + 12h + 30min},
        {"2024-05-01T12:30:00.250Z", base + 12h + 30min + 250ms},
        {"2024-05-01T12:30:00.1234567Z", base + 12h + 30min + 123456700ns},
        {"2024-05-01T16:00:00+03:30", base + 12h + 30min},
        {"2024-05-01T16:00:00+0330", base + 12h + 30min},
        {"2024-05-01T10:30:00-02:00", base + 12h + 30min},
        {"2024-05-01T12:30Z", base + 12h + 30min},
        {"2024-05-01T12:29:60Z", base + 12h + 30min},  // a leap second counts as the next one
        {"2024-05-01", base},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto t = text::ParseIsoTime(c.text);
        ASSERT_TRUE(t.has_value());
        EXPECT_EQ(*t, time_point_cast<system_clock::duration>(c.want));
    }
    for (const char* bad :
         {"", "now", "2024-13-01T00:00:00Z", "2024-02-30T00:00:00Z", "2024-05-01T24:00:00Z",
          "2024-05-01T12:30:00Zjunk", "2024-05-01T12:30:00.Z", "12:30", "2024/05/01", "True",
          "2024-05-01T12:30:00+24:00", "2024-05-01T12:30:00+03:3", "2024-05-01T12:30:00.5 Z", "2024-05-01T"})
        EXPECT_FALSE(text::ParseIsoTime(bad).has_value()) << bad;
}

// The instants where the calendar or the counting turns, each in every form the client reads.
TEST(IsoTime, ReadsBackWhatItWritesAtTheEdges) {
    const struct {
        const char* what;
        int64_t ms;
    } cases[] = {
        {"the epoch", 0},
        {"a millisecond before it", -1},
        {"a millisecond after it", 1},
        {"a leap day", Ms(sys_days{year{2000} / 2 / 29}, 23h + 59min + 59s + 999ms)},
        {"a century without a leap day", Ms(sys_days{year{1900} / 3 / 1})},
        {"a year's last millisecond", Ms(sys_days{year{2025} / 12 / 31}, 23h + 59min + 59s + 999ms)},
        {"32-bit seconds run out", int64_t{2147483647} * 1000 + 999},
        {"and just after", int64_t{2147483648} * 1000},
        {"a date far back", Ms(sys_days{year{1700} / 1 / 1}, 12h)},
        {"a date far ahead", Ms(sys_days{year{2261} / 12 / 31}, 23h + 59min + 59s + 999ms)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (int offset : {0, 210, -120, 23 * 60 + 59, -(23 * 60 + 59)}) ExpectRoundTrip(c.ms, offset);
    }
    // Beyond what the system clock holds the text is refused, never read as another instant.
    for (int64_t ms : {Ms(sys_days{year{0} / 1 / 1}), Ms(sys_days{year{9999} / 12 / 31}, 86399999ms)}) {
        const auto back = ParsedMs(text::IsoTime(ms));
        if (back) {
            EXPECT_EQ(*back, ms) << text::IsoTime(ms);
        }
    }
}

TEST(IsoTime, ReadsBackWhatItWritesAtRandomInstants) {
    std::mt19937_64 random(28);
    std::uniform_int_distribution<int64_t> instant(Ms(sys_days{year{1700} / 1 / 1}),
                                                   Ms(sys_days{year{2261} / 12 / 31}));
    std::uniform_int_distribution<int> offset(-(23 * 60 + 59), 23 * 60 + 59);
    for (int n = 0; n < 2000 && !HasFailure(); ++n) {
        int64_t ms = instant(random);
        // Some on whole seconds, minutes and days, where the shorter forms apply.
        if (n % 4 == 1) ms -= ms % 1000;
        if (n % 4 == 2) ms -= ms % 60000;
        if (n % 4 == 3) ms = Ms(floor<days>(sys_time<milliseconds>{milliseconds{ms}}));
        ExpectRoundTrip(ms, n % 8 == 0 ? 0 : offset(random));
    }
}

}  // namespace

// Reading the server's JSON and date-time texts.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "app/IsoTime.h"
#include "app/JsonText.h"
#include "text/JsonDepth.h"

using namespace std::chrono;

// Pins down how the server's texts are read: which JSON is accepted, when two documents count as
// the same, and which date-time forms are understood. Bad input has to come back as an empty
// optional. Nesting is limited because a recursive reader would run out of stack on 100000
// brackets, and the tests try both sides of the limit.
TEST(JsonText, RefusesAbsurdNestingWithoutRecursing) {
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    EXPECT_TRUE(text::JsonTooDeep(deep, json_text::kMaxDepth));
    EXPECT_FALSE(json_text::Parse(deep).has_value());
    const std::string deepObject = R"({"a":)" + std::string(100000, '[') + std::string(100000, ']') + "}";
    EXPECT_FALSE(json_text::ParseObject(deepObject).has_value());
    // 512 levels are fine; brackets inside strings do not count.
    EXPECT_TRUE(json_text::Parse(std::string(512, '[') + std::string(512, ']')).has_value());
    EXPECT_FALSE(json_text::Parse(std::string(513, '[') + std::string(513, ']')).has_value());
    // The escaped quote after the 5000 brackets must not end the string, or the bracket behind it
    // would be counted as structure.
    EXPECT_TRUE(json_text::ParseObject(R"({"log":")" + std::string(5000, '[') + R"(\"["})").has_value());
}

TEST(JsonText, ParseObjectTakesOnlyObjects) {
    // Arrays, numbers, texts and null are valid JSON but not objects; the rest are empty, cut
    // short, have a trailing comma or hold a byte that is not UTF-8.
    for (const char* text :
         {"", " ", "[]", "[1,2]", "12", "\"x\"", "null", "{", "{\"a\":1,}", "{\"a\":\"\xff\"}"})
        EXPECT_FALSE(json_text::ParseObject(text).has_value()) << text;
    auto ok = json_text::ParseObject(R"( {"b":1,"a":[true,null]} )");
    ASSERT_TRUE(ok.has_value());
    EXPECT_EQ(json_text::Compact(*ok), R"({"b":1,"a":[true,null]})");  // key order kept, no blanks
}

// The expected result is not listed but worked out from the compact texts, so key order counts,
// and so does 1 against 1.0. The last pair has the same 64 bits read as unsigned and as signed,
// which a comparison of raw bits would take for equal.
TEST(JsonText, SameTextAgreesWithTheCompactText) {
    const char* pairs[][2] = {
        {R"({"a":1,"b":2})", R"({"a":1,"b":2})"},
        {R"({"a":1,"b":2})", R"({"b":2,"a":1})"},
        {R"([1])", R"([1.0])"},
        {R"([0.0])", R"([-0.0])"},
        {R"([-5])", R"([-5])"},
        {R"([5])", R"([5])"},
        {R"(["x"])", R"(["y"])"},
        {R"([null])", R"([false])"},
        {R"({"a":{"b":[1,2]}})", R"({"a":{"b":[1,2]}})"},
        {R"({"a":{"b":[1,2]}})", R"({"a":{"b":[1,3]}})"},
        {R"([1.5])", R"([1.5])"},
        {R"([18446744073709551615])", R"([-1])"},
    };
    for (auto& p : pairs) {
        // The results are used unchecked, so a pair added above must be valid JSON.
        auto a = *json_text::Parse(p[0]);
        auto b = *json_text::Parse(p[1]);
        EXPECT_EQ(json_text::SameText(a, b), json_text::Compact(a) == json_text::Compact(b))
            << p[0] << " vs " << p[1];
    }
}

TEST(IsoTime, ReadsTheServersForms) {
    // Midnight UTC, from which the expected times are built. An offset is subtracted: 16:00 at
    // +03:30 is 12:30 UTC, and 10:30 at -02:00 is 12:30 as well. A text without a zone is read as
    // UTC.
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
        {"2024-05-01", base},
    };
    for (auto& c : cases) {
        auto t = iso_time::Parse(c.text);
        ASSERT_TRUE(t.has_value()) << c.text;
        // The cast cuts the expected time to the clock's own tick, which may be coarser than the
        // 100 ns of the seven-digit fraction.
        EXPECT_EQ(*t, time_point_cast<system_clock::duration>(c.want)) << c.text;
    }
    // Near misses as well as nonsense: month 13, 30 February, hour 24, a point without digits, and
    // text after the Z.
    for (const char* bad :
         {"", "now", "2024-13-01T00:00:00Z", "2024-02-30T00:00:00Z", "2024-05-01T24:00:00Z",
          "2024-05-01T12:30:00Zjunk", "2024-05-01T12:30:00.Z", "12:30", "2024/05/01", "True"})
        EXPECT_FALSE(iso_time::Parse(bad).has_value()) << bad;
}

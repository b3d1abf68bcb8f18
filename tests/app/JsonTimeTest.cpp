// Reading the server's JSON texts.
#include <gtest/gtest.h>

#include <string>

#include "app/JsonText.h"
#include "text/JsonDepth.h"

// Feeds literal texts to the JSON helpers and checks which are refused, which parse, and how a
// parsed value reads when written back. Parsing comes first in each test; Compact and SameText
// then work on its result. A refusal shows as an empty optional, whether the cause is depth, bad
// syntax or the wrong kind of outermost value.
TEST(JsonText, RefusesAbsurdNestingWithoutRecursing) {
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    EXPECT_TRUE(text::JsonTooDeep(deep, app::json_text::kMaxDepth));
    EXPECT_FALSE(app::json_text::Parse(deep).has_value());
    const std::string deepObject = R"({"a":)" + std::string(100000, '[') + std::string(100000, ']') + "}";
    EXPECT_FALSE(app::json_text::ParseObject(deepObject).has_value());
    // 512 levels are fine; brackets inside strings do not count.
    EXPECT_TRUE(app::json_text::Parse(std::string(512, '[') + std::string(512, ']')).has_value());
    EXPECT_FALSE(app::json_text::Parse(std::string(513, '[') + std::string(513, ']')).has_value());
    // The text is one level deep: 5000 brackets, an escaped quote and one more bracket all belong
    // to the same string. The escaped quote must not end it.
    EXPECT_TRUE(app::json_text::ParseObject(R"({"log":")" + std::string(5000, '[') + R"(\"["})").has_value());
}

TEST(JsonText, ParseObjectTakesOnlyObjects) {
    for (const char* text :
         {"", " ", "[]", "[1,2]", "12", "\"x\"", "null", "{", "{\"a\":1,}", "{\"a\":\"\xff\"}"})
        EXPECT_FALSE(app::json_text::ParseObject(text).has_value()) << text;
    auto ok = app::json_text::ParseObject(R"( {"b":1,"a":[true,null]} )");
    ASSERT_TRUE(ok.has_value());
    EXPECT_EQ(app::json_text::Compact(*ok), R"({"b":1,"a":[true,null]})");  // key order kept, no blanks
}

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
        auto a = *app::json_text::Parse(p[0]);
        auto b = *app::json_text::Parse(p[1]);
        // The compact texts set the expected answer. Key order is part of the text, so a:1,b:2
        // against b:2,a:1 must count as different.
        EXPECT_EQ(app::json_text::SameText(a, b), app::json_text::Compact(a) == app::json_text::Compact(b))
            << p[0] << " vs " << p[1];
    }
}

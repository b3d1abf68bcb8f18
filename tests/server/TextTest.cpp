// Display names and the small text helpers.
#include <gtest/gtest.h>

#include "server/service/Names.h"

namespace {

TEST(DisplayName, CleansOrRefuses) {
    struct Case {
        std::string raw;
        const char* expected;  // nullptr: refused
    } cases[] = {
        {"علی", "علی"},
        {"  علی \t", "علی"},
        {"\u00a0مریم\u3000", "مریم"},
        {"می\u200cنا", "می\u200cنا"},  // ZWNJ belongs inside Persian names
        {"Ali 2", "Ali 2"},
        {std::string(20, 'a'), "aaaaaaaaaaaaaaaaaaaa"},
        {"😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀", "😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀"},
        {std::string(21, 'a'), nullptr},
        {"", nullptr},
        {" \t ", nullptr},
        {"a\x01", nullptr},
        {"a\x7f", nullptr},
        {"a\u0085", nullptr},
        {"a\u2028b", nullptr},
        {"a\u202eb", nullptr},
        {"a\u2066b", nullptr},
        {"\xc0\xaf", nullptr},      // overlong
        {"\xed\xa0\x80", nullptr},  // surrogate
        {"\xe0\x80", nullptr},      // cut short
        // Names that would show as nothing; one visible character among them is enough.
        {"\u200c", nullptr},
        {"\u200c\u200b\u2060\u200e", nullptr},
        {"\u3164\u3164", nullptr},
        {"\u2800", nullptr},
        {"\u0301\u064b", nullptr},      // combining marks alone
        {"\ue000\U000F0000", nullptr},  // private use
        {"\ufdd0\uffff", nullptr},      // noncharacters
        {"\U000E0041", nullptr},        // a tag character
        {"\u3164a\u200b", "\u3164a\u200b"},
        {"e\u0301", "e\u0301"},
        {"\u2605", "\u2605"},
    };
    for (const Case& c : cases) {
        auto result = server::CleanDisplayName(c.raw);
        if (c.expected) {
            ASSERT_TRUE(result.Ok()) << c.raw;
            EXPECT_EQ(result.Value(), c.expected);
        } else {
            EXPECT_FALSE(result.Ok()) << c.raw;
            EXPECT_EQ(result.Error().status, 400);
        }
    }
}

TEST(RoomIdText, OnlyLettersAndDigits) {
    EXPECT_TRUE(server::IsRoomIdText("ABCDEFGH"));
    EXPECT_TRUE(server::IsRoomIdText("abc123"));
    for (const char* bad : {"", "AB/CD", "AB CD", "A'B", "AB%2F", "ABCDEFGHIJKLMNOPQ", "آبادان"})
        EXPECT_FALSE(server::IsRoomIdText(bad)) << bad;
}

}  // namespace

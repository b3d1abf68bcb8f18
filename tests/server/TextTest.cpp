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
        {"e\u0301", "e\u0301"},
        {"\u2605", "\u2605"},
        // Characters that draw nothing would let a name pass for another: «علی» and «علی» + ZWSP.
        {"علی\u200b", nullptr},
        {"\u3164a", nullptr},                    // a Hangul filler
        {"عل\u200fی", nullptr},                  // RLM
        {"\u200eAli", nullptr},                  // LRM
        {"عل\u061cی", nullptr},                  // ALM
        {"Al\u2060i", nullptr},                  // WORD JOINER
        {"Ali\u00ad", nullptr},                  // SOFT HYPHEN
        {"Ali\U000E0041\U000E007F", nullptr},    // tag characters
        {"می\u200c\u200cنا", nullptr},           // a run of ZWNJ
        {"می\u200d\u200dنا", nullptr},           // a run of ZWJ
        {"مینا\u200c", nullptr},                 // a ZWNJ with nothing after it
        {"\u200dمینا", nullptr},                 // a ZWJ with nothing before it
        {"a\ufe0f", nullptr},                    // a variation selector after a letter
        {"\u2764\ufe0f\ufe0f", nullptr},         // a run of variation selectors
        {"e\u0301\u0301\u0301\u0301", nullptr},  // four marks on one letter
        {"\u0639\u064e\u064b\u0650\u064f\u0651\u0652\u0653\u0654\u0655\u0656\u0657\u0658\u0659"
         "\u065a\u065b\u065c\u065d\u065e\u065f",
         nullptr},  // one letter with nineteen marks
        // What Persian names and emoji need stays.
        {"مِی\u200cنا", "مِی\u200cنا"},  // ZWNJ between letters
        {"مِ\u200cنا", "مِ\u200cنا"},    // ZWNJ after a letter with its mark
        {"عَلِیّ", "عَلِیّ"},
        {"e\u0301\u0302\u0303", "e\u0301\u0302\u0303"},  // three marks on one letter
        {"\u2764\ufe0f", "\u2764\ufe0f"},                // an emoji with its selector
        {"1\ufe0f\u20e3", "1\ufe0f\u20e3"},              // a keycap
        {"\U0001F468\u200d\U0001F469\u200d\U0001F467", "\U0001F468\u200d\U0001F469\u200d\U0001F467"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.raw);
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

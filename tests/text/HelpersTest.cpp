// The small text helpers: UTF-8 reading and writing, white space, the JSON depth guard.
#include <gtest/gtest.h>

#include "text/JsonDepth.h"
#include "text/Utf8.h"
#include "text/WhiteSpace.h"

namespace {

TEST(Utf8, BadSequencesReadAsOneReplacementEach) {
    struct Case {
        std::string bytes;
        std::u32string decoded;
    } cases[] = {
        {"aب😀", U"aب😀"},
        {"a\xC3"
         "b",
         U"a\uFFFDb"},
        {"\xE2\x82", U"\uFFFD"},                  // a cut-short sequence is one character
        {"\xC0\xAF", U"\uFFFD\uFFFD"},            // an overlong form: two stray bytes
        {"\xED\xA0\x80", U"\uFFFD\uFFFD\uFFFD"},  // a surrogate
        {"\xF4\x90\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(text::utf8::Decode(c.bytes), c.decoded);
        // Every byte is consumed once: Next walks the text to its end.
        size_t i = 0, count = 0;
        while (i < c.bytes.size()) text::utf8::Next(c.bytes, i), ++count;
        EXPECT_EQ(i, c.bytes.size());
        EXPECT_EQ(count, c.decoded.size());
        EXPECT_EQ(text::utf8::IsValid(c.bytes), c.decoded.find(U'\uFFFD') == std::u32string::npos);
    }
    EXPECT_EQ(text::utf8::Encode(U"aب😀"), "aب😀");
    EXPECT_EQ(text::utf8::Encode(std::u32string{0xD800, 0x110000}), "\uFFFD\uFFFD");
}

TEST(WhiteSpace, TrimAndBlankUseUnicodeWhiteSpace) {
    struct Case {
        std::string typed;
        std::string trimmed;
    } cases[] = {
        {"", ""},
        {" \t\n\r\v\f", ""},
        {"\u00a0AB\u3000", "AB"},
        {"\u2003 a b \u2028\u0085", "a b"},
        {"x\u3000", "x"},                                      // a space of several bytes at the very end
        {"\u200cمی\u200cنا\u200d", "\u200cمی\u200cنا\u200d"},  // zero-width joiners are not space
        {" \xff ", "\xff"},                                    // a bad byte is kept, never dropped
        {"\u00a0\xe3\x80", "\xe3\x80"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        EXPECT_EQ(text::Trim(c.typed), c.trimmed);
        EXPECT_EQ(text::IsBlank(c.typed), c.trimmed.empty());
    }
    // A narrower set for callers that refuse line breaks rather than trim them.
    EXPECT_EQ(text::Trim(" a\n ", text::IsSpaceSeparator), "a\n");
    EXPECT_FALSE(text::IsSpaceSeparator(U'\t'));
    EXPECT_TRUE(text::IsWhiteSpace(U'\t'));
    EXPECT_FALSE(text::IsWhiteSpace(0xFEFF));
}

TEST(JsonDepth, CountsOpenBracketsOutsideStrings) {
    EXPECT_FALSE(text::JsonTooDeep(R"({"a":[{"b":[]}]})", 4));
    EXPECT_TRUE(text::JsonTooDeep(R"({"a":[{"b":[]}]})", 3));
    EXPECT_FALSE(text::JsonTooDeep("[[]][[]][[]]", 2));           // depth, not count
    EXPECT_FALSE(text::JsonTooDeep(R"({"a":"[[[[\"[[[["})", 1));  // an escaped quote stays in the string
    EXPECT_TRUE(text::JsonTooDeep(R"({"a\\":[[[)", 3));           // an escaped backslash ends nothing
    EXPECT_TRUE(text::JsonTooDeep("]]]][[[", 2));                 // stray closers earn no depth
}

}  // namespace

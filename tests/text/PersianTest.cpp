/*
 * Checks the shaping of Persian text into presentation forms in visual order, the table of letter
 * forms behind it, the choice of characters that keep left-to-right order, and the conversion of
 * digits both ways. Most shaping cases are rows of tables that run through one parameterized test
 * body. Expected and actual text are mostly compared as lists of "U+XXXX" words, so a failure
 * shows which code point differs instead of glyphs that a terminal may reorder or join. One test
 * reads the system's Unicode data file and is skipped where that is absent.
 */
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "text/Forms.h"
#include "text/Persian.h"

namespace {

// The code points of a UTF-8 string as "U+XXXX" words, or a marker at the first malformed byte. Written
// apart from the library's own decoder so the output's validity is checked independently.
std::string CodePoints(std::string_view utf8) {
    std::string out;
    std::size_t i = 0;
    // The separating space depends on whether out is still empty, so the first word gets none and
    // the list never ends in a blank.
    auto word = [&](char32_t c) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "%sU+%04X", out.empty() ? "" : " ", static_cast<unsigned>(c));
        out += buf;
    };
    while (i < utf8.size()) {
        const auto b = static_cast<unsigned char>(utf8[i]);
        // The high bits of the lead byte give the length: 0xD8 >> 5 is 6, so two bytes; 0xEF >> 4
        // is 14, so three. A continuation byte such as 0x80 matches no pattern and gives 0.
        const int len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
        // The length is checked against the end of the text here, so the loop below can read its
        // continuation bytes without a bounds check.
        if (len == 0 || i + len > utf8.size()) return out + " <malformed>";
        // The shifted mask drops the length bits of the lead byte: 0x1F for two bytes, 0x0F for
        // three, 0x07 for four. For D8 A8 this leaves 0x18, and adding the low six bits of A8
        // gives 0x628.
        char32_t c = len == 1 ? b : b & (0x7F >> len);
        for (int k = 1; k < len; ++k) {
            const auto cont = static_cast<unsigned char>(utf8[i + k]);
            if ((cont & 0xC0) != 0x80) return out + " <malformed>";
            c = (c << 6) | (cont & 0x3F);
        }
        // The smallest code point that needs each length, indexed by the length. C0 AF would
        // decode to 0x2F, below the 0x80 that two bytes must reach, so the overlong form is
        // refused, as are surrogates and values above 0x10FFFF.
        const char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
        if (c < least[len] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return out + " <malformed>";
        word(c);
        i += len;
    }
    return out;
}

// Encodes by hand, so that inputs can be built from code points without the library's encoder.
// U+FE8F becomes EF BA 8F: its top four bits, then two groups of six. Surrogates and values above
// 0x10FFFF are not checked for, so the caller must pass none.
std::string Utf8(std::u32string_view cps) {
    std::string out;
    for (char32_t c : cps) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// Writes the same word format as the overload for UTF-8, which is what lets the two results be
// compared as plain strings. There is no malformed marker here, because the input is already split
// into code points.
std::string CodePoints(std::u32string_view cps) {
    std::string out;
    for (char32_t c : cps) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "%sU+%04X", out.empty() ? "" : " ", static_cast<unsigned>(c));
        out += buf;
    }
    return out;
}

// One row of the tables: the input is UTF-8 in reading order, while the expected text is written
// in code points so that it does not depend on how an editor displays it. The name also becomes
// part of the test's name, so it must be unique within its table and hold only characters valid
// there.
struct ShapeCase {
    const char* name;
    std::string input;
    std::u32string visual;  // expected output, left to right
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name for the parameter
// instead of dumping the struct.
void PrintTo(const ShapeCase& c, std::ostream* os) {
    *os << c.name;
}

// Holds no state; it only ties the tables to the one test body they share.
class ShapeTable : public testing::TestWithParam<ShapeCase> {};

// Runs once for each row of each table. In the row BehDalJoin, beh followed by dal must give
// U+FEAA and then U+FE91: the dal, read last, stands leftmost in its final form, and the beh takes
// its initial form.
TEST_P(ShapeTable, GivesVisualCodePoints) {
    const ShapeCase& c = GetParam();
    // If Shape returned malformed UTF-8, the left side would end in the "<malformed>" marker,
    // which no expected list contains, so the row would fail.
    EXPECT_EQ(CodePoints(text::persian::Shape(c.input)), CodePoints(c.visual));
}

// Letter forms, one joining decision at a time.
INSTANTIATE_TEST_SUITE_P(
    Forms, ShapeTable,
    testing::Values(ShapeCase{"LoneBehIsIsolated", "ب", U"\uFE8F"},
                    ShapeCase{"TwoBehReadFinalThenInitial", "بب", U"\uFE90\uFE91"},
                    ShapeCase{"BehDalJoin", "بد", U"\uFEAA\uFE91"},
                    ShapeCase{"DalNeverJoinsForward", "دب", U"\uFE8F\uFEA9"},
                    ShapeCase{"BehFarsiYeh", "بی", U"\uFBFD\uFE91"},
                    ShapeCase{"MedialBetweenDualJoiners", "بیب", U"\uFE90\uFBFF\uFE91"},
                    ShapeCase{"LamAlefStaysTwoGlyphs", "لا", U"\uFE8E\uFEDF"},
                    ShapeCase{"MedialLamBeforeAlef", "سلا", U"\uFE8E\uFEE0\uFEB3"},
                    ShapeCase{"ZwnjSeparates", "ب\u200cب", U"\uFE8F\u200C\uFE8F"},
                    ShapeCase{"SpaceSeparates", "ب ب", U"\uFE8F \uFE8F"},
                    ShapeCase{"FathaSeparates", "ب\u064eب", U"\uFE8F\u064E\uFE8F"},
                    ShapeCase{"TatweelSeparates", "ب\u0640ب", U"\uFE8F\u0640\uFE8F"},
                    ShapeCase{"HamzaAndAlefMaksuraAreNotLetters", "بءبى", U"\u0649\uFE8F\u0621\uFE8F"},
                    ShapeCase{"ArabicKafAndYeh", "كي", U"\uFEF2\uFEDB"},
                    // A ligature already in the text passes through and joins nothing.
                    ShapeCase{"PresentationFormPassesThrough", "\uFEFBب", U"\uFE8F\uFEFB"},
                    ShapeCase{"ZwnjWord", "بله، تسلیم می\u200cشوم",
                              U"\uFEE1\uFEEE\uFEB7\u200C\uFBFD\uFEE3 \uFEE2\uFBFF\uFEE0\uFEB4\uFE97 "
                              U"\u060C\uFEEA\uFEE0\uFE91"}),
    [](const auto& info) { return std::string(info.param.name); });

// Visual order: reversal, left-to-right runs and parentheses.
INSTANTIATE_TEST_SUITE_P(
    Order, ShapeTable,
    testing::Values(ShapeCase{"QuickStartButton", "شروع سریع • ۴۰ نوبت",
                              U"\uFE96\uFE91\uFEEE\uFEE7 \u06F4\u06F0 \u2022 \uFECA\uFBFE\uFEAE\uFEB3 "
                              U"\uFEC9\uFEED\uFEAE\uFEB7"},
                    ShapeCase{"HelloThenTwoLatinWords", "سلام abc def", U"def abc \uFEE1\uFE8E\uFEE0\uFEB3"},
                    ShapeCase{"CountdownKeepsBothSpaces", "زمان نوبت  ۱۲ ثانیه",
                              U"\uFEEA\uFBFF\uFEE7\uFE8E\uFE9B \u06F1\u06F2  \uFE96\uFE91\uFEEE\uFEE7 "
                              U"\uFEE5\uFE8E\uFEE3\uFEAF"},
                    ShapeCase{"ParenthesesSwapAroundNumber", "ب (۱۲)", U"(\u06F1\u06F2) \uFE8F"},
                    ShapeCase{"ParenthesesAroundLetter", "(ب)", U"(\uFE8F)"},
                    ShapeCase{"OtherBracketsNotMirrored", "ب [x]", U"]x[ \uFE8F"},
                    ShapeCase{"MinusStandsRightOfNumber", "ب -5", U"5- \uFE8F"},
                    ShapeCase{"SentencePunctuationAtLeftEnd", "ب abc!", U"!abc \uFE8F"},
                    ShapeCase{"DecimalStaysWhole", "ب 12.5", U"12.5 \uFE8F"},
                    ShapeCase{"ClockTimeStaysWhole", "ب ۱۲:۳۰", U"\u06F1\u06F2:\u06F3\u06F0 \uFE8F"},
                    ShapeCase{"FractionStaysWhole", "ب 1/2", U"1/2 \uFE8F"},
                    ShapeCase{"ArabicSeparatorsSplitRuns", "ب ۱٬۲۰۰",
                              U"\u06F2\u06F0\u06F0\u066C\u06F1 \uFE8F"},
                    ShapeCase{"DigitsOfOtherScriptsStayInOrder", "ب १२ ๓๔ １２",
                              U"\uFF11\uFF12 \u0E53\u0E54 \u0967\u0968 \uFE8F"},
                    ShapeCase{"CarriageReturnLandsAtLeftEnd", "ب\r", U"\r\uFE8F"}),
    [](const auto& info) { return std::string(info.param.name); });

// Lines without a letter of the table come back as they went in; lines keep their count and order.
INSTANTIATE_TEST_SUITE_P(
    Lines, ShapeTable,
    testing::Values(ShapeCase{"Empty", "", U""}, ShapeCase{"LoneLineFeed", "\n", U"\n"},
                    ShapeCase{"MiddleLineEmpty", "بب\n\nدب", U"\uFE90\uFE91\n\n\uFE8F\uFEA9"},
                    ShapeCase{"LeadingAndTrailingEmptyLines", "\nب\n", U"\n\uFE8F\n"},
                    ShapeCase{"EachLineOnItsOwn", "abc def\nب ج\n۴۵٪",
                              U"abc def\n\uFE9D \uFE8F\n\u06F4\u06F5\u066A"},
                    ShapeCase{"CarriageReturnIsNoSeparator", "ب\r\nب", U"\r\uFE8F\n\uFE8F"},
                    ShapeCase{"ServerAddress", "http://127.0.0.1:8080/api", U"http://127.0.0.1:8080/api"},
                    ShapeCase{"AsciiDigits", "12345", U"12345"},
                    ShapeCase{"PersianDigits", "۱۲۳", U"\u06F1\u06F2\u06F3"},
                    ShapeCase{"PercentageLine", "۴۵٪", U"\u06F4\u06F5\u066A"},
                    ShapeCase{"PunctuationOnly", "- + , ، ! ?", U"- + , \u060C ! ?"}),
    [](const auto& info) { return std::string(info.param.name); });

// Characters outside the Basic Multilingual Plane are reordered whole, never split.
INSTANTIATE_TEST_SUITE_P(
    NonBmp, ShapeTable,
    testing::Values(ShapeCase{"EmojiAfterName", "ب 😀", U"\U0001F600 \uFE8F"},
                    ShapeCase{"TwoEmojiReverseAsWholes", "بب 😀🎲", U"\U0001F3B2\U0001F600 \uFE90\uFE91"},
                    ShapeCase{"EmojiSeparatesLetters", "ب😀ب", U"\uFE8F\U0001F600\uFE8F"},
                    ShapeCase{"MathDigitsAreARun", "ب \U0001D7CE\U0001D7CF", U"\U0001D7CE\U0001D7CF \uFE8F"},
                    ShapeCase{"LineWithoutLetterUnchanged", "ok 😀 \U00020000", U"ok \U0001F600 \U00020000"}),
    [](const auto& info) { return std::string(info.param.name); });

// Bad bytes become U+FFFD, one for each maximal subpart of an ill-formed sequence.
INSTANTIATE_TEST_SUITE_P(
    InvalidUtf8, ShapeTable,
    testing::Values(ShapeCase{"UnicodeSampleSequence", "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
                              U"a\uFFFD\uFFFD\uFFFDb\uFFFDc\uFFFD\uFFFDd"},
                    ShapeCase{"OverlongTwoBytes", "\xC0\xAF", U"\uFFFD\uFFFD"},
                    ShapeCase{"OverlongThreeBytes", "\xE0\x80\xAF", U"\uFFFD\uFFFD\uFFFD"},
                    ShapeCase{"EncodedSurrogate", "\xED\xA0\x80", U"\uFFFD\uFFFD\uFFFD"},
                    ShapeCase{"AboveUnicode", "\xF4\x90\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD"},
                    ShapeCase{"TruncatedAtEnd", "a\xF0\x9F\x98", U"a\uFFFD"},
                    ShapeCase{"TruncatedBeforeLineFeed", "\xE2\x82\n\x82", U"\uFFFD\n\uFFFD"},
                    ShapeCase{"StrayByteInPersianLine", "ب\xFF", U"\uFFFD\uFE8F"},
                    ShapeCase{"TruncatedLetterDoesNotJoin", "ب\xD8", U"\uFFFD\uFE8F"},
                    ShapeCase{"NulIsAnOrdinaryCharacter", std::string("\0ب", 3),
                              std::u32string(U"\uFE8F\0", 2)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Shape, NullTextIsEmpty) {
    // The cast gives the null a pointer type, so this checks a null C string and not some other
    // argument.
    EXPECT_EQ(text::persian::Shape(static_cast<const char*>(nullptr)), "");
}

TEST(Shape, LineWithoutLetterIsTheSameBytes) {
    // Mixes what would be moved or mirrored in a line with a Persian letter: parentheses,
    // brackets, punctuation and an emoji. Raw strings are compared here, so even a change of
    // encoding would show.
    const std::string line = "Velmora v1.2 — 100% (ok) [x] 😀";
    EXPECT_EQ(text::persian::Shape(line), line);
}

TEST(Forms, TableHoldsFortyLettersByJoiningClass) {
    using text::persian::detail::kForms;
    // A new letter in the table changes this count and one of the two class counts at the end, so
    // they must be updated together.
    ASSERT_EQ(std::size(kForms), 40u);
    int right = 0, dual = 0;
    for (const auto& entry : kForms) {
        // The entry is looked up again by its letter, so the search is tested along with the
        // table's contents.
        const auto forms = text::persian::detail::Forms(entry.letter);
        // A mismatch ends the test here, before forms[0] is read below. Two forms, isolated and
        // final, mark a letter that joins only to the one before it; other sizes are counted as
        // dual.
        ASSERT_EQ(forms.size(), entry.count) << std::hex << static_cast<unsigned>(entry.letter);
        (forms.size() == 2 ? right : dual)++;
        for (char32_t form : forms) {
            // These bounds run from the start of Arabic Presentation Forms-A to the end of
            // Forms-B, so a base letter entered by mistake as a form fails.
            EXPECT_GE(form, 0xFB50u);
            EXPECT_LE(form, 0xFEFFu);
        }
        // Alone, every letter takes its isolated form.
        EXPECT_EQ(CodePoints(text::persian::Shape(Utf8(std::u32string(1, entry.letter)))),
                  CodePoints(std::u32string(1, forms[0])));
    }
    EXPECT_EQ(right, 12);
    EXPECT_EQ(dual, 28);
}

// Covers what could be taken for a key: hamza and alef maksura, tatweel, vowel marks, joiners,
// punctuation, digits, finished presentation forms, and Arabic-script letters that the table
// leaves out. An empty result is the sign of no entry.
TEST(Forms, OnlyTableLettersAreKeys) {
    for (char32_t c : {0x0621u, 0x0649u, 0x0640u, 0x064Bu, 0x064Eu, 0x0652u,  0x200Cu,  0x200Du,
                       0x060Cu, 0x061Bu, 0x061Fu, 0x0660u, 0x06F0u, 0x066Au,  0xFE8Fu,  0xFEFBu,
                       0x0620u, 0x06CFu, 0x06D0u, 0x0028u, 0x0061u, 0x1F600u, 0x10FFFFu}) {
        EXPECT_TRUE(text::persian::detail::Forms(c).empty()) << std::hex << static_cast<unsigned>(c);
    }
}

// Whether c reads left to right where it stands after a letter, as VisualOrder places it: the
// class of the characters that keep their order inside a right-to-left line.
bool IsLtr(char32_t c) {
    // The leading beh is a letter of the table, which a line needs before it is reordered. The
    // length is passed explicitly because the array has no terminator and c itself may be U+0000.
    const char32_t line[] = {U'\u0628', c};
    return text::persian::VisualOrder(std::u32string_view(line, 2)).leftToRight[1];
}

TEST(IsLtr, DigitsOfEveryScriptLettersAndThreeMarks) {
    // The three marks are the colon, full stop and slash, which keep 12.5, ۱۲:۳۰ and 1/2 whole.
    // Several digit sets appear with both their zero and their nine, to catch a range that is one
    // short.
    for (char32_t c : {U'0',      U'9',          U'A',          U'Z',          U'a',         U'z',
                       U':',      U'.',          U'/',          U'\u06F0',     U'\u06F9',    U'\u0660',
                       U'\u0669', U'\u0966',     U'\u09E6',     U'\u0E50',     U'\u0F29',    U'\uFF10',
                       U'\uFF19', U'\U0001D7CE', U'\U0001D7FF', U'\U000104A0', U'\U0001FBF9'}) {
        EXPECT_TRUE(IsLtr(c)) << std::hex << static_cast<unsigned>(c);
    }
    // Near misses: number-like characters that are not decimal digits, such as a superscript, a
    // Roman numeral and a circled one; a letter outside ASCII; and U+1D7CD, just before a digit
    // range. The Arabic separators belong here too, which is why ۱٬۲۰۰ is split into two runs in
    // the Order table.
    for (char32_t c :
         {U' ',          U'-',          U'+',      U',',      U'\u060C', U'\u066B', U'\u066C',
          U'%',          U'\u066A',     U'_',      U'@',      U'[',      U'(',      U'\u00E9',
          U'\u00B2',     U'\u2160',     U'\u2460', U'\u0628', U'\uFE8F', U'\uFFFD', U'\U0001F600',
          U'\U0001D7CD', U'\U0010FFFF', U'\u0000', U'\r'}) {
        EXPECT_FALSE(IsLtr(c)) << std::hex << static_cast<unsigned>(c);
    }
}

// Every code point against the Unicode data the table was generated from.
TEST(IsLtr, AgreesWithUnicodeDataEverywhere) {
    std::ifstream data("/usr/share/unicode/UnicodeData.txt");
    if (!data) GTEST_SKIP() << "unicode-data is not installed";
    // One flag for each code point up to 0x10FFFF. Those the file does not list stay false, and so
    // do the insides of ranges given only by their first and last lines, which hold no decimal
    // digits.
    std::vector<bool> nd(0x110000);
    std::string line;
    while (std::getline(data, line)) {
        // Fields are separated by semicolons: the code in hexadecimal, the name, then the general
        // category. A line starting "0660;ARABIC-INDIC DIGIT ZERO;Nd;" sets the flag at 0x660.
        const auto first = line.find(';');
        const auto second = line.find(';', first + 1);
        if (line.compare(second + 1, 3, "Nd;") == 0)
            nd[std::stoul(line.substr(0, first), nullptr, 16)] = true;
    }
    int mismatches = 0;
    // Surrogates are included: IsLtr hands code points straight to VisualOrder, so nothing has to
    // be encoded as UTF-8 first.
    for (char32_t c = 0; c < 0x110000; ++c) {
        const bool ascii =
            (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z') || c == U':' || c == U'.' || c == U'/';
        // The count rises only on a mismatch, since && stops before it otherwise. The first five
        // are printed and the rest only counted, so a wrong table does not flood the log; the
        // check after the loop gives the total.
        if (IsLtr(c) != (nd[c] || ascii) && ++mismatches <= 5) {
            ADD_FAILURE() << std::hex << "U+" << static_cast<unsigned>(c);
        }
    }
    EXPECT_EQ(mismatches, 0);
}

TEST(Shape, OneLineOnCodePoints) {
    // The Latin words move to the left end as one run, so they still read "abc" before "def"
    // although the line as a whole is reversed.
    EXPECT_EQ(CodePoints(text::persian::Shape(Utf8(U"\u0633\u0644\u0627\u0645 abc def"))),
              CodePoints(U"def abc \uFEE1\uFE8E\uFEE0\uFEB3"));
    EXPECT_EQ(CodePoints(text::persian::Shape(Utf8(U"a b"))), CodePoints(U"a b"));
}

TEST(Digits, IntegersInPersianDigits) {
    EXPECT_EQ(text::persian::Digits(0), "\u06F0");
    EXPECT_EQ(text::persian::Digits(-45), "-\u06F4\u06F5");
    EXPECT_EQ(text::persian::Digits(1234567890u),
              "\u06F1\u06F2\u06F3\u06F4\u06F5\u06F6\u06F7\u06F8\u06F9\u06F0");
    // The smallest value has no positive counterpart in 64 bits, so code that negated it before
    // writing digits would overflow. The text form supplies the expected result.
    EXPECT_EQ(text::persian::Digits(std::numeric_limits<std::int64_t>::min()),
              text::persian::Digits(std::string_view("-9223372036854775808")));
    EXPECT_EQ(text::persian::Digits(std::numeric_limits<std::uint64_t>::max()),
              text::persian::Digits(std::string_view("18446744073709551615")));
    // An 8-bit integer is a character type in C++; this pins that it is written as a number.
    EXPECT_EQ(text::persian::Digits(static_cast<std::int8_t>(-128)), "-\u06F1\u06F2\u06F8");
    EXPECT_EQ(text::persian::Digits(static_cast<unsigned short>(65535)), "\u06F6\u06F5\u06F5\u06F3\u06F5");
    EXPECT_EQ(text::persian::Digits(20L), "\u06F2\u06F0");
}

// Absence is kept apart from zero: an empty optional or a null gives empty text, while Digits(0)
// gives a digit. A filled optional is written as its value.
TEST(Digits, AbsentValuesAreEmpty) {
    EXPECT_EQ(text::persian::Digits(std::nullopt), "");
    EXPECT_EQ(text::persian::Digits(std::optional<int>()), "");
    EXPECT_EQ(text::persian::Digits(std::optional<int>(7)), "\u06F7");
    EXPECT_EQ(text::persian::Digits(static_cast<const char*>(nullptr)), "");
    EXPECT_EQ(text::persian::Digits(nullptr), "");
}

TEST(Digits, TextReplacesOnlyAsciiDigits) {
    // The ۳ is already Persian and stays, as do the comma, the letters and the hyphen.
    EXPECT_EQ(text::persian::Digits(std::string_view("12 سکه, ۳ x-4")), "\u06F1\u06F2 سکه, ۳ x-\u06F4");
    // The literal is split because "\xFF1" would be read as a single hexadecimal escape. The stray
    // byte comes back as U+FFFD, so the digit after it is still converted.
    EXPECT_EQ(text::persian::Digits("\xFF"
                                    "1"),
              "\uFFFD\u06F1");
}

TEST(LatinDigits, PersianAndArabicIndicDigitsBecomeAscii) {
    EXPECT_EQ(text::persian::LatinDigits("۰۱۲۳۴۵۶۷۸۹"), "0123456789");
    EXPECT_EQ(text::persian::LatinDigits("٠١٢٣٤٥٦٧٨٩"), "0123456789");
    EXPECT_EQ(text::persian::LatinDigits("رمز ۱۲٣٤ab -5"), "رمز 1234ab -5");
    // Only the two digit sets typed on Persian keyboards are read back.
    EXPECT_EQ(text::persian::LatinDigits("१२ ١٢"), "१२ 12");
    EXPECT_EQ(text::persian::LatinDigits(static_cast<const char*>(nullptr)), "");
    EXPECT_EQ(text::persian::LatinDigits(""), "");
    // DB B1 is U+06F1 and becomes 1; the second DB lacks its continuation byte and becomes one
    // U+FFFD.
    EXPECT_EQ(CodePoints(text::persian::LatinDigits("\xDB\xB1\xDB")), "U+0031 U+FFFD");
}

}  // namespace

// Shape against the plain reference (tests/text/ShapeReference.h), letter by letter and on a large
// generated corpus. Every text is built from the characters where the rules turn: letters of both joining
// classes, characters of the Arabic block that are no letters, digits of several scripts, the marks that join
// left-to-right runs, parentheses, line feeds and carriage returns, and malformed UTF-8.
#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "tests/text/ShapeCorpus.h"
#include "tests/text/ShapeReference.h"
#include "text/Forms.h"
#include "text/Persian.h"
#include "text/Utf8.h"

namespace {

// Each letter of the reference's own table, alone and in every position between two beh, so that a
// letter missing from Shape's table, or a wrong form of one, shows by its name.
TEST(ShapeReference, AgreesOnEveryLetter) {
    const std::string beh = text::utf8::Encode(U"\u0628");
    for (const shape_reference::Letter& l : shape_reference::kLetters) {
        const std::string letter = text::utf8::Encode(std::u32string(1, l.letter));
        for (const std::string& text : {letter, beh + letter, letter + beh, beh + letter + beh}) {
            SCOPED_TRACE(testing::PrintToString(text));
            EXPECT_EQ(text::persian::Shape(text), shape_reference::Shape(text));
        }
    }
}

TEST(ShapeReference, AgreesOnGeneratedTexts) {
    const std::vector<std::string> alphabet = shape_corpus::Alphabet();
    const std::size_t letters = std::size(text::persian::detail::kForms);
    std::mt19937 random(7);
    int mismatches = 0;
    for (int n = 0; n < 100000 && mismatches < 5; ++n) {
        // Mostly letters, so that words form, with the rest of the alphabet between them.
        std::string text;
        const std::size_t length = random() % 24;
        for (std::size_t k = 0; k < length; ++k)
            text += alphabet[random() % 2 ? random() % letters : random() % alphabet.size()];
        const std::string expected = shape_reference::Shape(text);
        const std::string shaped = text::persian::Shape(text);
        if (shaped != expected) {
            ++mismatches;
            ADD_FAILURE() << "text " << testing::PrintToString(text) << "\n  shaped   "
                          << testing::PrintToString(shaped) << "\n  expected "
                          << testing::PrintToString(expected);
        }
    }
}

// Long lines and many lines, past any buffer a short label would fill.
TEST(ShapeReference, AgreesOnLongTexts) {
    const std::vector<std::string> alphabet = shape_corpus::Alphabet();
    std::mt19937 random(11);
    for (const std::size_t length : {1000, 20000, 300000}) {
        std::string text;
        while (text.size() < length) text += alphabet[random() % alphabet.size()];
        EXPECT_EQ(text::persian::Shape(text), shape_reference::Shape(text)) << length << " bytes";
        std::string oneLine = text;
        for (char& c : oneLine)
            if (c == '\n') c = ' ';
        EXPECT_EQ(text::persian::Shape(oneLine), shape_reference::Shape(oneLine))
            << length << " bytes on one line";
    }
}

}  // namespace

// Shape against a plain reference on a large generated corpus: the line rules written out on code
// points, one step after the other, with none of Shape's tables or shortcuts. Every text is built from
// the characters where the rules turn: letters of both joining classes, characters of the Arabic block
// that are no letters, digits of several scripts, the marks that join left-to-right runs, parentheses,
// line feeds and carriage returns, and malformed UTF-8.
#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "tests/text/ShapeCorpus.h"
#include "text/Forms.h"
#include "text/NdTable.h"
#include "text/Persian.h"
#include "text/Utf8.h"

namespace {

using Persian::detail::FindForms;
using Persian::detail::FormsEntry;

bool ReferenceIsLtr(char32_t c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == ':' || c == '.' || c == '/') return true;
    for (const auto& r : Persian::detail::kNdRanges)
        if (c >= r.first && c <= r.last) return true;
    return false;
}

// One line: no letter leaves it as it is; else each letter takes its form by its neighbours in the
// line as typed, the whole line is reversed, each left-to-right run is reversed back into reading
// order, and the parentheses outside runs swap.
std::u32string ReferenceLine(const std::u32string& line) {
    bool anyLetter = false;
    for (char32_t c : line) anyLetter |= FindForms(c) != nullptr;
    if (!anyLetter) return line;
    std::u32string buffer = line;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const FormsEntry* entry = FindForms(line[i]);
        if (!entry) continue;
        const FormsEntry* before = i > 0 ? FindForms(line[i - 1]) : nullptr;
        const bool joinsPrevious = before && before->count == 4;
        const bool joinsNext = entry->count == 4 && i + 1 < line.size() && FindForms(line[i + 1]);
        buffer[i] = entry->forms[(joinsPrevious ? 1 : 0) + (joinsNext ? 2 : 0)];
    }
    std::reverse(buffer.begin(), buffer.end());
    for (std::size_t j = 0; j < buffer.size(); ++j) {
        if (ReferenceIsLtr(buffer[j])) {
            std::size_t n = 0;
            while (j + n + 1 < buffer.size() && ReferenceIsLtr(buffer[j + n + 1])) ++n;
            std::reverse(buffer.begin() + j, buffer.begin() + j + n + 1);
            j += n;
        } else if (buffer[j] == '(') {
            buffer[j] = ')';
        } else if (buffer[j] == ')') {
            buffer[j] = '(';
        }
    }
    return buffer;
}

std::string ReferenceShape(std::string_view text) {
    if (text.empty()) return std::string();
    std::vector<std::u32string> lines(1);
    for (char32_t c : text::utf8::Decode(text)) {
        if (c == '\n')
            lines.emplace_back();
        else
            lines.back().push_back(c);
    }
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) out += '\n';
        out += text::utf8::Encode(ReferenceLine(lines[i]));
    }
    return out;
}

TEST(ShapeReference, AgreesOnGeneratedTexts) {
    const std::vector<std::string> alphabet = shape_corpus::Alphabet();
    const std::size_t letters = std::size(Persian::detail::kForms);
    std::mt19937 random(7);
    int mismatches = 0;
    for (int n = 0; n < 100000 && mismatches < 5; ++n) {
        // Mostly letters, so that words form, with the rest of the alphabet between them.
        std::string text;
        const std::size_t length = random() % 24;
        for (std::size_t k = 0; k < length; ++k)
            text += alphabet[random() % 2 ? random() % letters : random() % alphabet.size()];
        const std::string expected = ReferenceShape(text);
        const std::string shaped = Persian::Shape(text);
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
        EXPECT_EQ(Persian::Shape(text), ReferenceShape(text)) << length << " bytes";
        std::string oneLine = text;
        for (char& c : oneLine)
            if (c == '\n') c = ' ';
        EXPECT_EQ(Persian::Shape(oneLine), ReferenceShape(oneLine)) << length << " bytes on one line";
    }
}

}  // namespace

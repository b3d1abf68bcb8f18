// Text layout: wrapping, truncation, best fit, right-to-left wrapping, alignment, caching, drawing.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/ui/Fakes.h"
#include "text/Utf8.h"
#include "ui/Scene.h"
#include "ui/Text.h"

using namespace ui;
using uitest::FakeFont;
using uitest::RecordingCanvas;

namespace {

struct TextFixture : ::testing::Test {
    Scene scene;
    FakeFont font;
    RecordingCanvas canvas;

    // A label as the application builds them: wrapping, truncating, best fit from max(size - 8, 10).
    Text* Label(const std::string& s, float w, float h, int size, bool bestFit = true) {
        auto* t = scene.Root().Add<Text>(s);
        t->SetRect(0, 0, w, h);
        t->SetFont(&font);
        t->SetText(s);
        t->SetFontSize(size);
        t->SetWrap(true);
        t->SetTruncate(true);
        if (bestFit) t->SetBestFit(true, std::max(size - 8, 10), size);
        return t;
    }

    static std::vector<std::string> Lines(Text* t) {
        std::vector<std::string> out;
        for (auto& l : t->GetLayout().lines) out.push_back(t->GetText().substr(l.begin, l.end - l.begin));
        return out;
    }
};

std::string Reversed(const std::string& s) {
    std::u32string cps = text::utf8::Decode(s);
    std::reverse(cps.begin(), cps.end());
    return text::utf8::Encode(cps);
}

}  // namespace

TEST_F(TextFixture, WrapsAtSpacesAndBreaksLongWords) {
    // Size 20: every character is 10 units wide, so ten fit in 100.
    Text* t = Label("aaaa bbbb cccc", 100, 200, 20, false);
    EXPECT_EQ(Lines(t), (std::vector<std::string>{"aaaa bbbb", "cccc"}));
    EXPECT_TRUE(t->GetLayout().fits);
    t->SetText("abcdefghijklmnopqrstuvwxy");
    EXPECT_EQ(Lines(t), (std::vector<std::string>{"abcdefghij", "klmnopqrst", "uvwxy"}));
    t->SetText("ab  cd\nefghijklmnop qr");  // hard breaks, runs of spaces dropped at a break
    t->SetSize({50, 200});
    EXPECT_EQ(Lines(t), (std::vector<std::string>{"ab", "cd", "efghi", "jklmn", "op qr"}));
    t->SetText("abc  def");
    EXPECT_EQ(Lines(t), (std::vector<std::string>{"abc", "def"}));
    // Without wrapping a long line overflows and does not fit.
    t->SetWrap(false);
    t->SetText("abcdefgh");
    EXPECT_EQ(Lines(t), (std::vector<std::string>{"abcdefgh"}));
    EXPECT_FALSE(t->GetLayout().fits);
}

TEST_F(TextFixture, TruncationDropsLinesThatDoNotFit) {
    Text* t = Label("aaaa bbbb cccc dddd", 50, 45, 20, false);  // two lines of 20 fit in 45
    EXPECT_EQ(Lines(t), (std::vector<std::string>{"aaaa", "bbbb"}));
    EXPECT_FALSE(t->GetLayout().fits);
    scene.Draw(canvas);
    ASSERT_EQ(canvas.calls.size(), 1u);
    EXPECT_EQ(canvas.calls[0].vertices.size(), 8u * 4);  // the glyphs of the two lines only
    t->SetTruncate(false);
    EXPECT_EQ(Lines(t).size(), 4u);
    t->SetSize({50, 10});
    t->SetTruncate(true);
    t->SetAlign(Align::MiddleCenter);
    // Not even one line fits: the first stays, centred on the box as the alignment says (its
    // 20 units of ascent and descent stand out 5 above and below).
    EXPECT_EQ(Lines(t), (std::vector<std::string>{"aaaa"}));
    EXPECT_NEAR(t->GetLayout().lines[0].baseline, -5 + 16, 1e-3);
}

TEST_F(TextFixture, BestFitPicksTheLargestSizeThatFits) {
    struct Case {
        std::string text;
        float w, h;
        int size;
        int want;
        size_t lines;
    };
    const Case cases[] = {
        {"abcdefghij", 240, 60, 48, 48, 1},       // fits at the top of 40..48
        {"aaaa bbbb cccc", 200, 100, 48, 44, 2},  // 45..48 need three lines; 44 fits two in 100
        {"aaaa bbbb cccc", 200, 50, 48, 40, 1},   // nothing fits: the smallest size, cut to one line
        {"abc", 100, 20, 14, 14, 1},              // 10..14
        {"abcdefghijkl", 70, 20, 14, 11, 1},      // 12 characters at 11: 66 wide
        {"abcdefghijkl", 100, 40, 12, 12, 1},     // 10..12
        {"abcdefghijkl", 55, 20, 12, 10, 2},      // two lines of 10 are just 20 high
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text + " in " + std::to_string(c.w) + "x" + std::to_string(c.h));
        Text* t = Label(c.text, c.w, c.h, c.size);
        EXPECT_EQ(t->ResolvedFontSize(), c.want);
        EXPECT_EQ(t->GetLayout().lines.size(), c.lines);
    }
}

TEST_F(TextFixture, VisualOrderPersianWrapsFromTheRightEnd) {
    // A Persian sentence in logical order; the line handed to the text is its visual order (here
    // simply reversed, as the line-order pass does for a line without Latin runs).
    const std::string w1 = "ما", w2 = "امروز", w3 = "به", w4 = "شهر", w5 = "تازه", w6 = "رفتیم";
    std::string logical = w1 + " " + w2 + " " + w3 + " " + w4 + " " + w5 + " " + w6;
    std::string visual = Reversed(logical);
    // Size 20 (10 per character, ten to a line): "ما امروز" is 8, "به شهر" 6, "تازه رفتیم" 10.
    Text* t = Label(visual, 100, 300, 20, false);
    t->SetAlign(Align::UpperRight);
    auto lines = Lines(t);
    ASSERT_EQ(lines.size(), 3u);
    // The reading starts on the first line: its first words are there, in visual order.
    EXPECT_EQ(lines[0], Reversed(w1 + " " + w2));
    EXPECT_EQ(lines[1], Reversed(w3 + " " + w4));
    EXPECT_EQ(lines[2], Reversed(w5 + " " + w6));
    // Each line keeps its characters in the given order and is aligned to the right.
    const auto& l0 = t->GetLayout().lines[0];
    EXPECT_FLOAT_EQ(l0.x + l0.width, 100);
    // The same sentence in Latin letters wraps from the left as usual.
    Text* latin = Label("ab cdefg hi jkl mnop qrstu", 100, 300, 20, false);
    EXPECT_EQ(Lines(latin), (std::vector<std::string>{"ab cdefg", "hi jkl", "mnop qrstu"}));
}

TEST_F(TextFixture, NineAlignments) {
    // "abcd" at size 20: 40 wide, one line 20 high (ascent 16), in 200 x 100.
    struct Case {
        Align a;
        float x, baseline;
    };
    const Case cases[] = {
        {Align::UpperLeft, 0, 16},  {Align::UpperCenter, 80, 16},  {Align::UpperRight, 160, 16},
        {Align::MiddleLeft, 0, 56}, {Align::MiddleCenter, 80, 56}, {Align::MiddleRight, 160, 56},
        {Align::LowerLeft, 0, 96},  {Align::LowerCenter, 80, 96},  {Align::LowerRight, 160, 96},
    };
    Text* t = Label("abcd", 200, 100, 20, false);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "align " << static_cast<int>(c.a));
        t->SetAlign(c.a);
        const auto& line = t->GetLayout().lines.at(0);
        EXPECT_FLOAT_EQ(line.x, c.x) << static_cast<int>(c.a);
        EXPECT_FLOAT_EQ(line.baseline, c.baseline) << static_cast<int>(c.a);
        EXPECT_EQ(line.caret, (std::vector<float>{c.x, c.x + 10, c.x + 20, c.x + 30, c.x + 40}));
    }
}

TEST_F(TextFixture, LayoutAndGlyphsAreCachedAcrossUnchangedFrames) {
    Text* t = Label("hello world", 300, 100, 30);
    scene.Draw(canvas);
    int layouts = t->LayoutCount();
    int lookups = font.lookups;
    EXPECT_EQ(layouts, 1);
    for (int i = 0; i < 5; ++i) {
        scene.Update(0.016);
        scene.Draw(canvas);
    }
    EXPECT_EQ(t->LayoutCount(), layouts);
    EXPECT_EQ(font.lookups, lookups);  // not even a cached glyph lookup
    // Colour and position changes redraw without a new layout; text and size changes lay out again.
    t->SetColor({1, 0, 0, 1});
    t->SetPosition({5, 5});
    scene.Draw(canvas);
    EXPECT_EQ(t->LayoutCount(), layouts);
    EXPECT_EQ(canvas.calls.back().vertices[0].color.g, 0);
    t->SetText("hello world");  // the same text
    scene.Draw(canvas);
    EXPECT_EQ(t->LayoutCount(), layouts);
    t->SetText("hello");
    scene.Draw(canvas);
    EXPECT_EQ(t->LayoutCount(), layouts + 1);
    t->SetSize({200, 100});
    scene.Draw(canvas);
    EXPECT_EQ(t->LayoutCount(), layouts + 2);
    t->SetFontSize(20);
    t->SetBestFit(false, 10, 20);
    scene.Draw(canvas);
    EXPECT_EQ(t->LayoutCount(), layouts + 3);
}

TEST_F(TextFixture, GlyphsComeAtTheOnScreenPixelSize) {
    Node* stage = scene.Root().Add<Node>();
    stage->SetRect(0, 0, 1080, 1920);
    stage->SetScale({1.5f, 1.5f});
    auto* t = stage->Add<Text>();
    t->SetRect(10, 20, 400, 100);
    t->SetFont(&font);
    t->SetFontSize(35);
    t->SetColor({0.2f, 0.3f, 0.4f, 1});
    t->SetText("a b");
    scene.Draw(canvas);
    ASSERT_EQ(canvas.calls.size(), 1u);
    EXPECT_EQ(font.pixelSizes, (std::vector<int>{53, 53, 53}));  // round(35 x 1.5)
    const auto& c = canvas.calls[0];
    EXPECT_EQ(c.texture, font.Atlas());
    ASSERT_EQ(c.vertices.size(), 8u);  // two glyphs: the space has no quad
    EXPECT_EQ(c.indices.size(), 12u);
    // Laid out in node units at 35 and placed in screen pixels: the second glyph's pen is at 35 units.
    float k = 35 * 1.5f / 53;
    EXPECT_NEAR(c.vertices[4].pos.x, 1.5f * (10 + 35), 1e-3);
    EXPECT_NEAR(c.vertices[4].pos.y, 1.5f * (20 + 28) - 0.8f * 53 * k, 1e-3);
    EXPECT_NEAR(c.vertices[7].pos.x - c.vertices[4].pos.x, 0.5f * 53 * k, 1e-3);
    EXPECT_FLOAT_EQ(c.vertices[0].color.b, 0.4f);
    // A transparent text draws nothing.
    t->SetColor({0, 0, 0, 0});
    canvas.calls.clear();
    scene.Draw(canvas);
    EXPECT_TRUE(canvas.calls.empty());
}

TEST_F(TextFixture, MarkupIsShownLiterally) {
    Text* t = Label("<b>x</b>", 200, 40, 20, false);
    EXPECT_EQ(Lines(t), (std::vector<std::string>{"<b>x</b>"}));
    EXPECT_EQ(t->GetLayout().lines[0].caret.size(), 9u);
}

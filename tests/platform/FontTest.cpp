// FreeType metrics and glyphs with the app's font, the system default font, and the box fallback.
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/FreeTypeFont.h"
#include "platform/Resources.h"

using namespace platform;

namespace {

// A missing font records a failure but still returns null, so each caller asserts on the pointer
// before using it.
std::unique_ptr<FreeTypeFont> Vazirmatn() {
    auto font = FreeTypeFont::Open(VELMORA_RESOURCE_DIR "/Fonts/Vazirmatn.ttf");
    if (!font) ADD_FAILURE() << "run scripts/deps.sh for this build folder to fetch the font";
    return font;
}

// Sum of the coverage inside the glyph's atlas rectangle.
int Ink(ui::Font& font, const ui::Glyph& g) {
    const ui::Bitmap& atlas = *font.Atlas();
    // The glyph holds fractions of the atlas size; adding 0.5 before the cast rounds to the
    // nearest pixel edge. In an atlas 512 wide, a product of 127.999 becomes 128 instead of 127.
    int x0 = static_cast<int>(g.u0 * atlas.width + 0.5f), x1 = static_cast<int>(g.u1 * atlas.width + 0.5f);
    int y0 = static_cast<int>(g.v0 * atlas.height + 0.5f), y1 = static_cast<int>(g.v1 * atlas.height + 0.5f);
    int ink = 0;
    // The far edges are exclusive, so pixels of a neighbouring glyph that starts at x1 or y1 are
    // not counted. Byte 3 of a pixel is its coverage.
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) ink += atlas.Pixel(x, y)[3];
    return ink;
}

TEST(FreeTypeFont, MetricsAreSaneAndLinear) {
    auto font = Vazirmatn();
    ASSERT_TRUE(font);
    EXPECT_GT(font->Ascent(40), 20);
    EXPECT_GT(font->Descent(40), 0);
    // A line must hold the ascent and the descent without overlap; the 0.01 only absorbs float
    // rounding.
    EXPECT_GE(font->LineHeight(40), font->Ascent(40) + font->Descent(40) - 0.01f);
    for (char32_t cp : {U'A', U'\u0628', U'\uFE91', U'\u06F4', U' '}) {
        float a10 = font->Advance(cp, 10);
        EXPECT_GT(a10, 0) << static_cast<int>(cp);
        // Advances must scale exactly with the size, also for fractional sizes: from 10 to 30 is a
        // factor of 3, from 10 to 7.5 a factor of 0.75.
        EXPECT_NEAR(font->Advance(cp, 30), 3 * a10, 1e-3f);
        EXPECT_NEAR(font->Advance(cp, 7.5f), 0.75f * a10, 1e-3f);
    }
    EXPECT_NEAR(font->LineHeight(64), 2 * font->LineHeight(32), 1e-3f);
    EXPECT_EQ(font->CachedGlyphs(), 0u);  // metrics never rasterise
}

TEST(FreeTypeFont, PersianFormsAndDigitsHaveInk) {
    auto font = Vazirmatn();
    ASSERT_TRUE(font);
    for (char32_t cp : {U'\uFE91', U'\u06F4', U'\uFEE8', U'\u06F0'}) {
        EXPECT_TRUE(font->HasGlyph(cp)) << std::hex << static_cast<int>(cp);
        const ui::Glyph& g = font->GetGlyph(cp, 48);
        ASSERT_FALSE(g.empty) << std::hex << static_cast<int>(cp);
        EXPECT_GT(g.x1, g.x0);
        EXPECT_GT(g.y1, g.y0);
        EXPECT_LT(g.y0, 0);  // above the baseline
        // A fully covered pixel adds 255, so this asks for more ink than 20 solid pixels.
        EXPECT_GT(Ink(*font, g), 255 * 20);
        EXPECT_NEAR(g.advance, font->Advance(cp, 48), 1e-3f);
    }
    const ui::Glyph& space = font->GetGlyph(U' ', 48);
    EXPECT_TRUE(space.empty);
    EXPECT_GT(space.advance, 0);
}

TEST(FreeTypeFont, AtlasVersionMovesOnlyForNewGlyphs) {
    auto font = Vazirmatn();
    ASSERT_TRUE(font);
    font->GetGlyph(U'\uFE91', 40);
    uint64_t v = font->Atlas()->version;
    const ui::Glyph* first = &font->GetGlyph(U'\uFE91', 40);
    EXPECT_EQ(font->Atlas()->version, v);  // cached
    font->GetGlyph(U' ', 40);
    EXPECT_EQ(font->Atlas()->version, v);  // nothing to draw, nothing added
    font->GetGlyph(U'\uFE91', 41);
    EXPECT_GT(font->Atlas()->version, v);  // another size is another glyph
    // The address is compared, not the contents: adding the glyph of size 41 must not move a
    // cached one that a caller still refers to.
    EXPECT_EQ(first, &font->GetGlyph(U'\uFE91', 40));
}

TEST(FreeTypeFont, AFullAtlasStartsOverAndGlyphsComeBack) {
    auto font = Vazirmatn();
    ASSERT_TRUE(font);
    const ui::Glyph first = font->GetGlyph(U'\u06F4', 30);
    const uint64_t firstVersion = font->Atlas()->version;
    // Large glyphs at ever more sizes (a zoom settling at one after another) fill the atlas.
    size_t most = 0;
    bool startedOver = false;
    for (int size = 200; size < 600 && !startedOver; ++size) {
        const ui::Glyph& g = font->GetGlyph(U'\uFEE8', size);
        ASSERT_FALSE(g.empty) << size;
        EXPECT_GT(Ink(*font, g), 0) << size;
        startedOver = font->CachedGlyphs() < most;
        most = std::max(most, font->CachedGlyphs());
    }
    ASSERT_TRUE(startedOver);
    EXPECT_LE(font->Atlas()->height, 4096);
    // A glyph from before is drawn again where it now is.
    const ui::Glyph& again = font->GetGlyph(U'\u06F4', 30);
    EXPECT_FALSE(again.empty);
    EXPECT_GT(Ink(*font, again), 255 * 20);
    EXPECT_EQ(again.x1 - again.x0, first.x1 - first.x0);
    EXPECT_GT(font->Atlas()->version, firstVersion);
}

TEST(FreeTypeFont, AtlasGrowthKeepsGlyphsInPlace) {
    auto font = Vazirmatn();
    ASSERT_TRUE(font);
    // Kept as a reference on purpose: growth changes the texture coordinates, and the last check
    // must read the new ones through it.
    const ui::Glyph& g = font->GetGlyph(U'\u06F4', 30);
    int ink = Ink(*font, g);
    // The loop below tests the height once per size, and each size adds 36 code points. It ends
    // after the size that made the atlas grow, or after 20 sizes (60 to 136), when the next check
    // fails.
    int height = font->Atlas()->height;
    // Many large glyphs force the atlas to grow.
    for (int size = 60; size < 140 && font->Atlas()->height == height; size += 4)
        for (char32_t cp = 0x0627; cp <= 0x064A; ++cp) font->GetGlyph(cp, size);
    EXPECT_GT(font->Atlas()->height, height);
    EXPECT_EQ(Ink(*font, g), ink);  // same pixels under the updated coordinates
}

TEST(FreeTypeFont, MissingCodePointsAndBadSizesDoNotCrash) {
    auto font = Vazirmatn();
    ASSERT_TRUE(font);
    EXPECT_FALSE(font->HasGlyph(U'\U0001F600'));
    const ui::Glyph& g = font->GetGlyph(U'\U0001F600', 32);  // .notdef or empty
    EXPECT_GE(g.advance, 0);
    // Sizes of zero and below give an empty glyph rather than an error.
    EXPECT_TRUE(font->GetGlyph(U'A', 0).empty);
    EXPECT_TRUE(font->GetGlyph(U'A', -5).empty);
    font->GetGlyph(U'A', 5000);  // larger than the atlas: empty, no crash
    EXPECT_FALSE(FreeTypeFont::Open("/nonexistent/font.ttf"));
    EXPECT_FALSE(FreeTypeFont::Open(VELMORA_SOURCE_DIR "/CMakeLists.txt"));  // not a font
}

TEST(DefaultFonts, SystemFontAndBoxFallback) {
    auto def = DefaultFont();
    ASSERT_TRUE(def);
    EXPECT_GT(def->Advance(U'A', 20), 0);
    EXPECT_GT(def->LineHeight(20), 0);

    // The box font needs no font file, yet it must draw something for a Persian letter form and
    // nothing for a space.
    auto box = MakeBoxFont();
    const ui::Glyph& g = box->GetGlyph(U'\uFE91', 24);
    ASSERT_FALSE(g.empty);
    EXPECT_GT(Ink(*box, g), 0);
    EXPECT_TRUE(box->GetGlyph(U' ', 24).empty);
    EXPECT_EQ(box->Advance(U'\u200C', 24), 0);  // the zero-width non-joiner takes no room
    EXPECT_NEAR(box->Advance(U'x', 48), 2 * box->Advance(U'x', 24), 1e-3f);
}

}  // namespace

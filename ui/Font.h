#pragma once
// A font as the toolkit needs it: metrics for layout and rasterised glyphs in an atlas bitmap.
// The platform implements it with FreeType; tests may use a fixed-advance fake.
#include <memory>

#include "ui/Bitmap.h"

namespace ui {

// One rasterised glyph: its quad relative to the pen position on the baseline, in pixels of the
// size it was rasterised at (y down, so the top of a capital is negative), and its place in Atlas().
struct Glyph {
    float advance = 0;
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    float u0 = 0, v0 = 0, u1 = 0, v1 = 0;
    bool empty = true;  // nothing to draw (a space)
};

class Font {
  public:
    virtual ~Font() = default;
    // Metrics at a size given in the caller's units (a design-unit font size, or pixels).
    virtual float Advance(char32_t codePoint, float size) = 0;
    virtual float Ascent(float size) = 0;      // above the baseline, positive
    virtual float Descent(float size) = 0;     // below the baseline, positive
    virtual float LineHeight(float size) = 0;  // baseline to baseline
    // The glyph rasterised at a whole pixel size; its pixels live in Atlas(). Never null.
    virtual const Glyph& GetGlyph(char32_t codePoint, int pixelSize) = 0;
    // The atlas that GetGlyph fills; its `version` moves on when glyphs are added.
    virtual const Bitmap* Atlas() = 0;
};

}  // namespace ui

#pragma once
// Shelf packing of glyph images into one ui::Bitmap (white RGB, coverage in alpha). The atlas keeps
// its width and doubles its height when full, up to a limit; the fonts recompute their glyphs'
// texture coordinates when it grows, and start it over once it is full at the limit. Every change
// bumps the bitmap's `version`.
#include <cstdint>
#include <vector>

#include "ui/Bitmap.h"

namespace platform {

class GlyphAtlas {
  public:
    explicit GlyphAtlas(int width = 1024, int initialHeight = 256, int maxHeight = 4096);

    // Finds room for a w x h image (a one-pixel gap is kept around it); false when the atlas is full.
    bool Place(int w, int h, int* x, int* y);
    // Copies 8-bit coverage rows into the atlas at (x, y) and bumps the version.
    void Blit(int x, int y, int w, int h, const uint8_t* coverage, int pitch);
    // Sets every pixel of the rectangle to full coverage.
    void Fill(int x, int y, int w, int h);
    // Empties the atlas, keeping its size: every place handed out is free again.
    void Clear();

    const ui::Bitmap& Bitmap() const { return bitmap_; }
    int Width() const { return bitmap_.width; }
    int Height() const { return bitmap_.height; }
    // Moves on whenever the height changed (texture coordinates must be recomputed).
    int Growths() const { return growths_; }

  private:
    struct Shelf {
        int y, height, nextX;
    };
    bool Grow();

    ui::Bitmap bitmap_;
    int maxHeight_;
    int usedHeight_ = 0;
    int growths_ = 0;
    std::vector<Shelf> shelves_;
};

}  // namespace platform

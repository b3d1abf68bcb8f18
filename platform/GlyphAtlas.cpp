/*
 * Packs glyph images into shelves, rows of fixed height filled from left to right and stacked
 * downwards. Place reserves a spot, growing the bitmap if it must, and Blit or Fill then writes
 * coverage there. Neither checks bounds, so their rectangles should come from Place.
 */
#include "platform/GlyphAtlas.h"

#include <algorithm>

namespace platform {
namespace {
constexpr int kGap = 1;  // keeps bilinear filtering from bleeding a neighbour in

// RGB stays white even where alpha is 0, so filtering at a glyph's edge blends only coverage.
// `fromRow` lets Grow spare the rows already in use.
void ClearToWhite(ui::Bitmap& b, size_t fromRow) {
    for (size_t i = fromRow * b.width * 4; i < b.rgba.size(); i += 4) {
        b.rgba[i] = b.rgba[i + 1] = b.rgba[i + 2] = 255;
        b.rgba[i + 3] = 0;
    }
}
}  // namespace

GlyphAtlas::GlyphAtlas(int width, int initialHeight, int maxHeight)
    : bitmap_(width, initialHeight), maxHeight_(std::max(initialHeight, maxHeight)) {
    bitmap_.linear = true;
    ClearToWhite(bitmap_, 0);
    bitmap_.version = 1;
}

// On false, x and y are left unset, though the bitmap may already have grown.
bool GlyphAtlas::Place(int w, int h, int* x, int* y) {
    int sw = w + 2 * kGap, sh = h + 2 * kGap;
    if (w <= 0 || h <= 0 || sw > bitmap_.width || sh > maxHeight_) return false;
    // 1. The lowest shelf that fits without wasting more than a third of its height.
    Shelf* best = nullptr;
    // A 10 x 12 image needs 12 x 14 with its gaps, so shelves 14 to 21 high qualify.
    for (auto& s : shelves_)
        if (s.height >= sh && s.height * 2 <= sh * 3 && s.nextX + sw <= bitmap_.width)
            if (!best || s.height < best->height) best = &s;
    // 2. Else a new shelf under the last one, growing the bitmap when needed.
    if (!best) {
        while (usedHeight_ + sh > bitmap_.height)
            if (!Grow()) return false;
        shelves_.push_back({usedHeight_, sh, 0});
        usedHeight_ += sh;
        best = &shelves_.back();
    }
    *x = best->nextX + kGap;
    *y = best->y + kGap;
    best->nextX += sw;
    return true;
}

bool GlyphAtlas::Grow() {
    if (bitmap_.height >= maxHeight_) return false;
    int old = bitmap_.height;
    bitmap_.height = std::min(maxHeight_, old * 2);
    // The width never changes, so resizing keeps existing pixels at their x and y.
    bitmap_.rgba.resize(static_cast<size_t>(bitmap_.width) * bitmap_.height * 4);
    ClearToWhite(bitmap_, static_cast<size_t>(old));
    ++bitmap_.version;
    ++growths_;
    return true;
}

void GlyphAtlas::Blit(int x, int y, int w, int h, const uint8_t* coverage, int pitch) {
    for (int row = 0; row < h; ++row) {
        const uint8_t* src = coverage + static_cast<ptrdiff_t>(row) * pitch;
        uint8_t* dst = bitmap_.Pixel(x, y + row);
        // Only alpha is written, as RGB is already white.
        for (int col = 0; col < w; ++col) dst[col * 4 + 3] = src[col];
    }
    ++bitmap_.version;
}

// Growths() does not move here, so callers must drop their old places themselves.
void GlyphAtlas::Clear() {
    shelves_.clear();
    usedHeight_ = 0;
    ClearToWhite(bitmap_, 0);
    ++bitmap_.version;
}

void GlyphAtlas::Fill(int x, int y, int w, int h) {
    for (int row = 0; row < h; ++row) {
        uint8_t* dst = bitmap_.Pixel(x, y + row);
        for (int col = 0; col < w; ++col) dst[col * 4 + 3] = 255;
    }
    ++bitmap_.version;
}

}  // namespace platform

#pragma once
// A CPU-side RGBA image. Canvases upload it on first use and again whenever `version` moves on,
// so code that makes pictures (the rounded sprite, the glyph atlas, a loaded PNG) needs no renderer.
#include <cstdint>
#include <memory>
#include <vector>

namespace ui {

struct Bitmap {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgba;  // width * height * 4 bytes, rows top to bottom, straight alpha
    bool linear = true;         // bilinear filtering; false for nearest
    uint64_t version = 0;       // bump after changing pixels
    uint64_t id = NextId();     // stable identity for canvases' texture caches

    Bitmap() = default;
    Bitmap(int w, int h) : width(w), height(h), rgba(static_cast<size_t>(w) * h * 4, 0) {}
    uint8_t* Pixel(int x, int y) { return &rgba[(static_cast<size_t>(y) * width + x) * 4]; }
    const uint8_t* Pixel(int x, int y) const { return &rgba[(static_cast<size_t>(y) * width + x) * 4]; }

    static uint64_t NextId() {
        static uint64_t next = 1;
        return next++;
    }
};

// A sprite: a bitmap with a nine-slice border in pixels. One sprite pixel is one design unit.
struct Sprite {
    std::shared_ptr<Bitmap> bitmap;
    float borderLeft = 0;
    float borderTop = 0;
    float borderRight = 0;
    float borderBottom = 0;
};

}  // namespace ui

/*
 * Derives each pixel's alpha from its distance to an inner square, then wraps the bitmap in a
 * sprite.
 */
#include "ui/Rounded.h"

#include <algorithm>
#include <cmath>

namespace ui {

std::shared_ptr<Bitmap> MakeRoundedBitmap() {
    auto bmp = std::make_shared<Bitmap>(64, 64);
    bmp->linear = true;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            // Columns 18 to 45 give 0; columns 0 and 63 give 18, which leaves the outermost ring
            // transparent.
            float dx = float(std::max({18 - x, x - 45, 0}));
            float dy = float(std::max({18 - y, y - 45, 0}));
            float a = std::clamp(18.f - std::sqrt(dx * dx + dy * dy), 0.f, 1.f);
            uint8_t* p = bmp->Pixel(x, y);
            p[0] = p[1] = p[2] = 255;
            p[3] = static_cast<uint8_t>(std::lround(a * 255.f));
        }
    bmp->version = 1;
    return bmp;
}

Sprite MakeRoundedSprite() {
    Sprite s;
    s.bitmap = MakeRoundedBitmap();
    // Wider than the 18-pixel corner curves, which keeps them out of the stretched middle.
    s.borderLeft = s.borderTop = s.borderRight = s.borderBottom = 20;
    return s;
}

}  // namespace ui

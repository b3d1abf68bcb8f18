#pragma once
// The rounded sprite every panel is drawn with: a white rounded square made in code.
#include <memory>

#include "ui/Bitmap.h"

namespace ui {

// 64 x 64, white, bilinear: the corners are quarter circles centred 18 pixels in from each edge,
// opaque up to 17 pixels from that centre and fading to transparent at 18.
std::shared_ptr<Bitmap> MakeRoundedBitmap();

// The same bitmap as a sprite with 20-pixel nine-slice borders on every side.
Sprite MakeRoundedSprite();

}  // namespace ui

/*
 * Draws a bitmap as one quad or as a nine-slice grid of 16 vertices, already in screen pixels. The
 * setters store what changed and ask the scene for a frame; Draw then rebuilds the vertices only
 * if the sprite, the world placement or the drawn colour differs from the last build. The vertex
 * count that Build leaves behind tells Draw which index table to use.
 */
#include "ui/Image.h"

#include <algorithm>

#include "ui/Canvas.h"

namespace ui {

namespace {
// Row-major 4 x 4 grid of the nine-slice, two triangles per cell.
constexpr std::array<int, 54> kNineIndices = [] {
    std::array<int, 54> idx{};
    int k = 0;
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 3; ++col) {
            // Corners of the cell: a and b on top, c and d below. The centre cell (row 1, column
            // 1) gives 5, 6, 9, 10, so its triangles are 5 6 10 and 5 10 9.
            int a = row * 4 + col, b = a + 1, c = a + 4, d = a + 5;
            int cell[6] = {a, b, d, a, d, c};
            for (int v : cell) idx[k++] = v;
        }
    return idx;
}();
// Vertices come row by row: 0 and 1 on top, 2 and 3 below, split along the diagonal from 0 to 3.
constexpr std::array<int, 6> kQuadIndices = {0, 1, 3, 0, 3, 2};

}  // namespace

void Image::SetSprite(Sprite sprite) {
    sprite_ = std::move(sprite);
    // One positive border is enough for the grid; a sprite with none is drawn as a plain stretched
    // quad.
    nineSlice_ = sprite_.borderLeft > 0 || sprite_.borderTop > 0 || sprite_.borderRight > 0 ||
                 sprite_.borderBottom > 0;
    geometryDirty_ = true;
    MarkChanged();
}

void Image::SetBitmap(std::shared_ptr<Bitmap> bitmap) {
    sprite_ = Sprite{};
    sprite_.bitmap = std::move(bitmap);
    nineSlice_ = false;
    geometryDirty_ = true;
    MarkChanged();
}

void Image::SetColor(Color c) {
    // No dirty flag is needed for colours: Draw compares the product of both with the colour it
    // last built.
    if (c == color_) return;
    color_ = c;
    MarkChanged();
}

void Image::SetStateTint(Color c) {
    if (c == stateTint_) return;
    stateTint_ = c;
    MarkChanged();
}

void Image::Build() {
    Color c = DrawnColor();
    Vec2 size = RectSize();
    float w = size.x, h = size.y;
    if (!nineSlice_) {
        const float xs[2] = {0, w}, ys[2] = {0, h};
        for (int j = 0; j < 2; ++j)
            for (int i = 0; i < 2; ++i)
                verts_[j * 2 + i] = {ToWorld({xs[i], ys[j]}), c, {float(i), float(j)}};
        vertexCount_ = 4;
        return;
    }
    // Borders are in sprite pixels, one pixel per unit. On an axis too short for both borders they
    // shrink by the same factor so that they meet.
    float l = sprite_.borderLeft, r = sprite_.borderRight, t = sprite_.borderTop, b = sprite_.borderBottom;
    // Borders of 20 and 40 on a width of 30 give k = 0.5, so they become 10 and 20 and meet at x =
    // 10. Without this the inner columns would cross and the cells overlap.
    if (l + r > w && l + r > 0) {
        float k = std::max(w, 0.f) / (l + r);
        l *= k;
        r *= k;
    }
    if (t + b > h && t + b > 0) {
        float k = std::max(h, 0.f) / (t + b);
        t *= k;
        b *= k;
    }
    // Without a bitmap of positive size, 1 stands in so that the divisions below stay defined.
    float bw = 1, bh = 1;
    if (sprite_.bitmap && sprite_.bitmap->width > 0 && sprite_.bitmap->height > 0) {
        bw = float(sprite_.bitmap->width);
        bh = float(sprite_.bitmap->height);
    }
    const float xs[4] = {0, l, w - r, w}, ys[4] = {0, t, h - b, h};
    // Texture coordinates use the full borders, not the shrunk ones: a squeezed corner still shows
    // all of its pixels.
    const float us[4] = {0, sprite_.borderLeft / bw, 1 - sprite_.borderRight / bw, 1};
    const float vs[4] = {0, sprite_.borderTop / bh, 1 - sprite_.borderBottom / bh, 1};
    for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 4; ++i) verts_[j * 4 + i] = {ToWorld({xs[i], ys[j]}), c, {us[i], vs[j]}};
    vertexCount_ = 16;
}

void Image::Draw(Canvas& canvas) {
    Color c = DrawnColor();
    // Leaving here or at an empty rect keeps the dirty flag and the old vertices, so a later
    // visible draw still rebuilds.
    if (c.a <= 0) return;  // fully transparent: nothing to see
    Vec2 size = RectSize();
    if (size.x <= 0 || size.y <= 0) return;
    Placement at = WorldPlacement();
    // The placement holds the local size as well as origin and scale, so a resize is caught here
    // too.
    if (geometryDirty_ || !(at == builtAt_) || c != builtColor_) {
        Build();
        geometryDirty_ = false;
        builtAt_ = at;
        builtColor_ = c;
    }
    const Bitmap* tex = sprite_.bitmap.get();
    std::span<const Vertex> v(verts_.data(), vertexCount_);
    if (vertexCount_ == 16)
        canvas.DrawTriangles(tex, v, kNineIndices);
    else
        canvas.DrawTriangles(tex, v, kQuadIndices);
}

}  // namespace ui

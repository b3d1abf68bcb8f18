/*
 * Cuts triangle draws to a rectangle before handing them to the target canvas. A draw passes
 * unchanged when no clip is set or its bounds lie within the clip, and is dropped when they miss
 * it. Otherwise its triangles are cut against the four edges in turn, and what remains goes out as
 * one new indexed draw.
 */
#include "ui/ClipCanvas.h"

#include <algorithm>
#include <cmath>

namespace ui {
namespace {

Vertex Lerp(const Vertex& a, const Vertex& b, float t) {
    auto mix = [t](float x, float y) { return x + (y - x) * t; };
    return {{mix(a.pos.x, b.pos.x), mix(a.pos.y, b.pos.y)},
            {mix(a.color.r, b.color.r), mix(a.color.g, b.color.g), mix(a.color.b, b.color.b),
             mix(a.color.a, b.color.a)},
            {mix(a.uv.x, b.uv.x), mix(a.uv.y, b.uv.y)}};
}

// One edge of the rectangle: keeps the part of the polygon where `inside` holds (Sutherland and
// Hodgman). `along` reads the coordinate the edge cuts, `edge` is where.
template <class Along>
void CutBy(const std::vector<Vertex>& in, std::vector<Vertex>& out, Along along, float edge, bool keepAbove) {
    // in and out must be different vectors, since out is emptied before in is read. An empty
    // polygon stays empty.
    out.clear();
    const size_t n = in.size();
    for (size_t i = 0; i < n; ++i) {
        const Vertex& a = in[i];
        const Vertex& b = in[(i + 1) % n];
        const float da = along(a) - edge, db = along(b) - edge;
        const bool aIn = keepAbove ? da >= 0 : da <= 0;
        const bool bIn = keepAbove ? db >= 0 : db <= 0;
        if (aIn) out.push_back(a);
        // One end is outside, so da - db is not zero and t lies in 0..1. With the edge at 10, a at
        // 4 and b at 16, da = -6 and db = 6 give t = 0.5.
        if (aIn != bIn) out.push_back(Lerp(a, b, da / (da - db)));
    }
}

}  // namespace

RectF Intersect(const RectF& a, const RectF& b) {
    const float x0 = std::max(a.x, b.x), y0 = std::max(a.y, b.y);
    const float x1 = std::min(a.x + a.w, b.x + b.w), y1 = std::min(a.y + a.h, b.y + b.h);
    return {x0, y0, std::max(0.0f, x1 - x0), std::max(0.0f, y1 - y0)};
}

void ClipCanvas::DrawTriangles(const Bitmap* texture, std::span<const Vertex> vertices,
                               std::span<const int> indices) {
    if (!clip_) {
        target_.DrawTriangles(texture, vertices, indices);
        return;
    }
    const RectF c = *clip_;
    const float x1 = c.x + c.w, y1 = c.y + c.h;
    // 1. Most draws lie wholly inside (or wholly outside) the rectangle: passed on, or left out.
    float minX = INFINITY, minY = INFINITY, maxX = -INFINITY, maxY = -INFINITY;
    for (const Vertex& v : vertices) {
        minX = std::min(minX, v.pos.x), maxX = std::max(maxX, v.pos.x);
        minY = std::min(minY, v.pos.y), maxY = std::max(maxY, v.pos.y);
    }
    // Without vertices minX stays at +infinity and maxX at -infinity, so the comparison fails.
    if (!(minX <= maxX && minY <= maxY)) return;  // none, or not a number
    if (minX >= c.x && maxX <= x1 && minY >= c.y && maxY <= y1) {
        target_.DrawTriangles(texture, vertices, indices);
        return;
    }
    if (maxX <= c.x || minX >= x1 || maxY <= c.y || minY >= y1 || c.w <= 0 || c.h <= 0) return;

    // 2. Triangle by triangle: inside ones as they are, the others cut into a fan.
    vertices_.clear();
    indices_.clear();
    // Without indices, each three vertices in a row are a triangle. An incomplete last triangle is
    // dropped: 8 entries count as 6.
    const size_t count = indices.empty() ? vertices.size() / 3 * 3 : indices.size() / 3 * 3;
    auto at = [&](size_t k) { return indices.empty() ? static_cast<int>(k) : indices[k]; };
    auto px = [](const Vertex& v) { return v.pos.x; };
    auto py = [](const Vertex& v) { return v.pos.y; };
    for (size_t k = 0; k < count; k += 3) {
        const int i0 = at(k), i1 = at(k + 1), i2 = at(k + 2);
        const auto n = static_cast<int>(vertices.size());
        if (i0 < 0 || i1 < 0 || i2 < 0 || i0 >= n || i1 >= n || i2 >= n) continue;
        polygon_ = {vertices[i0], vertices[i1], vertices[i2]};
        // The cuts pass the polygon back and forth between two buffers, and the fourth leaves the
        // result in polygon_. Each cut can add a corner, so a triangle may end with seven.
        CutBy(polygon_, next_, px, c.x, true);
        CutBy(next_, polygon_, px, x1, false);
        CutBy(polygon_, next_, py, c.y, true);
        CutBy(next_, polygon_, py, y1, false);
        if (polygon_.size() < 3) continue;
        const int base = static_cast<int>(vertices_.size());
        vertices_.insert(vertices_.end(), polygon_.begin(), polygon_.end());
        // Four corners give the triangles 0 1 2 and 0 2 3, shifted by base because the pieces
        // share one vertex list.
        for (int j = 1; j + 1 < static_cast<int>(polygon_.size()); ++j)
            indices_.insert(indices_.end(), {base, base + j, base + j + 1});
    }
    if (!indices_.empty()) target_.DrawTriangles(texture, vertices_, indices_);
}

}  // namespace ui

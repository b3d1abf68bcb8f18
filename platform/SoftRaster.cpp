#include "platform/SoftRaster.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace platform::soft {
namespace {

// x / 255, rounded, for x up to 255 * 255.
inline uint32_t Div255(uint32_t x) {
    x += 128;
    return (x + (x >> 8)) >> 8;
}

// The pixels whose centres lie in [a, b), clamped to [0, n).
inline void Span(float a, float b, int n, int* first, int* end) {
    *first = std::clamp(static_cast<int>(std::ceil(a - 0.5f)), 0, n);
    *end = std::clamp(static_cast<int>(std::ceil(b - 0.5f)), 0, n);
}

inline uint32_t Blend(uint32_t dst, uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
    if (a == 255) return 0xFF000000u | r << 16 | g << 8 | b;
    if (a == 0) return dst;
    const uint32_t inv = 255 - a;
    const uint32_t dr = (dst >> 16) & 255, dg = (dst >> 8) & 255, db = dst & 255, da = dst >> 24;
    return (a + Div255(da * inv)) << 24 | Div255(r * a + dr * inv) << 16 | Div255(g * a + dg * inv) << 8 |
           Div255(b * a + db * inv);
}

// One colour blended over a pixel, two channels at a time (red and blue, alpha and green, each in
// a 16-bit half): `share` holds the colour's channels times its alpha in the same halves.
struct Over {
    uint32_t rbShare, agShare, inv;
    Over(Rgba c)
        : rbShare(uint32_t(c.r) * c.a << 16 | uint32_t(c.b) * c.a),
          agShare(255u * c.a << 16 | uint32_t(c.g) * c.a),
          inv(255u - c.a) {}
    static uint32_t Div255x2(uint32_t x) {
        x += 0x00800080u;
        return ((x + ((x >> 8) & 0x00FF00FFu)) >> 8) & 0x00FF00FFu;
    }
    uint32_t operator()(uint32_t d) const {
        const uint32_t rb = Div255x2((d & 0x00FF00FFu) * inv + rbShare);
        const uint32_t ag = Div255x2(((d >> 8) & 0x00FF00FFu) * inv + agShare);
        return ag << 8 | rb;
    }
};

}  // namespace

void Fill(const Target& t, const Quad& q) {
    int x0, x1, y0, y1;
    Span(q.x0, q.x1, t.width, &x0, &x1);
    Span(q.y0, q.y1, t.height, &y0, &y1);
    if (x0 >= x1 || y0 >= y1 || q.color.a == 0) return;
    const Rgba c = q.color;
    if (c.a == 255) {
        const uint32_t px = 0xFF000000u | uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | c.b;
        for (int y = y0; y < y1; ++y) std::fill(t.pixels + y * t.pitch + x0, t.pixels + y * t.pitch + x1, px);
        return;
    }
    const Over over(c);
    for (int y = y0; y < y1; ++y) {
        uint32_t* row = t.pixels + y * t.pitch;
        for (int x = x0; x < x1; ++x) row[x] = over(row[x]);
    }
}

void Blit(const Target& t, const Texels& tex, const Quad& q) {
    int x0, x1, y0, y1;
    Span(q.x0, q.x1, t.width, &x0, &x1);
    Span(q.y0, q.y1, t.height, &y0, &y1);
    if (x0 >= x1 || y0 >= y1 || q.color.a == 0 || tex.width <= 0 || tex.height <= 0) return;
    // The texel column of every pixel column, and the row of every pixel row, nearest to its centre.
    thread_local std::vector<int> columns;
    columns.resize(static_cast<size_t>(x1 - x0));
    const float du = (q.u1 - q.u0) / (q.x1 - q.x0), dv = (q.v1 - q.v0) / (q.y1 - q.y0);
    for (int x = x0; x < x1; ++x) {
        const float u = q.u0 + (static_cast<float>(x) + 0.5f - q.x0) * du;
        columns[x - x0] = std::clamp(static_cast<int>(std::floor(u * tex.width)), 0, tex.width - 1);
    }
    const uint32_t cr = q.color.r, cg = q.color.g, cb = q.color.b, ca = q.color.a;
    // Opaque white texels (most of a panel, the middle of a glyph) take the colour as it is.
    const uint32_t solid = 0xFF000000u | cr << 16 | cg << 8 | cb;
    const Over over(q.color);
    for (int y = y0; y < y1; ++y) {
        const float v = q.v0 + (static_cast<float>(y) + 0.5f - q.y0) * dv;
        const int ty = std::clamp(static_cast<int>(std::floor(v * tex.height)), 0, tex.height - 1);
        const uint8_t* src = tex.rgba + static_cast<size_t>(ty) * tex.width * 4;
        uint32_t* row = t.pixels + y * t.pitch;
        for (int x = x0; x < x1; ++x) {
            const uint8_t* p = src + columns[x - x0] * 4;
            uint32_t texel;
            std::memcpy(&texel, p, 4);
            if (texel == 0xFFFFFFFFu) {
                row[x] = ca == 255 ? solid : over(row[x]);
                continue;
            }
            if (p[3] == 0) continue;
            const uint32_t a = Div255(p[3] * ca);
            if ((p[0] & p[1] & p[2]) == 255)
                row[x] = Blend(row[x], cr, cg, cb, a);
            else
                row[x] = Blend(row[x], Div255(p[0] * cr), Div255(p[1] * cg), Div255(p[2] * cb), a);
        }
    }
}

bool Flat(const SDL_Vertex* vs, int count, const int* tri) {
    for (int k = 0; k < 3; ++k)
        if (tri[k] < 0 || tri[k] >= count) return true;
    const SDL_FPoint a = vs[tri[0]].position, b = vs[tri[1]].position, c = vs[tri[2]].position;
    return (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x) == 0;
}

bool AxisQuad(const SDL_Vertex* vs, int count, const int* tri, Quad* q) {
    for (int k = 0; k < 6; ++k)
        if (tri[k] < 0 || tri[k] >= count) return false;
    // 1. One colour, corners on an axis-aligned rectangle.
    const SDL_Vertex& first = vs[tri[0]];
    float minX = first.position.x, maxX = minX, minY = first.position.y, maxY = minY;
    for (int k = 1; k < 6; ++k) {
        const SDL_Vertex& v = vs[tri[k]];
        if (v.color.r != first.color.r || v.color.g != first.color.g || v.color.b != first.color.b ||
            v.color.a != first.color.a)
            return false;
        minX = std::min(minX, v.position.x), maxX = std::max(maxX, v.position.x);
        minY = std::min(minY, v.position.y), maxY = std::max(maxY, v.position.y);
    }
    if (!(maxX > minX && maxY > minY)) return false;
    // 2. Each triangle is three different corners and the two leave out opposite ones, so they
    //    cover the rectangle exactly once.
    int missing[2];
    for (int t = 0; t < 2; ++t) {
        int seen = 0;
        for (int k = 0; k < 3; ++k) {
            const SDL_FPoint& p = vs[tri[t * 3 + k]].position;
            if ((p.x != minX && p.x != maxX) || (p.y != minY && p.y != maxY)) return false;
            seen |= 1 << ((p.x == maxX ? 1 : 0) | (p.y == maxY ? 2 : 0));
        }
        if (__builtin_popcount(seen) != 3) return false;
        missing[t] = __builtin_ctz(~seen & 15);
    }
    if ((missing[0] ^ missing[1]) != 3) return false;
    // 3. Texture coordinates that follow the axes: u by x alone, v by y alone.
    bool haveU[2] = {false, false}, haveV[2] = {false, false};
    float us[2] = {0, 0}, vv[2] = {0, 0};
    for (int k = 0; k < 6; ++k) {
        const SDL_Vertex& v = vs[tri[k]];
        const int ix = v.position.x == maxX, iy = v.position.y == maxY;
        if (haveU[ix] && us[ix] != v.tex_coord.x) return false;
        if (haveV[iy] && vv[iy] != v.tex_coord.y) return false;
        us[ix] = v.tex_coord.x, haveU[ix] = true;
        vv[iy] = v.tex_coord.y, haveV[iy] = true;
    }
    *q = {minX,  minY,  maxX,
          maxY,  us[0], vv[0],
          us[1], vv[1], {first.color.r, first.color.g, first.color.b, first.color.a}};
    return true;
}

}  // namespace platform::soft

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

bool FillTriangle(const Target& t, const SDL_Vertex* vs, const int* tri) {
    const SDL_Vertex &v0 = vs[tri[0]], &v1 = vs[tri[1]], &v2 = vs[tri[2]];
    auto same = [](SDL_Color a, SDL_Color b) { return a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a; };
    if (!same(v0.color, v1.color) || !same(v0.color, v2.color)) return false;
    SDL_FPoint p[3] = {v0.position, v1.position, v2.position};
    const float area = (p[1].x - p[0].x) * (p[2].y - p[0].y) - (p[1].y - p[0].y) * (p[2].x - p[0].x);
    if (area == 0 || v0.color.a == 0) return true;
    if (area < 0) std::swap(p[1], p[2]);  // one winding, so that a shared edge belongs to one side only
    const float minY = std::min({p[0].y, p[1].y, p[2].y}), maxY = std::max({p[0].y, p[1].y, p[2].y});
    const float minX = std::min({p[0].x, p[1].x, p[2].x}), maxX = std::max({p[0].x, p[1].x, p[2].x});
    int y0, y1;
    Span(minY, maxY, t.height, &y0, &y1);
    const Rgba c{v0.color.r, v0.color.g, v0.color.b, v0.color.a};
    const uint32_t solid = 0xFF000000u | uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | c.b;
    const Over over(c);
    for (int y = y0; y < y1; ++y) {
        // The pixel centres of this row inside all three edges: each edge bounds x from one side,
        // inclusively on one side and exclusively on the other.
        const float py = static_cast<float>(y) + 0.5f;
        float lo = minX - 1, hi = maxX + 1;
        bool loIn = true, hiIn = true, empty = false;
        for (int e = 0; e < 3 && !empty; ++e) {
            const SDL_FPoint a = p[e], b = p[(e + 1) % 3];
            const float dy = b.y - a.y, dx = b.x - a.x;
            // Inside where dx * (py - a.y) - dy * (x - a.x) >= 0 (or > 0, the other side's edges).
            const float k = dx * (py - a.y);
            if (dy == 0) {
                if (k < 0 || (k == 0 && dx < 0)) empty = true;
                continue;
            }
            const float x = a.x + k / dy;
            if (dy > 0) {
                if (x < hi || (x == hi && hiIn)) hi = x, hiIn = false;  // x < bound
            } else if (x > lo || (x == lo && !loIn)) {
                lo = x, loIn = true;  // x >= bound
            }
        }
        if (empty) continue;
        const int first = std::clamp(static_cast<int>(std::ceil(lo - 0.5f)), 0, t.width);
        int end = std::clamp(static_cast<int>(std::ceil(hi - 0.5f)), 0, t.width);
        if (hiIn) end = std::clamp(static_cast<int>(std::floor(hi - 0.5f)) + 1, 0, t.width);
        uint32_t* row = t.pixels + y * t.pitch;
        if (c.a == 255)
            std::fill(row + std::min(first, end), row + end, solid);
        else
            for (int x = first; x < end; ++x) row[x] = over(row[x]);
    }
    return true;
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

#include "platform/SdlCanvas.h"

#include <SDL.h>

#include <algorithm>
#include <cmath>

namespace platform {
namespace {

constexpr int kMaxCountedTexels = 512 * 512;  // bitmaps up to this size keep their white-texel counts

Uint8 Channel(float v) {
    return static_cast<Uint8>(std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f);
}

}  // namespace

SdlCanvas::SdlCanvas(SDL_Renderer* renderer) : renderer_(renderer) {
    SDL_RendererInfo info;
    if (SDL_GetRendererInfo(renderer_, &info) == 0) flatFills = (info.flags & SDL_RENDERER_SOFTWARE) != 0;
}

SdlCanvas::~SdlCanvas() {
    for (auto& [id, e] : textures_)
        if (e.texture) SDL_DestroyTexture(e.texture);
}

void SdlCanvas::BeginFrame(ui::Vec2 size) {
    size_ = size;
    ++frame_;
    SDL_SetRenderDrawBlendMode(renderer_, SDL_BLENDMODE_BLEND);
}

void SdlCanvas::EndFrame() {
    // A sweep now and then is enough; textures live for evictAfterFrames frames at least.
    if (frame_ % 60 != 0) return;
    for (auto it = textures_.begin(); it != textures_.end();) {
        if (frame_ - it->second.lastFrame > static_cast<uint64_t>(evictAfterFrames)) {
            if (it->second.texture) SDL_DestroyTexture(it->second.texture);
            it = textures_.erase(it);
        } else {
            ++it;
        }
    }
}

void SdlCanvas::CountNotWhite(Entry& e, const ui::Bitmap& b) {
    e.notWhite.clear();
    if (static_cast<long>(b.width) * b.height > kMaxCountedTexels) return;
    const size_t stride = static_cast<size_t>(b.width) + 1;
    e.notWhite.assign(stride * (b.height + 1), 0);
    for (int y = 0; y < b.height; ++y) {
        uint32_t row = 0;
        for (int x = 0; x < b.width; ++x) {
            const uint8_t* p = b.Pixel(x, y);
            row += (p[0] & p[1] & p[2] & p[3]) != 255;
            e.notWhite[(y + 1) * stride + x + 1] = e.notWhite[y * stride + x + 1] + row;
        }
    }
}

bool SdlCanvas::PlainWhite(const Entry& e, float u0, float v0, float u1, float v1) {
    if (e.notWhite.empty()) return false;
    // The texels a filtered lookup may touch, with a texel to spare on every side.
    auto lo = [](float t, int n) { return std::clamp(static_cast<int>(std::floor(t * n)) - 1, 0, n); };
    auto hi = [](float t, int n) { return std::clamp(static_cast<int>(std::ceil(t * n)) + 1, 0, n); };
    int x0 = lo(std::min(u0, u1), e.width), x1 = hi(std::max(u0, u1), e.width);
    int y0 = lo(std::min(v0, v1), e.height), y1 = hi(std::max(v0, v1), e.height);
    if (x1 <= x0 || y1 <= y0) return false;
    const size_t stride = static_cast<size_t>(e.width) + 1;
    auto at = [&](int x, int y) { return e.notWhite[y * stride + x]; };
    return at(x1, y1) - at(x0, y1) - at(x1, y0) + at(x0, y0) == 0;
}

SdlCanvas::Entry* SdlCanvas::EntryFor(const ui::Bitmap& bitmap) {
    if (bitmap.width <= 0 || bitmap.height <= 0 ||
        bitmap.rgba.size() < static_cast<size_t>(bitmap.width) * bitmap.height * 4)
        return nullptr;
    Entry& e = textures_[bitmap.id];
    e.lastFrame = frame_;
    // 1. A new bitmap, or one whose size changed (a glyph atlas that grew): a new texture.
    if (!e.texture || e.width != bitmap.width || e.height != bitmap.height) {
        if (e.texture) SDL_DestroyTexture(e.texture);
        e.texture = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_RGBA32, SDL_TEXTUREACCESS_STATIC,
                                      bitmap.width, bitmap.height);
        if (!e.texture) return nullptr;
        SDL_SetTextureBlendMode(e.texture, SDL_BLENDMODE_BLEND);
        e.width = bitmap.width;
        e.height = bitmap.height;
        e.version = bitmap.version + 1;  // forces the upload below
        e.linear = !bitmap.linear;
    }
    // 2. Pixels changed since the last upload.
    if (e.version != bitmap.version) {
        SDL_UpdateTexture(e.texture, nullptr, bitmap.rgba.data(), bitmap.width * 4);
        e.version = bitmap.version;
        if (flatFills) CountNotWhite(e, bitmap);
        ++uploads_;
    }
    if (e.linear != bitmap.linear) {
        SDL_SetTextureScaleMode(e.texture, bitmap.linear ? SDL_ScaleModeLinear : SDL_ScaleModeNearest);
        e.linear = bitmap.linear;
    }
    return &e;
}

bool SdlCanvas::FlatQuad(const Entry* e, std::span<const ui::Vertex> vs, const int* tri, ui::RectF* rect,
                         ui::Color* color) const {
    for (int k = 0; k < 6; ++k)
        if (tri[k] < 0 || static_cast<size_t>(tri[k]) >= vs.size()) return false;
    // 1. One colour throughout, corners on an axis-aligned rectangle.
    const ui::Vertex& first = vs[tri[0]];
    float minX = first.pos.x, maxX = first.pos.x, minY = first.pos.y, maxY = first.pos.y;
    for (int k = 1; k < 6; ++k) {
        const ui::Vertex& v = vs[tri[k]];
        if (v.color != first.color) return false;
        minX = std::min(minX, v.pos.x), maxX = std::max(maxX, v.pos.x);
        minY = std::min(minY, v.pos.y), maxY = std::max(maxY, v.pos.y);
    }
    if (!(maxX > minX && maxY > minY)) return false;
    // Only rects on whole pixels: the triangle rasteriser and the rect filler round fractional
    // edges differently, which would leave seams (a button springing back from a press).
    auto whole = [](float v) { return std::fabs(v - std::round(v)) < 1e-3f; };
    if (!whole(minX) || !whole(maxX) || !whole(minY) || !whole(maxY)) return false;
    // 2. Each triangle is three different corners, and the two leave out opposite corners, so they
    // meet along one diagonal and cover the rectangle exactly once.
    int missing[2];
    for (int t = 0; t < 2; ++t) {
        int seen = 0;
        for (int k = 0; k < 3; ++k) {
            const ui::Vertex& v = vs[tri[t * 3 + k]];
            bool onX = v.pos.x == minX || v.pos.x == maxX, onY = v.pos.y == minY || v.pos.y == maxY;
            if (!onX || !onY) return false;
            seen |= 1 << ((v.pos.x == maxX ? 1 : 0) | (v.pos.y == maxY ? 2 : 0));
        }
        if (__builtin_popcount(seen) != 3) return false;
        missing[t] = __builtin_ctz(~seen & 15);
    }
    if ((missing[0] ^ missing[1]) != 3) return false;
    // 3. Texels: none, or plain white under the whole rectangle.
    if (e) {
        float u0 = 0, v0 = 0, u1 = 0, v1 = 0;
        bool haveU0 = false, haveU1 = false, haveV0 = false, haveV1 = false;
        for (int k = 0; k < 6; ++k) {
            const ui::Vertex& v = vs[tri[k]];
            float& u = v.pos.x == minX ? u0 : u1;
            bool& hu = v.pos.x == minX ? haveU0 : haveU1;
            if (hu && u != v.uv.x) return false;  // not an axis-aligned mapping
            u = v.uv.x, hu = true;
            float& w = v.pos.y == minY ? v0 : v1;
            bool& hw = v.pos.y == minY ? haveV0 : haveV1;
            if (hw && w != v.uv.y) return false;
            w = v.uv.y, hw = true;
        }
        if (!PlainWhite(*e, u0, v0, u1, v1)) return false;
    }
    minX = std::round(minX), maxX = std::round(maxX), minY = std::round(minY), maxY = std::round(maxY);
    *rect = {minX, minY, maxX - minX, maxY - minY};
    *color = first.color;
    return true;
}

void SdlCanvas::Geometry(SDL_Texture* tex, std::span<const int> indices) {
    if (indices.empty()) return;
    SDL_RenderGeometry(renderer_, tex, reinterpret_cast<const SDL_Vertex*>(scratch_.data()),
                       static_cast<int>(vertexCount_), indices.data(), static_cast<int>(indices.size()));
    ++drawCalls_;
}

void SdlCanvas::DrawTriangles(const ui::Bitmap* texture, std::span<const ui::Vertex> vertices,
                              std::span<const int> indices) {
    if (vertices.empty()) return;
    Entry* entry = texture ? EntryFor(*texture) : nullptr;
    if (texture && !entry) return;
    SDL_Texture* tex = entry ? entry->texture : nullptr;

    scratch_.resize(vertices.size() * sizeof(SDL_Vertex));
    vertexCount_ = vertices.size();
    auto* out = reinterpret_cast<SDL_Vertex*>(scratch_.data());
    for (size_t i = 0; i < vertices.size(); ++i) {
        const ui::Vertex& v = vertices[i];
        out[i].position = {v.pos.x, v.pos.y};
        out[i].color = {Channel(v.color.r), Channel(v.color.g), Channel(v.color.b), Channel(v.color.a)};
        out[i].tex_coord = {v.uv.x, v.uv.y};
    }
    if (!flatFills || indices.size() < 6) {
        if (indices.empty()) {
            SDL_RenderGeometry(renderer_, tex, out, static_cast<int>(vertices.size()), nullptr, 0);
            ++drawCalls_;
        } else {
            Geometry(tex, indices);
        }
        return;
    }

    // Software renderer: flat rectangles are filled directly; the other triangles keep their order
    // relative to them, since later triangles may cover earlier ones.
    pending_.clear();
    size_t i = 0;
    for (; i + 6 <= indices.size(); i += 3) {
        ui::RectF r;
        ui::Color c;
        if (!FlatQuad(entry, vertices, &indices[i], &r, &c)) {
            pending_.insert(pending_.end(), &indices[i], &indices[i] + 3);
            continue;
        }
        Geometry(tex, pending_);
        pending_.clear();
        SDL_SetRenderDrawBlendMode(renderer_, Channel(c.a) == 255 ? SDL_BLENDMODE_NONE : SDL_BLENDMODE_BLEND);
        SDL_SetRenderDrawColor(renderer_, Channel(c.r), Channel(c.g), Channel(c.b), Channel(c.a));
        // Snap both edges to whole pixels, as the triangles beside it are rasterised, so a rect at a
        // fractional position (a button springing back from a press) leaves no seam.
        SDL_FRect fr{r.x, r.y, r.w, r.h};
        SDL_RenderFillRectF(renderer_, &fr);
        SDL_SetRenderDrawBlendMode(renderer_, SDL_BLENDMODE_BLEND);
        ++drawCalls_;
        i += 3;  // the pair's second triangle
    }
    pending_.insert(pending_.end(), indices.begin() + static_cast<ptrdiff_t>(i), indices.end());
    Geometry(tex, pending_);
}

}  // namespace platform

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
    batchCount_ = 0;
    rendererPending_ = true;  // the frame's clear
    SDL_SetRenderDrawBlendMode(renderer_, SDL_BLENDMODE_BLEND);
}

void SdlCanvas::EndFrame() {
    Flush();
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
    // Draws batched so far use the texture as it is now.
    const bool replace = !e.texture || e.width != bitmap.width || e.height != bitmap.height;
    if ((replace || e.version != bitmap.version) && e.texture) Flush();
    // 1. A new bitmap, or one whose size changed (a glyph atlas that grew): a new texture.
    if (replace) {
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
        if (direct_.pixels) e.texels = bitmap.rgba;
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

void SdlCanvas::Box::Add(const Box& o) {
    x0 = std::min(x0, o.x0), y0 = std::min(y0, o.y0);
    x1 = std::max(x1, o.x1), y1 = std::max(y1, o.y1);
}

SdlCanvas::Batch& SdlCanvas::BatchFor(SDL_Texture* tex, bool fill, uint32_t color, const Box& box) {
    // 1. The latest batch of this kind, unless a draw of another kind made since overlaps this one:
    //    then the order matters and a new batch starts.
    constexpr size_t kLookBack = 64;
    Batch* found = nullptr;
    for (size_t i = batchCount_, seen = 0; i-- > 0 && seen < kLookBack; ++seen) {
        Batch& b = batches_[i];
        if (b.texture == tex && b.fill == fill && b.color == color) {
            found = &b;
            break;
        }
        if (!b.bounds.Overlaps(box)) continue;
        bool overlaps = false;
        for (const Box& other : b.boxes)
            if (other.Overlaps(box)) {
                overlaps = true;
                break;
            }
        if (overlaps) break;
    }
    // 2. Else a new one at the end, reusing a spare batch's buffers.
    if (!found) {
        if (batchCount_ == batches_.size()) batches_.emplace_back();
        found = &batches_[batchCount_++];
        found->texture = tex;
        found->fill = fill;
        found->color = color;
        found->vertices.clear();
        found->indices.clear();
        found->rects.clear();
        found->boxes.clear();
        found->bounds = box;
    }
    found->boxes.push_back(box);
    found->bounds.Add(box);
    return *found;
}

void SdlCanvas::DrawBatch(Batch& b) {
    if (b.fill) {
        if (!b.rects.empty()) SubmitFills(b.rects.data(), b.rects.size() / 4, b.color);
        return;
    }
    if (b.indices.empty()) return;
    Submit(b.entry, b.vertices.data(), static_cast<int>(b.vertices.size() / sizeof(SDL_Vertex)),
           b.indices.data(), static_cast<int>(b.indices.size()));
}

void SdlCanvas::SetDirectTarget(SDL_Surface* surface) {
    direct_ = {};
    if (!surface || surface->format->format != SDL_PIXELFORMAT_ARGB8888 || SDL_MUSTLOCK(surface)) return;
    direct_.pixels = static_cast<uint32_t*>(surface->pixels);
    direct_.width = surface->w;
    direct_.height = surface->h;
    direct_.pitch = surface->pitch / 4;
}

void SdlCanvas::SettleRenderer() {
    if (!rendererPending_) return;
    SDL_RenderFlush(renderer_);
    rendererPending_ = false;
}

void SdlCanvas::SubmitFills(const float* rects, size_t count, uint32_t color) {
    ++drawCalls_;
    const Uint8 r = color >> 24, g = (color >> 16) & 255, b = (color >> 8) & 255, a = color & 255;
    if (direct_.pixels) {
        SettleRenderer();
        for (size_t i = 0; i < count; ++i) {
            const float* f = rects + i * 4;
            soft::Fill(direct_, {f[0], f[1], f[0] + f[2], f[1] + f[3], 0, 0, 0, 0, {r, g, b, a}});
        }
        return;
    }
    SDL_SetRenderDrawBlendMode(renderer_, a == 255 ? SDL_BLENDMODE_NONE : SDL_BLENDMODE_BLEND);
    SDL_SetRenderDrawColor(renderer_, r, g, b, a);
    SDL_RenderFillRectsF(renderer_, reinterpret_cast<const SDL_FRect*>(rects), static_cast<int>(count));
    SDL_SetRenderDrawBlendMode(renderer_, SDL_BLENDMODE_BLEND);
    rendererPending_ = true;
}

void SdlCanvas::Submit(const Entry* entry, const void* vertices, int count, const int* indices,
                       int indexCount) {
    ++drawCalls_;
    const auto* vs = static_cast<const SDL_Vertex*>(vertices);
    SDL_Texture* tex = entry ? entry->texture : nullptr;
    if (!direct_.pixels || (entry && entry->texels.empty())) {
        SDL_RenderGeometry(renderer_, tex, vs, count, indices, indexCount);
        rendererPending_ = true;
        return;
    }
    // Quads straight into the target, in order with the other triangles, which the renderer draws.
    auto handOver = [&] {
        if (rendererTris_.empty()) return;
        SDL_RenderGeometry(renderer_, tex, vs, count, rendererTris_.data(),
                           static_cast<int>(rendererTris_.size()));
        rendererTris_.clear();
        rendererPending_ = true;
    };
    // A triangle outside the quads: nothing without area (the middle of a squeezed nine-slice),
    // filled here when it is of one colour without a texture, else drawn by the renderer.
    auto Triangle = [&](const int* tri) {
        if (soft::Flat(vs, count, tri)) return;
        if (!entry) {
            handOver();
            SettleRenderer();
            if (soft::FillTriangle(direct_, vs, tri)) return;
        }
        rendererTris_.insert(rendererTris_.end(), tri, tri + 3);
    };
    const soft::Texels texels{entry ? entry->texels.data() : nullptr, entry ? entry->width : 0,
                              entry ? entry->height : 0};
    rendererTris_.clear();
    int i = 0;
    for (; i + 6 <= indexCount; i += 3) {
        soft::Quad q;
        if (!soft::AxisQuad(vs, count, indices + i, &q)) {
            Triangle(indices + i);
            continue;
        }
        handOver();
        SettleRenderer();
        if (entry)
            soft::Blit(direct_, texels, q);
        else
            soft::Fill(direct_, q);
        i += 3;  // the pair's second triangle
    }
    for (; i + 3 <= indexCount; i += 3) Triangle(indices + i);
    handOver();
}

void SdlCanvas::Flush() {
    for (size_t i = 0; i < batchCount_; ++i) DrawBatch(batches_[i]);
    batchCount_ = 0;
}

void SdlCanvas::Geometry(const Entry* entry, std::span<const int> indices) {
    if (indices.empty()) return;
    const auto* verts = reinterpret_cast<const SDL_Vertex*>(scratch_.data());
    SDL_Texture* tex = entry ? entry->texture : nullptr;
    if (!batching) {
        Submit(entry, verts, static_cast<int>(vertexCount_), indices.data(),
               static_cast<int>(indices.size()));
        return;
    }
    // The pixels the triangles may touch: every pixel whose area their corners' span reaches.
    float minX = INFINITY, minY = INFINITY, maxX = -INFINITY, maxY = -INFINITY;
    for (int i : indices) {
        if (i < 0 || static_cast<size_t>(i) >= vertexCount_) return;  // the renderer would refuse it
        const SDL_FPoint& p = verts[i].position;
        minX = std::min(minX, p.x), maxX = std::max(maxX, p.x);
        minY = std::min(minY, p.y), maxY = std::max(maxY, p.y);
    }
    if (!(minX <= maxX && minY <= maxY)) return;  // not a number
    Box box{static_cast<int>(std::floor(minX)), static_cast<int>(std::floor(minY)),
            static_cast<int>(std::ceil(maxX)) + 1, static_cast<int>(std::ceil(maxY)) + 1};
    Batch& b = BatchFor(tex, false, 0, box);
    b.entry = entry;
    const int base = static_cast<int>(b.vertices.size() / sizeof(SDL_Vertex));
    b.vertices.insert(b.vertices.end(), scratch_.begin(),
                      scratch_.begin() + static_cast<ptrdiff_t>(vertexCount_ * sizeof(SDL_Vertex)));
    for (int i : indices) b.indices.push_back(base + i);
}

void SdlCanvas::Fill(const ui::RectF& r, ui::Color c) {
    const Uint8 red = Channel(c.r), green = Channel(c.g), blue = Channel(c.b), alpha = Channel(c.a);
    const uint32_t key = uint32_t(red) << 24 | uint32_t(green) << 16 | uint32_t(blue) << 8 | alpha;
    if (!batching) {
        const float rect[4] = {r.x, r.y, r.w, r.h};
        SubmitFills(rect, 1, key);
        return;
    }
    // Fills are on whole pixels.
    Box box{static_cast<int>(r.x), static_cast<int>(r.y), static_cast<int>(r.x + r.w),
            static_cast<int>(r.y + r.h)};
    Batch& b = BatchFor(nullptr, true, key, box);
    b.rects.insert(b.rects.end(), {r.x, r.y, r.w, r.h});
}

void SdlCanvas::DrawTriangles(const ui::Bitmap* texture, std::span<const ui::Vertex> vertices,
                              std::span<const int> indices) {
    if (vertices.empty()) return;
    Entry* entry = texture ? EntryFor(*texture) : nullptr;
    if (texture && !entry) return;

    scratch_.resize(vertices.size() * sizeof(SDL_Vertex));
    vertexCount_ = vertices.size();
    auto* out = reinterpret_cast<SDL_Vertex*>(scratch_.data());
    for (size_t i = 0; i < vertices.size(); ++i) {
        const ui::Vertex& v = vertices[i];
        out[i].position = {v.pos.x, v.pos.y};
        out[i].color = {Channel(v.color.r), Channel(v.color.g), Channel(v.color.b), Channel(v.color.a)};
        out[i].tex_coord = {v.uv.x, v.uv.y};
    }
    if (indices.empty()) {
        // Every three vertices a triangle.
        sequential_.resize(vertices.size() / 3 * 3);
        for (size_t i = 0; i < sequential_.size(); ++i) sequential_[i] = static_cast<int>(i);
        Geometry(entry, sequential_);
        return;
    }
    if (!flatFills || indices.size() < 6) {
        Geometry(entry, indices);
        return;
    }

    // Software renderer: large flat rectangles are filled directly; the other triangles keep their
    // order relative to them, since later triangles may cover earlier ones.
    pending_.clear();
    size_t i = 0;
    for (; i + 6 <= indices.size(); i += 3) {
        ui::RectF r;
        ui::Color c;
        if (!FlatQuad(entry, vertices, &indices[i], &r, &c) || r.w * r.h < flatFillMinArea) {
            pending_.insert(pending_.end(), &indices[i], &indices[i] + 3);
            continue;
        }
        Geometry(entry, pending_);
        pending_.clear();
        Fill(r, c);
        i += 3;  // the pair's second triangle
    }
    pending_.insert(pending_.end(), indices.begin() + static_cast<ptrdiff_t>(i), indices.end());
    Geometry(entry, pending_);
}

}  // namespace platform

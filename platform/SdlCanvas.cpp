#include "platform/SdlCanvas.h"

#include <SDL.h>

#include <algorithm>

namespace platform {
namespace {
Uint8 Channel(float v) {
    return static_cast<Uint8>(std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f);
}
}  // namespace

SdlCanvas::SdlCanvas(SDL_Renderer* renderer) : renderer_(renderer) {}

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

SDL_Texture* SdlCanvas::TextureFor(const ui::Bitmap& bitmap) {
    if (bitmap.width <= 0 || bitmap.height <= 0 ||
        bitmap.rgba.size() < static_cast<size_t>(bitmap.width) * bitmap.height * 4)
        return nullptr;
    Entry& e = textures_[bitmap.id];
    e.lastFrame = frame_;
    // 1. A new bitmap, or one whose size changed (a glyph atlas that grew): a new texture.
    if (!e.texture || e.width != bitmap.width || e.height != bitmap.height) {
        if (e.texture) SDL_DestroyTexture(e.texture);
        e.texture = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_RGBA32, SDL_TEXTUREACCESS_STATIC, bitmap.width,
                                      bitmap.height);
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
        ++uploads_;
    }
    if (e.linear != bitmap.linear) {
        SDL_SetTextureScaleMode(e.texture, bitmap.linear ? SDL_ScaleModeLinear : SDL_ScaleModeNearest);
        e.linear = bitmap.linear;
    }
    return e.texture;
}

void SdlCanvas::DrawTriangles(const ui::Bitmap* texture, std::span<const ui::Vertex> vertices,
                              std::span<const int> indices) {
    if (vertices.empty()) return;
    SDL_Texture* tex = texture ? TextureFor(*texture) : nullptr;
    if (texture && !tex) return;

    scratch_.resize(vertices.size() * sizeof(SDL_Vertex));
    auto* out = reinterpret_cast<SDL_Vertex*>(scratch_.data());
    for (size_t i = 0; i < vertices.size(); ++i) {
        const ui::Vertex& v = vertices[i];
        out[i].position = {v.pos.x, v.pos.y};
        out[i].color = {Channel(v.color.r), Channel(v.color.g), Channel(v.color.b), Channel(v.color.a)};
        out[i].tex_coord = {v.uv.x, v.uv.y};
    }
    SDL_RenderGeometry(renderer_, tex, out, static_cast<int>(vertices.size()),
                       indices.empty() ? nullptr : indices.data(), static_cast<int>(indices.size()));
    ++drawCalls_;
}

}  // namespace platform

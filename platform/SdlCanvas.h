#pragma once
// ui::Canvas on an SDL_Renderer: every DrawTriangles is one SDL_RenderGeometry call. Bitmaps are
// uploaded into textures cached by Bitmap::id, updated when Bitmap::version moves on, and evicted
// once they have gone unused for a while (a dead bitmap's id never comes back).
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "ui/Canvas.h"

struct SDL_Renderer;
struct SDL_Texture;

namespace platform {

class SdlCanvas : public ui::Canvas {
  public:
    explicit SdlCanvas(SDL_Renderer* renderer);
    ~SdlCanvas() override;
    SdlCanvas(const SdlCanvas&) = delete;
    SdlCanvas& operator=(const SdlCanvas&) = delete;

    ui::Vec2 Size() const override { return size_; }
    void DrawTriangles(const ui::Bitmap* texture, std::span<const ui::Vertex> vertices,
                       std::span<const int> indices) override;

    // Frame bookkeeping: the size of this frame's target, and the eviction of unused textures.
    void BeginFrame(ui::Vec2 size);
    void EndFrame();

    // Frames a texture may go unused before it is freed.
    int evictAfterFrames = 300;
    // With the software renderer, axis-aligned rectangles of one colour over plain white texels (the
    // middle of a nine-slice panel, a flat quad) are filled directly, without blending when opaque:
    // the same pixels at a fraction of the cost. On by default with a software renderer.
    bool flatFills = false;
    size_t CachedTextures() const { return textures_.size(); }
    uint64_t Uploads() const { return uploads_; }
    uint64_t DrawCalls() const { return drawCalls_; }

  private:
    struct Entry {
        SDL_Texture* texture = nullptr;
        int width = 0, height = 0;
        uint64_t version = 0;
        bool linear = true;
        uint64_t lastFrame = 0;
        // Summed counts of texels that are not opaque white, (width + 1) x (height + 1); empty
        // when not kept (large bitmaps such as glyph atlases).
        std::vector<uint32_t> notWhite;
    };
    Entry* EntryFor(const ui::Bitmap& bitmap);
    static void CountNotWhite(Entry& e, const ui::Bitmap& bitmap);
    static bool PlainWhite(const Entry& e, float u0, float v0, float u1, float v1);
    // A pair of triangles (six indices) that covers an axis-aligned rectangle in one colour over
    // plain white texels: true with the rectangle and the colour.
    bool FlatQuad(const Entry* e, std::span<const ui::Vertex> vertices, const int* tri, ui::RectF* rect,
                  ui::Color* color) const;
    void Geometry(SDL_Texture* tex, std::span<const int> indices);

    SDL_Renderer* renderer_;
    ui::Vec2 size_{};
    uint64_t frame_ = 0;
    uint64_t uploads_ = 0;
    uint64_t drawCalls_ = 0;
    std::unordered_map<uint64_t, Entry> textures_;
    std::vector<char> scratch_;  // SDL_Vertex array, reused between calls
    std::vector<int> pending_;   // indices of the triangles not filled directly
    size_t vertexCount_ = 0;
};

}  // namespace platform

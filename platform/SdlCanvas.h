#pragma once
// ui::Canvas on an SDL_Renderer. Triangles are gathered into batches, one per texture, and drawn
// when the frame ends: one SDL_RenderGeometry call per batch. A draw may join an earlier batch of
// its texture when it overlaps nothing drawn since, so the frame looks exactly as if every draw
// went to the renderer at once, in order. Bitmaps are uploaded into textures cached by Bitmap::id,
// updated when Bitmap::version moves on, and evicted once they have gone unused for a while (a
// dead bitmap's id never comes back). Headless, axis-aligned quads and fills are drawn straight into
// the target surface, which is several times faster than the software renderer's rasteriser.
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "platform/SoftRaster.h"
#include "ui/Canvas.h"

struct SDL_Renderer;
struct SDL_Texture;
struct SDL_Surface;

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

    // Frame bookkeeping: the size of this frame's target; the end draws what is batched and evicts
    // unused textures.
    void BeginFrame(ui::Vec2 size);
    void EndFrame();
    // Hands every batched draw to the renderer now (before reading pixels back).
    void Flush();
    // The software renderer's target surface (32-bit ARGB): axis-aligned quads and rectangles are
    // then drawn straight into it, the rest through the renderer. Null to draw everything through
    // the renderer. Set before the first draw.
    void SetDirectTarget(SDL_Surface* surface);

    // Frames a texture may go unused before it is freed.
    int evictAfterFrames = 300;
    // Off: every DrawTriangles goes to the renderer at once, as its own call (for comparison).
    bool batching = true;
    // With the software renderer, axis-aligned rectangles of one colour over plain white texels (the
    // middle of a large nine-slice panel, a flat quad) are filled directly, without blending when
    // opaque: the same pixels at a fraction of the cost. On by default with a software renderer.
    bool flatFills = false;
    // Only rectangles of at least this many pixels are filled directly: smaller ones cost less as
    // triangles than the batch they would split.
    float flatFillMinArea = 40000;
    size_t CachedTextures() const { return textures_.size(); }
    uint64_t Uploads() const { return uploads_; }
    // Calls that reached the renderer (geometry and rectangle fills).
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
        std::vector<uint8_t> texels;  // a copy of the pixels, for drawing straight into the target
    };
    // The pixels a draw may touch: [x0, x1) x [y0, y1).
    struct Box {
        int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        bool Overlaps(const Box& o) const { return x0 < o.x1 && o.x0 < x1 && y0 < o.y1 && o.y0 < y1; }
        void Add(const Box& o);
    };
    // Draws of one kind in the order they were made: triangles of one texture, or rectangles of one
    // colour filled directly.
    struct Batch {
        SDL_Texture* texture = nullptr;
        const Entry* entry = nullptr;
        bool fill = false;
        uint32_t color = 0;          // RGBA of a fill
        std::vector<char> vertices;  // SDL_Vertex
        std::vector<int> indices;
        std::vector<float> rects;  // x, y, w, h of each fill
        std::vector<Box> boxes;    // one per draw
        Box bounds;
    };
    Entry* EntryFor(const ui::Bitmap& bitmap);
    static void CountNotWhite(Entry& e, const ui::Bitmap& bitmap);
    static bool PlainWhite(const Entry& e, float u0, float v0, float u1, float v1);
    // A pair of triangles (six indices) that covers an axis-aligned rectangle in one colour over
    // plain white texels: true with the rectangle and the colour.
    bool FlatQuad(const Entry* e, std::span<const ui::Vertex> vertices, const int* tri, ui::RectF* rect,
                  ui::Color* color) const;
    // Triangles of the converted vertices in scratch_ (or a fill), now or into a batch.
    void Geometry(const Entry* entry, std::span<const int> indices);
    void Fill(const ui::RectF& rect, ui::Color color);
    // The batch a draw of this kind over `box` joins (a new one when an overlapping draw of another
    // kind came after the last batch of its kind).
    Batch& BatchFor(SDL_Texture* tex, bool fill, uint32_t color, const Box& box);
    void DrawBatch(Batch& batch);
    // One call's triangles: to the renderer, or straight into the target where they are quads.
    void Submit(const Entry* entry, const void* vertices, int count, const int* indices, int indexCount);
    void SubmitFills(const float* rects, size_t count, uint32_t color);
    // Runs what the renderer has queued, before pixels are written beside it.
    void SettleRenderer();

    SDL_Renderer* renderer_;
    ui::Vec2 size_{};
    uint64_t frame_ = 0;
    uint64_t uploads_ = 0;
    uint64_t drawCalls_ = 0;
    std::unordered_map<uint64_t, Entry> textures_;
    std::vector<char> scratch_;    // SDL_Vertex array of the current draw, reused between calls
    std::vector<int> pending_;     // indices of the triangles not filled directly
    std::vector<int> sequential_;  // 0, 1, 2, ... for draws without indices
    size_t vertexCount_ = 0;
    std::vector<Batch> batches_;  // this frame's, in drawing order
    soft::Target direct_;
    bool rendererPending_ = true;    // the renderer may hold queued commands
    std::vector<int> rendererTris_;  // the triangles of a call that are not quads
    size_t batchCount_ = 0;          // batches_ beyond this are spare, kept for their buffers
};

}  // namespace platform

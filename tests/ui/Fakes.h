/*
 * Lets layout and drawing be checked by plain arithmetic, without a screen. Nothing is rendered:
 * glyph requests and triangle batches are counted or copied into public members that a test reads
 * afterwards. Those records keep growing until the test clears them.
 */
#pragma once
// Test doubles for the toolkit: a fixed-advance font, a canvas that records what is drawn, and an
// in-memory clipboard.
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "ui/Canvas.h"
#include "ui/Clipboard.h"
#include "ui/Font.h"

namespace uitest {

// Every code point is half the size wide; ascent 0.8, descent 0.2 and line height 1 times the size.
class FakeFont : public ui::Font {
  public:
    float Advance(char32_t, float size) override { return size * 0.5f; }
    float Ascent(float size) override { return size * 0.8f; }
    float Descent(float size) override { return size * 0.2f; }
    float LineHeight(float size) override { return size; }
    // A repeated code point and pixel size raises only lookups; a new pair also counts as
    // rasterised. Map elements never move, so a returned reference outlives later insertions.
    const ui::Glyph& GetGlyph(char32_t cp, int pixelSize) override {
        ++lookups;
        auto key = std::make_pair(cp, pixelSize);
        auto it = glyphs_.find(key);
        if (it != glyphs_.end()) return it->second;
        ++rasterised;
        pixelSizes.push_back(pixelSize);
        float px = float(pixelSize);
        ui::Glyph g;
        g.advance = px * 0.5f;
        g.x0 = 0;
        // With y down from the baseline, a 20 px glyph spans -16 to 4, matching Ascent and
        // Descent.
        g.y0 = -0.8f * px;
        g.x1 = 0.5f * px;
        g.y1 = 0.2f * px;
        // Taken before the insertion, so the third glyph gets u 0.002 to 0.003, a strip of its
        // own.
        g.u0 = float(glyphs_.size()) / 1000.f;
        g.u1 = g.u0 + 0.001f;
        g.v0 = 0;
        g.v1 = 1;
        g.empty = cp == U' ';
        atlas_.version++;
        return glyphs_.emplace(key, g).first->second;
    }
    const ui::Bitmap* Atlas() override { return &atlas_; }

    int lookups = 0;
    int rasterised = 0;
    std::vector<int> pixelSizes;

  private:
    std::map<std::pair<char32_t, int>, ui::Glyph> glyphs_;
    ui::Bitmap atlas_{4, 4};
};

struct DrawCall {
    // Not owned, and null for a flat-coloured call.
    const ui::Bitmap* texture;
    std::vector<ui::Vertex> vertices;
    std::vector<int> indices;
};

class RecordingCanvas : public ui::Canvas {
  public:
    explicit RecordingCanvas(ui::Vec2 size = {1080, 1920}) : size_(size) {}
    ui::Vec2 Size() const override { return size_; }
    void DrawTriangles(const ui::Bitmap* texture, std::span<const ui::Vertex> vertices,
                       std::span<const int> indices) override {
        // The spans only borrow the caller's arrays, so the contents are copied to stay readable
        // after the draw.
        calls.push_back({texture, {vertices.begin(), vertices.end()}, {indices.begin(), indices.end()}});
    }
    void SetSize(ui::Vec2 s) { size_ = s; }
    std::vector<DrawCall> calls;

  private:
    ui::Vec2 size_;
};

class FakeClipboard : public ui::Clipboard {
  public:
    std::string GetText() override { return text; }
    void SetText(std::string_view utf8) override { text = std::string(utf8); }
    std::string text;
};

}  // namespace uitest

#pragma once
// A canvas in front of another that lets through only what lies inside a rectangle: triangles
// across its edges are cut there (colours and texture coordinates follow the cut), triangles
// outside are left out, and draws wholly inside pass on untouched. The scene draws the subtree of a
// node that clips its children through it.
#include <optional>
#include <vector>

#include "ui/Canvas.h"

namespace ui {

class ClipCanvas : public Canvas {
  public:
    explicit ClipCanvas(Canvas& target) : target_(target) {}

    Vec2 Size() const override { return target_.Size(); }
    void DrawTriangles(const Bitmap* texture, std::span<const Vertex> vertices,
                       std::span<const int> indices) override;

    // The rectangle in screen pixels, or none to let everything through.
    void SetClip(std::optional<RectF> clip) { clip_ = clip; }
    const std::optional<RectF>& Clip() const { return clip_; }

  private:
    Canvas& target_;
    std::optional<RectF> clip_;
    // Scratch, reused between draws.
    std::vector<Vertex> vertices_;
    std::vector<int> indices_;
    std::vector<Vertex> polygon_, next_;
};

// The overlap of two rectangles (empty, with zero size, when they do not meet).
RectF Intersect(const RectF& a, const RectF& b);

}  // namespace ui

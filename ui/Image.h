#pragma once
// A node that draws a picture: a nine-sliced sprite, or a whole bitmap stretched over the rect.
#include <array>
#include <cstdint>
#include <memory>
#include <span>

#include "ui/Bitmap.h"
#include "ui/Node.h"

namespace ui {

class Image : public Node {
  public:
    explicit Image(std::string name = "Image") : Node(std::move(name)) {}

    // Nine-slice: corners unscaled (1 sprite pixel = 1 unit), edges stretched along their length,
    // the centre both ways. On an axis shorter than its two borders together, both borders of that
    // axis shrink in proportion so that they meet.
    void SetSprite(Sprite sprite);
    // A whole bitmap, stretched to the rect (callers fit it themselves).
    void SetBitmap(std::shared_ptr<Bitmap> bitmap);
    const Sprite& GetSprite() const { return sprite_; }

    // The tint multiplies the picture, alpha included.
    void SetColor(Color c);
    Color GetColor() const { return color_; }
    // A second multiplier owned by a Button (its state tints); the drawn colour is color * tint.
    void SetStateTint(Color c);
    Color StateTint() const { return stateTint_; }
    Color DrawnColor() const { return color_ * stateTint_; }

    void SetRaycastTarget(bool on) { raycastTarget_ = on; }
    bool RaycastTarget() const { return raycastTarget_; }
    bool IsPointerTarget() const override { return raycastTarget_; }

    void Draw(Canvas& canvas) override;

    // The geometry of the last Draw (screen pixels); 16 vertices nine-sliced, else 4.
    std::span<const Vertex> DrawnVertices() const { return {verts_.data(), vertexCount_}; }

  private:
    void Build();
    std::array<Vertex, 16> verts_{};
    size_t vertexCount_ = 0;
    Placement builtAt_{{0, 0}, {0, 0}, {-1, -1}};
    Color builtColor_{0, 0, 0, -1};
    bool geometryDirty_ = true;
    Sprite sprite_;
    bool nineSlice_ = false;
    Color color_{};
    Color stateTint_{};
    bool raycastTarget_ = true;
};

}  // namespace ui

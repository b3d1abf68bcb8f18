#pragma once
// Where the toolkit draws. The platform implements it with SDL_RenderGeometry; tests may record.
#include <span>

#include "ui/Bitmap.h"
#include "ui/Types.h"

namespace ui {

class Canvas {
  public:
    virtual ~Canvas() = default;
    // Screen size in pixels (the root surface keeps one unit per pixel).
    virtual Vec2 Size() const = 0;
    // Triangles in screen pixels; `texture` may be null for flat colour. Vertex colours multiply the texture.
    virtual void DrawTriangles(const Bitmap* texture, std::span<const Vertex> vertices,
                               std::span<const int> indices) = 0;
};

}  // namespace ui

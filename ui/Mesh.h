#pragma once
// A node that draws its own triangle mesh with per-vertex colours. The mesh is filled when the node
// is first drawn and again whenever its rect changes; otherwise the cached mesh is reused.
#include <cstdint>
#include <functional>
#include <vector>

#include "ui/Node.h"

namespace ui {

struct MeshData {
    std::vector<Vertex> vertices;  // positions in the node's own units, y down from its top-left
    std::vector<int> indices;      // three per triangle
    void Clear() {
        vertices.clear();
        indices.clear();
    }
};

class Mesh : public Node {
  public:
    explicit Mesh(std::string name = "Mesh") : Node(std::move(name)) {}

    // Either override Fill or set `fill`. `size` is the node's current width and height.
    std::function<void(MeshData& mesh, Vec2 size)> fill;

    const MeshData& Data();  // fills first when needed
    int FillCount() const { return fillCount_; }
    // Asks for a new fill before the next draw (the picture depends on something besides the rect).
    void Invalidate() {
        dirty_ = true;
        MarkChanged();
    }
    void SetRaycastTarget(bool on) { raycastTarget_ = on; }
    bool IsPointerTarget() const override { return raycastTarget_; }
    void Draw(Canvas& canvas) override;

  protected:
    virtual void Fill(MeshData& mesh, Vec2 size);
    void OnRectChanged() override { dirty_ = true; }

  private:
    MeshData data_;
    std::vector<Vertex> screen_;  // data_ in screen pixels, as last drawn
    Placement builtAt_{{0, 0}, {0, 0}, {-1, -1}};
    int builtFill_ = -1;
    bool dirty_ = true;
    Vec2 filledSize_{-1, -1};
    int fillCount_ = 0;
    bool raycastTarget_ = false;
};

}  // namespace ui

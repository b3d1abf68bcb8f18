/*
 * Keeps a mesh in two cached stages: local vertices, filled again when the size changes or on
 * request, and their screen positions, redone after a new fill or a changed placement. Moving a
 * node thus costs a transform, not a fill.
 */
#include "ui/Mesh.h"

#include "ui/Canvas.h"

namespace ui {

void Mesh::Fill(MeshData& mesh, Vec2 size) {
    if (fill) fill(mesh, size);
}

const MeshData& Mesh::Data() {
    Vec2 size = RectSize();
    // The size is compared as well as the flag because a stretched node can change size through
    // its parent, which notifies only itself.
    if (dirty_ || size.x != filledSize_.x || size.y != filledSize_.y) {
        data_.Clear();
        Fill(data_, size);
        filledSize_ = size;
        dirty_ = false;
        ++fillCount_;
    }
    return data_;
}

void Mesh::Draw(Canvas& canvas) {
    const MeshData& d = Data();
    if (d.vertices.empty() || d.indices.empty()) return;
    Placement at = WorldPlacement();
    // Comparing fill counts catches new contents at an unchanged placement.
    if (!(at == builtAt_) || builtFill_ != fillCount_) {
        Vec2 origin = ToWorld({0, 0});
        Vec2 s = WorldScale();
        screen_.resize(d.vertices.size());
        for (size_t i = 0; i < d.vertices.size(); ++i) {
            const Vertex& v = d.vertices[i];
            screen_[i] = {{origin.x + v.pos.x * s.x, origin.y + v.pos.y * s.y}, v.color, v.uv};
        }
        builtAt_ = at;
        builtFill_ = fillCount_;
    }
    // Indices are reused as they are, since screen_ keeps the vertex order.
    canvas.DrawTriangles(nullptr, screen_, d.indices);
}

}  // namespace ui

#pragma once
// The drawn city: five buildings with windows on a raised diamond of ground and five trees, from
// polygons, in a 900 x 520 drawing space (y up from the rect's bottom-left corner) stretched over
// the node's rect.
#include <string>
#include <string_view>
#include <vector>

#include "ui/Mesh.h"

namespace ui {

class CityArt : public Mesh {
  public:
    explicit CityArt(std::string name = "City illustration") : Mesh(std::move(name)) {}

    static Color C(const std::string& s);  // "#RRGGBB", as Hex reads it

  protected:
    void Fill(MeshData& mesh, Vec2 size) override;

  private:
    // Local operations of the fill, valid while Fill runs.
    void Poly(Color c, const std::vector<Vec2>& points);
    void Block(float x, float y, float w, float h, Color front, Color side);
    MeshData* mesh_ = nullptr;
    Vec2 size_{};
};

// "#RRGGBB" to a colour, alpha 1; anything else gives transparent black (0, 0, 0, 0).
Color ParseHex(std::string_view s);

}  // namespace ui

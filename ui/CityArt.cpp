#include "ui/CityArt.h"

#include <cmath>

namespace ui {

namespace {
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The picture's drawing space: 900 x 520, y up from the bottom-left corner.
constexpr float kArtW = 900, kArtH = 520;
}  // namespace

Color ParseHex(std::string_view s) {
    if (s.size() != 7 || s[0] != '#') return {0, 0, 0, 0};
    int v[6];
    for (int i = 0; i < 6; ++i)
        if ((v[i] = HexDigit(s[i + 1])) < 0) return {0, 0, 0, 0};
    return {float(v[0] * 16 + v[1]) / 255.f, float(v[2] * 16 + v[3]) / 255.f, float(v[4] * 16 + v[5]) / 255.f,
            1};
}

Color CityArt::C(const std::string& s) {
    return ParseHex(s);
}

void CityArt::Poly(Color c, const std::vector<Vec2>& points) {
    MeshData& m = *mesh_;
    int i0 = static_cast<int>(m.vertices.size());
    // Drawing space to the node's y-down units, stretched to the rect.
    for (Vec2 p : points)
        m.vertices.push_back({{p.x * size_.x / kArtW, size_.y - p.y * size_.y / kArtH}, c, {0, 0}});
    // Every shape is convex: a fan fills it.
    for (int k = 0; k + 3 <= static_cast<int>(points.size()); ++k) {
        m.indices.push_back(i0);
        m.indices.push_back(i0 + k + 1);
        m.indices.push_back(i0 + k + 2);
    }
}

void CityArt::Block(float x, float y, float w, float h, Color front, Color side) {
    Poly(front, {{x, y}, {x + w, y - 35}, {x + w, y + h - 35}, {x, y + h}});
    Poly(side, {{x + w, y - 35}, {x + w + 65, y + 5}, {x + w + 65, y + h + 5}, {x + w, y + h - 35}});
    Poly(C("#F7E2A8"), {{x, y + h}, {x + 65, y + h + 40}, {x + w + 65, y + h + 5}, {x + w, y + h - 35}});
    // Two columns of windows per row, following the front face's slope; rows climb 40 apart.
    int rows = static_cast<int>(std::floor(h / 45)) - 1;
    Color glass = C("#193F48");
    for (int r = 0; r < rows; ++r)
        for (int j = 0; j < 2; ++j) {
            float mx = x + 18 + 34 * float(j), my = y + 30 + 40 * float(r) - 10 * float(j);
            Poly(glass, {{mx, my}, {mx + 13, my - 4}, {mx + 13, my + 17}, {mx, my + 21}});
        }
}

void CityArt::Fill(MeshData& mesh, Vec2 size) {
    mesh_ = &mesh;
    size_ = size;
    // 1. Nothing of an earlier fill stays.
    mesh.Clear();
    // 2. The ground: four diamonds, back to front.
    Poly(C("#103A42"), {{50, 110}, {440, 340}, {860, 135}, {470, -40}});
    Poly(C("#588F8A"), {{50, 130}, {440, 360}, {860, 155}, {470, -20}});
    Poly(C("#B5C4A5"), {{85, 134}, {440, 337}, {825, 156}, {470, 7}});
    Poly(C("#739991"), {{180, 139}, {450, 290}, {740, 155}, {470, 44}});
    // 3. Five buildings, back to front.
    Block(280, 205, 85, 155, C("#E9CE8B"), C("#B58C57"));
    Block(510, 180, 90, 205, C("#DBE6D3"), C("#91B8AC"));
    Block(385, 120, 105, 280, C("#F6D88C"), C("#C29B5E"));
    Block(185, 120, 75, 90, C("#9FD3BD"), C("#518F85"));
    Block(630, 115, 60, 85, C("#A9D4C7"), C("#5C928A"));
    // 4. Five trees, left to right, dipping towards the front corner.
    for (int t = 0; t < 5; ++t) {
        float x = 310 + 75 * float(t), y = 65 + 14 * float(std::abs(t - 2));
        Poly(C("#DCC17D"), {{x, y}, {x + 12, y - 5}, {x + 12, y + 26}, {x, y + 30}});
        Poly(C("#397F71"), {{x - 18, y + 23}, {x + 7, y + 85}, {x + 33, y + 20}});
    }
    mesh_ = nullptr;
}

}  // namespace ui

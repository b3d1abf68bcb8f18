#pragma once
// Plain value types of the toolkit. Coordinates are y-down: (0, 0) is a node's top-left corner.
#include <cstdint>

namespace ui {

struct Vec2 {
    float x = 0;
    float y = 0;
    bool operator==(const Vec2&) const = default;
};

// Four channels from 0 to 1. The default is opaque white, the neutral tint.
struct Color {
    float r = 1;
    float g = 1;
    float b = 1;
    float a = 1;
    bool operator==(const Color&) const = default;
};

inline Color operator*(Color a, Color b) {
    return {a.r * b.r, a.g * b.g, a.b * b.b, a.a * b.a};
}

struct RectF {
    float x = 0;
    float y = 0;
    float w = 0;
    float h = 0;
    bool Contains(Vec2 p) const { return p.x >= x && p.y >= y && p.x < x + w && p.y < y + h; }
};

// The nine text anchors.
enum class Align {
    UpperLeft,
    UpperCenter,
    UpperRight,
    MiddleLeft,
    MiddleCenter,
    MiddleRight,
    LowerLeft,
    LowerCenter,
    LowerRight,
};

// The on-screen keyboard a text field asks for, where the platform shows one.
enum class Keyboard { Default, NumberPad };

// Keys the toolkit reacts to (text editing); letters are the shortcuts' keys.
enum class Key { Return, Backspace, Delete, Left, Right, Home, End, Escape, Tab, A, C, X, V };

struct KeyMods {
    bool shift = false;
    bool ctrl = false;  // Ctrl, or Cmd on a Mac keyboard
};

// A vertex of the geometry the toolkit hands to a Canvas: position in screen pixels (y down),
// colour, texture coordinates (0..1; ignored when drawing without a texture).
struct Vertex {
    Vec2 pos;
    Color color;
    Vec2 uv;
};

}  // namespace ui

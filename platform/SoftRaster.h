#pragma once
// Drawing straight into a 32-bit ARGB surface, for the software renderer's commonest shapes:
// axis-aligned rectangles of one colour, and axis-aligned quads of one colour over a texture
// (glyphs, the cells of a nine-sliced panel). A pixel belongs to a rectangle when its centre lies
// inside; texels are taken nearest to the pixel's centre, multiplied by the colour, and blended
// over what is there (straight alpha).
#include <SDL.h>

#include <cstdint>

namespace platform::soft {

struct Target {
    uint32_t* pixels = nullptr;  // ARGB8888 rows
    int width = 0, height = 0;
    int pitch = 0;  // in pixels
};

// RGBA texels, rows top to bottom.
struct Texels {
    const uint8_t* rgba = nullptr;
    int width = 0, height = 0;
};

struct Rgba {
    uint8_t r = 0, g = 0, b = 0, a = 0;
};

// A rectangle in pixels (x0 < x1 and y0 < y1, or nothing is drawn) and, over a texture, the
// texture coordinates at its left, top, right and bottom edges (swapped edges mirror).
struct Quad {
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    float u0 = 0, v0 = 0, u1 = 0, v1 = 0;
    Rgba color;
};

// Fills the quad with its colour, blended unless opaque (the texture coordinates are not used).
void Fill(const Target& target, const Quad& quad);
// Draws the quad's texels times its colour, blended.
void Blit(const Target& target, const Texels& texels, const Quad& quad);

// Fills a triangle (three indices into `vertices`, which must share one colour) blended unless
// opaque; false, drawing nothing, when the corners' colours differ.
bool FillTriangle(const Target& target, const SDL_Vertex* vertices, const int* tri);

// Two triangles (six indices into `vertices`) that cover an axis-aligned rectangle exactly once, in
// one colour, with texture coordinates that follow the axes: true with the quad.
bool AxisQuad(const SDL_Vertex* vertices, int count, const int* tri, Quad* quad);
// Whether a triangle (three indices into `vertices`) has no area, so covers no pixel; an index out
// of range counts as drawing nothing too.
bool Flat(const SDL_Vertex* vertices, int count, const int* tri);

}  // namespace platform::soft

/*
 * Opens a font file with FreeType and serves scaled metrics and rasterised glyphs from it. Open
 * reads the metrics once in the font's own units, and the metric calls scale them by size /
 * unitsPerEm_. GetGlyph takes the longer path: it renders a code point at one pixel size, reduces
 * the bitmap to coverage, places that in the atlas and caches the entry. Both paths share one
 * FreeType face, whose current size and glyph slot are mutable state, so the order of steps inside
 * GetGlyph matters.
 */
#include "platform/FreeTypeFont.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H

#include <cmath>
#include <fstream>
#include <vector>

namespace platform {

// Owns the FreeType handles. The destructor body closes the face before its library, and `data` is
// freed only after both, as members go after the body has run.
struct FreeTypeFont::Face {
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    std::vector<unsigned char> data;  // FreeType reads the face from this memory
    ~Face() {
        if (face) FT_Done_Face(face);
        if (library) FT_Done_FreeType(library);
    }
};

std::unique_ptr<FreeTypeFont> FreeTypeFont::Open(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return nullptr;
    std::vector<unsigned char> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (data.empty()) return nullptr;

    // From here an early return frees whatever was opened so far, since Face's destructor skips
    // null handles.
    auto face = std::make_unique<Face>();
    face->data = std::move(data);
    if (FT_Init_FreeType(&face->library) != 0) return nullptr;
    if (FT_New_Memory_Face(face->library, face->data.data(), static_cast<FT_Long>(face->data.size()), 0,
                           &face->face) != 0)
        return nullptr;
    FT_Face f = face->face;
    FT_Select_Charmap(f, FT_ENCODING_UNICODE);

    std::unique_ptr<FreeTypeFont> font(new FreeTypeFont());
    if (f->family_name) font->family_ = f->family_name;
    if (FT_IS_SCALABLE(f) && f->units_per_EM > 0) {
        font->unitsPerEm_ = f->units_per_EM;
        font->ascender_ = f->ascender;
        // FreeType's descender is negative below the baseline; the sign is flipped so that ascent
        // and descent add up.
        font->descender_ = -static_cast<float>(f->descender);
        font->lineGap_ = f->height;
    } else if (f->num_fixed_sizes > 0) {
        // A bitmap-only font: its first strike serves as the reference size.
        FT_Select_Size(f, 0);
        // Strike metrics are in 1/64 pixel, so the em is too: a 32-pixel strike gives 2048 units,
        // and an advance of 1024 units at size 64 comes to 1024 * 64 / 2048 = 32 pixels.
        font->unitsPerEm_ = static_cast<float>(f->size->metrics.y_ppem) * 64.0f;
        font->ascender_ = static_cast<float>(f->size->metrics.ascender);
        font->descender_ = -static_cast<float>(f->size->metrics.descender);
        font->lineGap_ = static_cast<float>(f->size->metrics.height);
    }
    if (font->lineGap_ <= 0) font->lineGap_ = font->ascender_ + font->descender_;
    font->face_ = std::move(face);
    return font;
}

// Defaulted here because Face is complete only in this source, and unique_ptr needs the complete
// type to delete it.
FreeTypeFont::~FreeTypeFont() = default;

// Cached per code point without a size, as advances scale linearly. A failed lookup is cached as 0
// and not tried again.
float FreeTypeFont::UnitsAdvance(char32_t cp) {
    auto it = advances_.find(cp);
    if (it != advances_.end()) return it->second;
    FT_Face f = face_->face;
    FT_UInt gi = FT_Get_Char_Index(f, cp);
    FT_Fixed adv = 0;
    float units = 0;
    if (FT_IS_SCALABLE(f)) {
        if (FT_Get_Advance(f, gi, FT_LOAD_NO_SCALE, &adv) == 0) units = static_cast<float>(adv);
    } else if (FT_Load_Glyph(f, gi, FT_LOAD_DEFAULT) == 0) {
        units = static_cast<float>(f->glyph->advance.x);  // 26.6 at the strike, as unitsPerEm_ is
    }
    advances_.emplace(cp, units);
    return units;
}

float FreeTypeFont::Advance(char32_t cp, float size) {
    return UnitsAdvance(cp) * size / unitsPerEm_;
}
float FreeTypeFont::Ascent(float size) {
    return ascender_ * size / unitsPerEm_;
}
float FreeTypeFont::Descent(float size) {
    return descender_ * size / unitsPerEm_;
}
float FreeTypeFont::LineHeight(float size) {
    return lineGap_ * size / unitsPerEm_;
}

bool FreeTypeFont::HasGlyph(char32_t cp) const {
    return FT_Get_Char_Index(face_->face, cp) != 0;
}

// Must run again whenever the atlas height changes: a glyph at y = 128 has v0 = 0.5 in a 256-row
// atlas but 0.25 once it has 512 rows.
void FreeTypeFont::UpdateTexCoords(Entry& e) const {
    float aw = static_cast<float>(atlas_.Width()), ah = static_cast<float>(atlas_.Height());
    e.glyph.u0 = e.x / aw;
    e.glyph.v0 = e.y / ah;
    e.glyph.u1 = (e.x + e.w) / aw;
    e.glyph.v1 = (e.y + e.h) / ah;
}

const ui::Glyph& FreeTypeFont::GetGlyph(char32_t cp, int pixelSize) {
    if (pixelSize <= 0) return none_;
    // Code point in the high half, pixel size in the low half, so no two pairs share a key.
    uint64_t key = (static_cast<uint64_t>(cp) << 32) | static_cast<uint32_t>(pixelSize);
    auto it = glyphs_.find(key);
    if (it != glyphs_.end()) return it->second.glyph;

    // The entry exists before anything can fail, so a glyph that cannot be drawn stays cached as
    // empty, with its advance, and is not rasterised again.
    Entry& e = glyphs_[key];
    // Has to come before the glyph is loaded below: for a bitmap-only font, Advance may itself
    // load a glyph into the face's single slot.
    e.glyph.advance = Advance(cp, static_cast<float>(pixelSize));
    e.glyph.empty = true;

    // 1. Rasterise without hinting, so joined letters meet exactly and widths match the metrics.
    FT_Face f = face_->face;
    if (currentPixelSize_ != pixelSize) {
        if (FT_IS_SCALABLE(f)) FT_Set_Pixel_Sizes(f, 0, static_cast<FT_UInt>(pixelSize));
        currentPixelSize_ = pixelSize;
    }
    FT_UInt gi = FT_Get_Char_Index(f, cp);
    if (FT_Load_Glyph(f, gi, FT_LOAD_NO_HINTING) != 0) return e.glyph;
    if (FT_Render_Glyph(f->glyph, FT_RENDER_MODE_NORMAL) != 0) return e.glyph;
    const FT_Bitmap& bm = f->glyph->bitmap;
    int w = static_cast<int>(bm.width), h = static_cast<int>(bm.rows);
    if (w <= 0 || h <= 0) return e.glyph;

    // 2. Coverage as 8-bit rows, whatever the pixel mode.
    std::vector<uint8_t> coverage(static_cast<size_t>(w) * h);
    for (int row = 0; row < h; ++row) {
        // A negative pitch means the rows are stored bottom up: with h = 3, output row 0 reads
        // stored row 2.
        int srcRow = bm.pitch >= 0 ? row : h - 1 - row;
        const unsigned char* src = bm.buffer + static_cast<ptrdiff_t>(srcRow) * std::abs(bm.pitch);
        for (int col = 0; col < w; ++col) {
            uint8_t a = 0;
            // Grey levels are stretched to 0..255; mono pixels are bits, highest first, so column
            // 10 is mask 0x20 of byte 1; BGRA keeps only its alpha.
            if (bm.pixel_mode == FT_PIXEL_MODE_GRAY)
                a = static_cast<uint8_t>(bm.num_grays > 1 ? src[col] * 255 / (bm.num_grays - 1) : src[col]);
            else if (bm.pixel_mode == FT_PIXEL_MODE_MONO)
                a = (src[col >> 3] & (0x80 >> (col & 7))) ? 255 : 0;
            else if (bm.pixel_mode == FT_PIXEL_MODE_BGRA)
                a = src[col * 4 + 3];
            coverage[static_cast<size_t>(row) * w + col] = a;
        }
    }

    // 3. Into the atlas. A full atlas starts over (a zoom went through many sizes): the glyphs
    //    still shown come back as their texts, seeing the new version, ask for them again. A glyph
    //    that does not fit even an empty atlas stays empty.
    int x = 0, y = 0;
    Entry* placed = &e;
    if (!atlas_.Place(w, h, &x, &y)) {
        if (glyphs_.size() <= 1) return e.glyph;
        atlas_.Clear();
        if (!atlas_.Place(w, h, &x, &y)) return e.glyph;
        // Copied out first, because clearing the map destroys the entry that `e` refers to; from
        // here on only `placed` may be used.
        const ui::Glyph metrics = e.glyph;
        glyphs_.clear();
        placed = &glyphs_[key];
        placed->glyph = metrics;
    }
    Entry& out = *placed;
    atlas_.Blit(x, y, w, h, coverage.data(), w);
    out.x = x, out.y = y, out.w = w, out.h = h;
    out.glyph.x0 = static_cast<float>(f->glyph->bitmap_left);
    // FreeType counts bitmap_top upwards from the baseline, while y grows downwards here: a top of
    // 12 with 15 rows gives y0 = -12 and y1 = 3.
    out.glyph.y0 = -static_cast<float>(f->glyph->bitmap_top);
    out.glyph.x1 = out.glyph.x0 + w;
    out.glyph.y1 = out.glyph.y0 + h;
    // Set before the growth check, whose loop skips empty glyphs and would otherwise leave this
    // one without texture coordinates.
    out.glyph.empty = false;

    // 4. A taller atlas moves every glyph's v coordinates.
    if (atlas_.Growths() != atlasGrowths_) {
        atlasGrowths_ = atlas_.Growths();
        for (auto& [k, other] : glyphs_)
            if (!other.glyph.empty) UpdateTexCoords(other);
    } else {
        UpdateTexCoords(out);
    }
    return out.glyph;
}

}  // namespace platform

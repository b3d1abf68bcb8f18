#pragma once
// ui::Font through FreeType. Metrics come from the font's design units scaled linearly, so they cost
// no rasterising; glyphs are rasterised once per (code point, pixel size) into one glyph atlas,
// which starts over when it is full.
#include <memory>
#include <string>
#include <unordered_map>

#include "platform/GlyphAtlas.h"
#include "ui/Font.h"

namespace platform {

class FreeTypeFont : public ui::Font {
  public:
    // Null when the file is missing or is not a font FreeType reads.
    static std::unique_ptr<FreeTypeFont> Open(const std::string& path);
    ~FreeTypeFont() override;

    float Advance(char32_t codePoint, float size) override;
    float Ascent(float size) override;
    float Descent(float size) override;
    float LineHeight(float size) override;
    const ui::Glyph& GetGlyph(char32_t codePoint, int pixelSize) override;
    const ui::Bitmap* Atlas() override { return &atlas_.Bitmap(); }

    // Whether the font has its own glyph for the code point (else .notdef is drawn).
    bool HasGlyph(char32_t codePoint) const;
    const std::string& FamilyName() const { return family_; }
    size_t CachedGlyphs() const { return glyphs_.size(); }

  private:
    struct Face;
    struct Entry {
        ui::Glyph glyph;
        int x = 0, y = 0, w = 0, h = 0;  // place in the atlas
    };
    FreeTypeFont() = default;
    float UnitsAdvance(char32_t codePoint);
    void UpdateTexCoords(Entry& e) const;

    std::unique_ptr<Face> face_;
    std::string family_;
    float unitsPerEm_ = 1000;
    float ascender_ = 800, descender_ = 200, lineGap_ = 1200;  // design units (descender positive)
    int currentPixelSize_ = 0;
    GlyphAtlas atlas_{1024, 256, 4096};
    int atlasGrowths_ = 0;
    std::unordered_map<char32_t, float> advances_;  // design units
    // Node-based: references handed out stay valid until the atlas starts over.
    std::unordered_map<uint64_t, Entry> glyphs_;
    ui::Glyph none_;
};

// A font without files: every visible character is a hollow box, spaces and joiners are empty. The
// last resort when no font file can be found.
std::unique_ptr<ui::Font> MakeBoxFont();

}  // namespace platform

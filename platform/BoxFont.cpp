// The last-resort font: a hollow box for every visible character, so text still shows where it is
// and how long it is when no font file exists.
#include <algorithm>
#include <unordered_map>

#include "platform/FreeTypeFont.h"
#include "platform/GlyphAtlas.h"
#include "text/WhiteSpace.h"

namespace platform {
namespace {

// Covers joiners, direction marks, the soft hyphen and control characters. The non-joiner U+200C,
// common in Persian, thus adds neither a box nor width.
bool IsZeroWidth(char32_t cp) {
    return (cp >= 0x200B && cp <= 0x200F) || cp == 0x2060 || cp == 0xFEFF || cp == 0x00AD || cp < 0x20 ||
           (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069);
}

class BoxFont : public ui::Font {
  public:
    // At size 30 a zero-width character advances 0, a space 9 and any other 18.
    float Advance(char32_t cp, float size) override {
        if (IsZeroWidth(cp)) return 0;
        if (text::IsSpaceSeparator(cp)) return 0.3f * size;
        return 0.6f * size;
    }
    float Ascent(float size) override { return 0.8f * size; }
    float Descent(float size) override { return 0.2f * size; }
    float LineHeight(float size) override { return 1.2f * size; }

    const ui::Glyph& GetGlyph(char32_t cp, int pixelSize) override {
        if (pixelSize <= 0) return none_;
        // The low half holds the pixel size, which Refresh reads back to find the glyph's box.
        uint64_t key = (static_cast<uint64_t>(cp) << 32) | static_cast<uint32_t>(pixelSize);
        auto it = glyphs_.find(key);
        if (it != glyphs_.end()) return it->second;
        ui::Glyph g;
        g.advance = Advance(cp, static_cast<float>(pixelSize));
        if (!IsZeroWidth(cp) && !text::IsSpaceSeparator(cp)) {
            // Characters of one size share a box. If the atlas has no room, the glyph is cached
            // with just its advance and is not tried again.
            const Box* box = BoxFor(pixelSize);
            if (box) {
                g = box->glyph;
                // Copying the box's glyph overwrote the advance, so it is set again.
                g.advance = Advance(cp, static_cast<float>(pixelSize));
            }
        }
        // References into an unordered_map survive rehashing, so earlier glyphs stay valid as more
        // are added.
        return glyphs_.emplace(key, g).first->second;
    }
    const ui::Bitmap* Atlas() override { return &atlas_.Bitmap(); }

  private:
    struct Box {
        ui::Glyph glyph;
        int x, y, w, h;
    };

    // One box image per pixel size, drawn into the atlas as an outline of about a twelfth of the size.
    const Box* BoxFor(int px) {
        auto it = boxes_.find(px);
        if (it != boxes_.end()) return &it->second;
        // For 30 pixels the box is 15 by 21 with an outline of 2. The minimums keep a hollow
        // middle at tiny sizes.
        int w = std::max(3, px / 2), h = std::max(4, px * 7 / 10);
        int t = std::max(1, px / 12);
        int x = 0, y = 0;
        if (!atlas_.Place(w, h, &x, &y)) return nullptr;
        atlas_.Fill(x, y, w, t);
        atlas_.Fill(x, y + h - t, w, t);
        atlas_.Fill(x, y, t, h);
        atlas_.Fill(x + w - t, y, t, h);
        Box b{{}, x, y, w, h};
        float left = 0.05f * px;
        b.glyph.x0 = left;
        // The box stands on the baseline at 0 and rises to negative y.
        b.glyph.y0 = -static_cast<float>(h);
        b.glyph.x1 = left + w;
        b.glyph.y1 = 0;
        b.glyph.empty = false;
        // The box is stored before Refresh, which fills in texture coordinates only for boxes
        // already in the map.
        auto& stored = boxes_.emplace(px, b).first->second;
        Refresh();
        return &stored;
    }

    // Texture coordinates follow the atlas size, which grows.
    void Refresh() {
        float aw = static_cast<float>(atlas_.Width()), ah = static_cast<float>(atlas_.Height());
        for (auto& [px, b] : boxes_) {
            // A box at x = 64 has u0 = 0.25 in an atlas 256 wide, but 0.125 once it is 512 wide.
            // Boxes are updated first because the glyphs below copy from them.
            b.glyph.u0 = b.x / aw, b.glyph.v0 = b.y / ah;
            b.glyph.u1 = (b.x + b.w) / aw, b.glyph.v1 = (b.y + b.h) / ah;
        }
        for (auto& [key, g] : glyphs_) {
            if (g.empty) continue;
            auto bit = boxes_.find(static_cast<int>(key & 0xffffffffu));
            if (bit == boxes_.end()) continue;
            g.u0 = bit->second.glyph.u0, g.v0 = bit->second.glyph.v0;
            g.u1 = bit->second.glyph.u1, g.v1 = bit->second.glyph.v1;
        }
    }

    GlyphAtlas atlas_{256, 64, 4096};
    std::unordered_map<int, Box> boxes_;
    std::unordered_map<uint64_t, ui::Glyph> glyphs_;
    ui::Glyph none_;
};

}  // namespace

std::unique_ptr<ui::Font> MakeBoxFont() {
    return std::make_unique<BoxFont>();
}

}  // namespace platform

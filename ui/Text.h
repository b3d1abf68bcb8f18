#pragma once
// A node that draws text: one glyph per code point, left to right, with no shaping or reordering of
// its own (callers hand it text already in display form). Wraps, truncates and fits its size.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ui/Node.h"

namespace ui {

class Font;
class Text;

// Something drawn with a text, under its glyphs and even when the text itself is transparent
// (a text field's selection and caret).
class TextDecoration {
  public:
    virtual ~TextDecoration() = default;
    virtual void DrawUnder(Text& text, Canvas& canvas) = 0;
};

class Text : public Node {
  public:
    explicit Text(std::string name = "Text") : Node(std::move(name)) {}

    // The display text (already shaped and in visual order), UTF-8.
    void SetText(std::string text);
    const std::string& GetText() const { return text_; }
    // The same text in logical order as the caller wrote it, for dumps and lookups; not drawn.
    void SetSourceText(std::string text) { source_ = std::move(text); }
    const std::string& SourceText() const { return source_; }

    void SetFont(Font* font);
    Font* GetFont() const { return font_; }
    void SetFontSize(int size);  // in the node's units
    int FontSize() const { return fontSize_; }
    void SetColor(Color c);
    Color GetColor() const { return color_; }
    void SetAlign(Align a);
    Align GetAlign() const { return align_; }
    void SetWrap(bool on);      // wrap lines wider than the rect
    void SetTruncate(bool on);  // leave out lines that do not fit the rect's height (never the first)
    void SetBestFit(bool on, int minSize, int maxSize);  // largest size in [min, max] at which it fits
    void SetRaycastTarget(bool on) { raycastTarget_ = on; }
    bool RaycastTarget() const { return raycastTarget_; }
    bool IsPointerTarget() const override { return raycastTarget_; }

    // ---- the layout, computed when text, size, font or rect change, and cached otherwise.
    struct LineLayout {
        size_t begin = 0;  // byte range of the line in GetText()
        size_t end = 0;
        float x = 0;  // left edge of the line's first glyph, node units
        float baseline = 0;
        float width = 0;
        std::vector<float> caret;  // x of each caret stop (one per code point boundary, end included)
        size_t cpBegin = 0;        // the same range counted in code points of GetText()
        size_t cpEnd = 0;
    };
    struct Layout {
        int fontSize = 0;  // the size best fit chose (or the font size)
        float lineHeight = 0;
        std::vector<LineLayout> lines;  // only the lines that are drawn
        bool fits = true;
    };
    const Layout& GetLayout();
    int ResolvedFontSize() { return GetLayout().fontSize; }
    // How many times the layout was computed: the drawn glyphs are built again when it moves on,
    // and the draw benchmark reports it (a frame that changed nothing lays nothing out again).
    int LayoutCount() const { return layoutCount_; }

    void Draw(Canvas& canvas) override;
    // Held weakly: it stops drawing once its owner has let it go.
    void SetDecoration(std::weak_ptr<TextDecoration> d);

    // The code points of GetText(), decoded once per change.
    const std::u32string& CodePoints() const { return cps_; }
    // Where a caret before code point `index` of GetText() stands, in node units: x, and the line's
    // top and bottom. Follows the layout's lines; an index in a dropped break space or a truncated
    // line clamps to the nearest drawn stop.
    struct CaretSpot {
        float x = 0, top = 0, bottom = 0;
        int line = 0;
    };
    CaretSpot CaretAt(size_t index);
    // The code point index of the caret stop nearest to a point in node units.
    size_t IndexAt(Vec2 local);

  protected:
    void OnRectChanged() override { dirty_ = true; }

  private:
    void Relayout();
    bool LayoutAt(int size, Layout& out);
    void BuildGeometry(int pixelSize);
    std::string text_;
    std::string source_;
    Font* font_ = nullptr;
    int fontSize_ = 14;
    Color color_{};
    Align align_ = Align::UpperLeft;
    bool wrap_ = false;
    bool truncate_ = false;
    bool bestFit_ = false;
    int minSize_ = 10;
    int maxSize_ = 14;
    bool raycastTarget_ = true;
    bool dirty_ = true;
    float laidOutW_ = -1, laidOutH_ = -1;
    Layout layout_;
    Layout scratch_;
    int layoutCount_ = 0;
    std::weak_ptr<TextDecoration> decoration_;
    std::u32string cps_;
    std::vector<size_t> offsets_;  // byte offset of each code point, and the end
    std::vector<float> advances_;  // scratch for one layout pass
    // The drawn geometry and what it was built from.
    std::vector<Vertex> verts_;
    std::vector<int> indices_;
    Placement builtAt_{{0, 0}, {0, 0}, {-1, -1}};
    int builtLayout_ = -1;
    int builtPixels_ = 0;
    Color builtColor_{0, 0, 0, -1};
    const void* builtAtlas_ = nullptr;
    uint64_t builtAtlasVersion_ = 0;
};

}  // namespace ui

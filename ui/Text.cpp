#include "ui/Text.h"

#include <algorithm>
#include <cmath>

#include "text/Utf8.h"
#include "ui/Canvas.h"
#include "ui/Font.h"

namespace ui {

namespace {

constexpr float kSlack = 0.01f;  // layout tolerance, in node units

bool IsArabicScript(char32_t c) {
    return (c >= 0x0600 && c <= 0x06FF) || (c >= 0xFB50 && c <= 0xFDFF) || (c >= 0xFE70 && c <= 0xFEFF);
}

bool IsBreakSpace(char32_t c) {
    return c == U' ';
}

// Greedy wrapping of one paragraph of n code points into ranges no wider than `width`, breaking
// at runs of spaces (dropped at the break) and inside a word only when the word alone is too wide.
// `at(k)` gives the k-th code point and `adv(k)` its advance in the order of filling; the ranges
// come out in that order, as [begin, end) in the same numbering.
template <class At, class Adv, class Emit>
void Wrap(size_t n, float width, At at, Adv adv, Emit emit) {
    size_t k = 0;
    while (true) {
        size_t start = k;
        float w = 0;
        size_t runStart = 0, runEnd = 0;
        bool haveBreak = false;
        size_t j = start;
        bool broke = false;
        while (j < n) {
            char32_t c = at(j);
            if (IsBreakSpace(c)) {
                // Spaces may hang over the edge; a run of them is a place to break.
                if (j == start || !IsBreakSpace(at(j - 1))) runStart = j;
                runEnd = j + 1;
                haveBreak = runStart > start;
                w += adv(j);
                ++j;
                continue;
            }
            if (j > start && w + adv(j) > width + kSlack) {
                if (haveBreak) {
                    emit(start, runStart);
                    k = runEnd;
                } else {
                    emit(start, j);
                    k = j;
                }
                broke = true;
                break;
            }
            w += adv(j);
            ++j;
        }
        if (!broke) {
            emit(start, n);
            return;
        }
    }
}

}  // namespace

// ---- properties

void Text::SetText(std::string text) {
    if (text == text_) return;
    text_ = std::move(text);
    cps_.clear();
    offsets_.clear();
    for (size_t i = 0; i < text_.size();) {
        offsets_.push_back(i);
        cps_ += text::utf8::Next(text_, i);
    }
    offsets_.push_back(text_.size());
    dirty_ = true;
    MarkChanged();
}

void Text::SetFont(Font* font) {
    if (font == font_) return;
    font_ = font;
    dirty_ = true;
    MarkChanged();
}

void Text::SetFontSize(int size) {
    if (size == fontSize_) return;
    fontSize_ = size;
    dirty_ = true;
    MarkChanged();
}

void Text::SetAlign(Align a) {
    if (a == align_) return;
    align_ = a;
    dirty_ = true;
    MarkChanged();
}

void Text::SetWrap(bool on) {
    if (on == wrap_) return;
    wrap_ = on;
    dirty_ = true;
    MarkChanged();
}

void Text::SetTruncate(bool on) {
    if (on == truncate_) return;
    truncate_ = on;
    dirty_ = true;
    MarkChanged();
}

void Text::SetBestFit(bool on, int minSize, int maxSize) {
    if (minSize > maxSize) std::swap(minSize, maxSize);
    if (on == bestFit_ && minSize == minSize_ && maxSize == maxSize_) return;
    bestFit_ = on;
    minSize_ = minSize;
    maxSize_ = maxSize;
    dirty_ = true;
    MarkChanged();
}

void Text::SetColor(Color c) {
    if (c == color_) return;
    color_ = c;
    MarkChanged();
}

void Text::SetDecoration(std::weak_ptr<TextDecoration> d) {
    if (!d.owner_before(decoration_) && !decoration_.owner_before(d)) return;  // the same one
    decoration_ = std::move(d);
    MarkChanged();
}

// ---- layout

const Text::Layout& Text::GetLayout() {
    Vec2 size = RectSize();
    if (dirty_ || size.x != laidOutW_ || size.y != laidOutH_) {
        laidOutW_ = size.x;
        laidOutH_ = size.y;
        Relayout();
        dirty_ = false;
    }
    return layout_;
}

void Text::Relayout() {
    ++layoutCount_;
    if (offsets_.empty()) offsets_.push_back(0);  // never set: the empty text
    if (!bestFit_) {
        LayoutAt(fontSize_, layout_);
        return;
    }
    // The largest size in the range at which everything fits; the smallest one, cut, otherwise.
    for (int s = maxSize_; s >= minSize_; --s) {
        if (LayoutAt(s, scratch_) || s == minSize_) {
            std::swap(layout_, scratch_);
            return;
        }
    }
    LayoutAt(minSize_, layout_);
}

// Lays the text out at one size: paragraphs, wrapping, vertical fit and truncation, alignment.
// Returns whether every line fits the rectangle.
bool Text::LayoutAt(int size, Layout& out) {
    out.fontSize = size;
    out.lines.clear();
    out.fits = true;
    out.lineHeight = 0;
    if (!font_ || size <= 0) {
        out.fits = cps_.empty();
        return out.fits;
    }
    const float fs = float(size), boxW = laidOutW_, boxH = laidOutH_;
    const float ascent = font_->Ascent(fs), descent = font_->Descent(fs), lineHeight = font_->LineHeight(fs);
    out.lineHeight = lineHeight;

    // 1. Advances at this size.
    advances_.resize(cps_.size());
    for (size_t i = 0; i < cps_.size(); ++i) {
        char32_t c = cps_[i];
        advances_[i] = (c == U'\n' || c == U'\r') ? 0.f : font_->Advance(c, fs);
    }

    // 2. Paragraphs at hard breaks, each wrapped into lines (ranges of code points). A paragraph
    //    in visual order with Arabic-script letters reads from the right, so it fills from the
    //    right end: its rightmost words make the first line.
    auto addLine = [&](size_t b, size_t e) {
        LineLayout line;
        line.cpBegin = b;
        line.cpEnd = e;
        out.lines.push_back(std::move(line));
    };
    size_t pb = 0;
    const size_t n = cps_.size();
    while (true) {
        size_t pe = pb;
        while (pe < n && cps_[pe] != U'\n') ++pe;
        size_t len = pe - pb;
        if (wrap_ && boxW > 0 && len > 0) {
            bool rtl = std::any_of(cps_.begin() + pb, cps_.begin() + pe, IsArabicScript);
            if (rtl)
                Wrap(
                    len, boxW, [&](size_t k) { return cps_[pe - 1 - k]; },
                    [&](size_t k) { return advances_[pe - 1 - k]; },
                    [&](size_t a, size_t b) { addLine(pe - b, pe - a); });
            else
                Wrap(
                    len, boxW, [&](size_t k) { return cps_[pb + k]; },
                    [&](size_t k) { return advances_[pb + k]; },
                    [&](size_t a, size_t b) { addLine(pb + a, pb + b); });
        } else {
            addLine(pb, pe);
        }
        if (pe >= n) break;
        pb = pe + 1;
    }

    // 3. Widths; a line fits when its ink (without edge spaces) is within the rectangle.
    for (auto& line : out.lines) {
        float w = 0;
        for (size_t i = line.cpBegin; i < line.cpEnd; ++i) w += advances_[i];
        line.width = w;
        size_t b = line.cpBegin, e = line.cpEnd;
        float ink = w;
        while (b < e && IsBreakSpace(cps_[b])) ink -= advances_[b++];
        while (e > b && IsBreakSpace(cps_[e - 1])) ink -= advances_[--e];
        if (ink > boxW + kSlack) out.fits = false;
    }

    // 4. Height: the first line's ascent, one line height per further line, the last one's descent.
    auto blockHeight = [&](size_t count) {
        return count == 0 ? 0.f : ascent + descent + float(count - 1) * lineHeight;
    };
    if (blockHeight(out.lines.size()) > boxH + kSlack) {
        out.fits = false;
        if (truncate_) {
            // The first line always stays: a title taller than its box still shows, overflowing
            // it as the alignment places it.
            size_t keep = out.lines.size();
            while (keep > 1 && blockHeight(keep) > boxH + kSlack) --keep;
            out.lines.resize(keep);
        }
    }

    // 5. Alignment of the block and of each line; caret stops.
    const int a = static_cast<int>(align_);
    const int col = a % 3, row = a / 3;
    float block = blockHeight(out.lines.size());
    float top = row == 0 ? 0.f : row == 1 ? (boxH - block) / 2 : boxH - block;
    for (size_t li = 0; li < out.lines.size(); ++li) {
        auto& line = out.lines[li];
        line.x = col == 0 ? 0.f : col == 1 ? (boxW - line.width) / 2 : boxW - line.width;
        line.baseline = top + ascent + float(li) * lineHeight;
        line.begin = offsets_[line.cpBegin];
        line.end = offsets_[line.cpEnd];
        line.caret.resize(line.cpEnd - line.cpBegin + 1);
        float x = line.x;
        line.caret[0] = x;
        for (size_t i = line.cpBegin; i < line.cpEnd; ++i) {
            x += advances_[i];
            line.caret[i - line.cpBegin + 1] = x;
        }
    }
    return out.fits;
}

Text::CaretSpot Text::CaretAt(size_t index) {
    const Layout& l = GetLayout();
    CaretSpot spot;
    if (l.lines.empty()) {
        Vec2 s = RectSize();
        int col = static_cast<int>(align_) % 3;
        spot.x = col == 0 ? 0.f : col == 1 ? s.x / 2 : s.x;
        spot.top = 0;
        spot.bottom = s.y;
        return spot;
    }
    // The first line that holds the index; in a gap (dropped break spaces) the end of the line before.
    size_t li = 0;
    for (size_t i = 0; i < l.lines.size(); ++i) {
        if (index >= l.lines[i].cpBegin) li = i;
        if (index >= l.lines[i].cpBegin && index <= l.lines[i].cpEnd) break;
    }
    const auto& line = l.lines[li];
    size_t k = std::clamp(index, line.cpBegin, line.cpEnd) - line.cpBegin;
    float ascent = font_ ? font_->Ascent(float(l.fontSize)) : 0;
    float descent = font_ ? font_->Descent(float(l.fontSize)) : 0;
    spot.x = line.caret[k];
    spot.top = line.baseline - ascent;
    spot.bottom = line.baseline + descent;
    spot.line = static_cast<int>(li);
    return spot;
}

size_t Text::IndexAt(Vec2 local) {
    const Layout& l = GetLayout();
    if (l.lines.empty()) return 0;
    // The last line whose top is above y (the first one for a point above the text), then the
    // nearest stop on it.
    float ascent = font_ ? font_->Ascent(float(l.fontSize)) : 0;
    size_t li = 0;
    for (size_t i = 1; i < l.lines.size(); ++i)
        if (local.y >= l.lines[i].baseline - ascent) li = i;
    const auto& line = l.lines[li];
    size_t best = 0;
    float bestD = INFINITY;
    for (size_t k = 0; k < line.caret.size(); ++k) {
        float d = std::fabs(line.caret[k] - local.x);
        if (d < bestD) bestD = d, best = k;
    }
    return line.cpBegin + best;
}

// ---- drawing

void Text::BuildGeometry(int pixelSize) {
    const Layout& l = layout_;
    verts_.clear();
    indices_.clear();
    Vec2 origin = ToWorld({0, 0});
    Vec2 ws = WorldScale();
    // Glyph boxes come in pixels of the rasterised size; they are scaled to the exact on-screen size.
    float kx = float(l.fontSize) * ws.x / float(pixelSize);
    float ky = float(l.fontSize) * ws.y / float(pixelSize);
    for (const auto& line : l.lines) {
        for (size_t i = line.cpBegin; i < line.cpEnd; ++i) {
            char32_t c = cps_[i];
            if (c == U'\n' || c == U'\r') continue;
            Glyph g = font_->GetGlyph(c, pixelSize);
            if (g.empty) continue;
            float penX = origin.x + line.caret[i - line.cpBegin] * ws.x;
            float penY = origin.y + line.baseline * ws.y;
            float x0 = penX + g.x0 * kx, x1 = penX + g.x1 * kx;
            float y0 = penY + g.y0 * ky, y1 = penY + g.y1 * ky;
            int base = static_cast<int>(verts_.size());
            verts_.push_back({{x0, y0}, color_, {g.u0, g.v0}});
            verts_.push_back({{x1, y0}, color_, {g.u1, g.v0}});
            verts_.push_back({{x0, y1}, color_, {g.u0, g.v1}});
            verts_.push_back({{x1, y1}, color_, {g.u1, g.v1}});
            for (int d : {0, 1, 3, 0, 3, 2}) indices_.push_back(base + d);
        }
    }
}

void Text::Draw(Canvas& canvas) {
    if (auto d = decoration_.lock()) d->DrawUnder(*this, canvas);
    if (!font_ || color_.a <= 0) return;
    const Layout& l = GetLayout();
    if (l.lines.empty()) return;
    // Glyphs are rasterised at the size they are shown at, unless a zoom on the way up asks for
    // the size it last settled at.
    int pixelSize =
        static_cast<int>(std::lround(float(l.fontSize) * std::fabs(WorldScale().y) * RasterFactor()));
    if (pixelSize <= 0) return;
    const Bitmap* atlas = font_->Atlas();
    Placement at = WorldPlacement();
    bool stale = !(at == builtAt_) || builtLayout_ != layoutCount_ || builtPixels_ != pixelSize ||
                 builtColor_ != color_ || builtAtlas_ != atlas ||
                 (atlas && builtAtlasVersion_ != atlas->version);
    if (stale) {
        // New glyphs may grow or repack the atlas while this text fetches them; then the glyphs
        // fetched earlier are read again so that every quad points into the final atlas.
        for (int pass = 0; pass < 3; ++pass) {
            const Bitmap* before = font_->Atlas();
            uint64_t versionBefore = before ? before->version : 0;
            BuildGeometry(pixelSize);
            atlas = font_->Atlas();
            builtAtlasVersion_ = atlas ? atlas->version : 0;
            if (atlas == before && builtAtlasVersion_ == versionBefore) break;  // nothing was added
        }
        builtAt_ = at;
        builtLayout_ = layoutCount_;
        builtPixels_ = pixelSize;
        builtColor_ = color_;
        builtAtlas_ = atlas;
    }
    if (verts_.empty()) return;
    canvas.DrawTriangles(font_->Atlas(), verts_, indices_);
}

}  // namespace ui

#include "ui/TextField.h"

#include <algorithm>
#include <cmath>

#include "text/Persian.h"
#include "text/Utf8.h"
#include "ui/Canvas.h"
#include "ui/Clipboard.h"
#include "ui/Scene.h"

namespace ui {

// Draws a field's selection and caret under its text, in the text node's own coordinates.
class FieldDecoration : public TextDecoration {
  public:
    explicit FieldDecoration(TextField* field) : field_(field) {}
    void DrawUnder(Text& t, Canvas& canvas) override;

  private:
    TextField* field_;  // the field owns this decoration and outlives it
    std::vector<Vertex> verts_;
    std::vector<int> indices_;
};

namespace {
// What a single-line field keeps of typed or pasted text: no line breaks or other controls.
std::u32string Filter(std::u32string s) {
    std::erase_if(s, [](char32_t c) { return c < 0x20 || c == 0x7F; });
    return s;
}

// One drawn line in reading order, the order the shaped line shows: the left edge of each of its
// characters (in the text node's units), given the logical layout's caret stops.
struct ReadingLine {
    std::vector<float> left;  // by code point of the line
    std::vector<float> width;
    text::persian::LineOrder order;

    ReadingLine(const std::u32string& cps, const Text::LineLayout& line)
        : order(text::persian::VisualOrder(
              std::u32string_view(cps).substr(line.cpBegin, line.cpEnd - line.cpBegin))) {
        const size_t n = line.cpEnd - line.cpBegin;
        left.assign(n, 0);
        width.resize(n);
        for (size_t k = 0; k < n; ++k) width[k] = line.caret[k + 1] - line.caret[k];
        std::vector<size_t> shownAt(n);  // the character at each place, from the left
        bool moved = false;
        for (size_t k = 0; k < n; ++k) {
            shownAt[order.place[k]] = k;
            moved |= order.place[k] != k;
        }
        if (!moved) {
            for (size_t k = 0; k < n; ++k) left[k] = line.caret[k];
            return;
        }
        float x = line.x;
        for (size_t k : shownAt) {
            left[k] = x;
            x += width[k];
        }
    }
    // The caret before character k of the line: just after the character before it in reading
    // order (at the end a new character of the same direction goes), or before the first one.
    float Caret(const Text::LineLayout& line, size_t k) const {
        if (left.empty()) return line.x;
        if (k > 0) {
            const size_t p = k - 1;
            return order.leftToRight[p] ? left[p] + width[p] : left[p];
        }
        return order.leftToRight[0] ? left[0] : left[0] + width[0];
    }
};
}  // namespace

void FieldDecoration::DrawUnder(Text& text, Canvas& canvas) {
    if (!field_->IsFocused() || field_->TextComponent() != &text) return;
    Text* t = &text;
    verts_.clear();
    indices_.clear();
    auto quad = [&](float x0, float y0, float x1, float y1, Color c) {
        int base = static_cast<int>(verts_.size());
        verts_.push_back({t->ToWorld({x0, y0}), c, {}});
        verts_.push_back({t->ToWorld({x1, y0}), c, {}});
        verts_.push_back({t->ToWorld({x0, y1}), c, {}});
        verts_.push_back({t->ToWorld({x1, y1}), c, {}});
        for (int d : {0, 1, 3, 0, 3, 2}) indices_.push_back(base + d);
    };
    // 1. The selection, one band per line it touches.
    if (field_->HasSelection() && field_->composition_.empty()) {
        size_t a = static_cast<size_t>(std::min(field_->caret_, field_->anchor_));
        size_t b = static_cast<size_t>(std::max(field_->caret_, field_->anchor_));
        const auto& layout = t->GetLayout();
        for (size_t li = 0; li < layout.lines.size(); ++li) {
            const auto& line = layout.lines[li];
            size_t from = std::max(a, line.cpBegin), to = std::min(b, line.cpEnd);
            if (from >= to) continue;
            auto top = t->CaretAt(from);
            if (!field_->readingOrder) {
                quad(line.caret[from - line.cpBegin], top.top, line.caret[to - line.cpBegin], top.bottom,
                     field_->selectionColor);
                continue;
            }
            // In reading order the selected characters may stand apart: a band each.
            ReadingLine reading(t->CodePoints(), line);
            for (size_t k = from; k < to; ++k) {
                const size_t i = k - line.cpBegin;
                quad(field_->OntoShown(*t, line, reading.left[i]), top.top,
                     field_->OntoShown(*t, line, reading.left[i] + reading.width[i]), top.bottom,
                     field_->selectionColor);
            }
        }
    }
    // 2. The caret, at its place in the text as shown (inside the composition while composing).
    if (field_->CaretVisible()) {
        size_t at = static_cast<size_t>(field_->caret_);
        if (!field_->composition_.empty()) at += static_cast<size_t>(field_->compositionCursor_);
        auto spot = t->CaretAt(at);
        // At least one screen pixel wide, whatever the scale.
        float sx = std::fabs(t->WorldScale().x);
        float w = std::max(field_->caretWidth, sx > 0 ? 1.f / sx : 1.f);
        float x = field_->CaretX(*t, at);
        float x0 = std::clamp(x - w / 2, 0.f, std::max(0.f, t->RectSize().x - w));
        quad(x0, spot.top, x0 + w, spot.bottom, field_->CaretColor());
    }
    if (!verts_.empty()) canvas.DrawTriangles(nullptr, verts_, indices_);
}

// ---- text in and out

void TextField::SetText(std::string utf8) {
    std::u32string cps = Filter(text::utf8::Decode(utf8));
    if (limit_ > 0 && cps.size() > static_cast<size_t>(limit_)) cps.resize(static_cast<size_t>(limit_));
    bool changed = cps != cps_;
    cps_ = std::move(cps);
    value_ = text::utf8::Encode(cps_);
    caret_ = anchor_ = static_cast<int>(cps_.size());
    Refresh();
    if (changed && onValueChanged) {
        std::string v = value_;
        onValueChanged(v);
    }
}

void TextField::SetCharacterLimit(int characters) {
    limit_ = std::max(0, characters);
    if (limit_ > 0 && cps_.size() > static_cast<size_t>(limit_)) {
        std::u32string kept = cps_.substr(0, static_cast<size_t>(limit_));
        SetText(text::utf8::Encode(kept));
    }
}

Color TextField::CaretColor() const {
    if (customCaret_) return caretColor_;
    if (Text* t = text_.Get()) return t->GetColor();
    return Color{};
}

std::string TextField::SelectedText() const {
    int a = std::min(caret_, anchor_), b = std::max(caret_, anchor_);
    return text::utf8::Encode(
        std::u32string_view(cps_).substr(static_cast<size_t>(a), static_cast<size_t>(b - a)));
}

void TextField::Select(int anchor, int caret) {
    int n = static_cast<int>(cps_.size());
    anchor_ = std::clamp(anchor, 0, n);
    caret_ = std::clamp(caret, 0, n);
    blink_ = 0;
    if (GetNode()) GetNode()->MarkChanged();
}

bool TextField::CaretVisible() const {
    if (!IsFocused()) return false;
    if (blinkPeriod <= 0) return true;
    return std::fmod(blink_, blinkPeriod) < blinkPeriod / 2;
}

// Writes the text as shown (composition included) into the text node and shows the placeholder
// only while there is nothing to show.
void TextField::Refresh() {
    blink_ = 0;
    if (GetNode()) GetNode()->MarkChanged();  // the caret shows again, maybe elsewhere
    if (Text* t = text_.Get()) {
        if (composition_.empty()) {
            t->SetText(value_);
        } else {
            std::u32string shown = cps_;
            shown.insert(static_cast<size_t>(caret_), text::utf8::Decode(composition_));
            t->SetText(text::utf8::Encode(shown));
        }
    }
    if (Node* p = placeholder_.Get()) p->SetActive(value_.empty() && composition_.empty());
}

void TextField::Replace(int from, int to, std::u32string text) {
    int n = static_cast<int>(cps_.size());
    from = std::clamp(from, 0, n);
    to = std::clamp(to, from, n);
    text = Filter(std::move(text));
    // Only what fits within the limit goes in, whole characters only.
    if (limit_ > 0) {
        size_t room = static_cast<size_t>(std::max(0, limit_ - (n - (to - from))));
        if (text.size() > room) text.resize(room);
    }
    bool changed = !text.empty() || to > from;
    cps_.replace(static_cast<size_t>(from), static_cast<size_t>(to - from), text);
    caret_ = anchor_ = from + static_cast<int>(text.size());
    if (changed) value_ = text::utf8::Encode(cps_);
    Refresh();
    if (changed && onValueChanged) {
        std::string v = value_;
        onValueChanged(v);
    }
}

void TextField::DeleteSelection() {
    if (HasSelection()) Replace(std::min(caret_, anchor_), std::max(caret_, anchor_), {});
}

void TextField::InsertText(std::string_view utf8) {
    composition_.clear();
    compositionCursor_ = 0;
    Replace(std::min(caret_, anchor_), std::max(caret_, anchor_), text::utf8::Decode(utf8));
}

void TextField::SetComposition(std::string_view utf8, int cursor) {
    std::u32string comp = Filter(text::utf8::Decode(utf8));
    // Composing replaces the selection, as typing would.
    if (!comp.empty() && HasSelection()) DeleteSelection();
    composition_ = text::utf8::Encode(comp);
    compositionCursor_ = std::clamp(cursor, 0, static_cast<int>(comp.size()));
    if (cursor < 0) compositionCursor_ = static_cast<int>(comp.size());
    Refresh();
}

// ---- keys

void TextField::MoveCaret(int to, bool extend) {
    caret_ = std::clamp(to, 0, static_cast<int>(cps_.size()));
    if (!extend) anchor_ = caret_;
    blink_ = 0;
    if (GetNode()) GetNode()->MarkChanged();
}

void TextField::HandleKey(Key key, KeyMods mods) {
    // While composing, the input method owns the keys.
    if (!composition_.empty()) return;
    const int n = static_cast<int>(cps_.size());
    const int lo = std::min(caret_, anchor_), hi = std::max(caret_, anchor_);
    Clipboard* clipboard =
        GetNode() && GetNode()->GetScene() ? GetNode()->GetScene()->GetClipboard() : nullptr;
    switch (key) {
        case Key::Return:
        case Key::Escape:
            Blur();
            break;
        case Key::Backspace:
            if (HasSelection())
                DeleteSelection();
            else if (caret_ > 0)
                Replace(caret_ - 1, caret_, {});
            break;
        case Key::Delete:
            if (HasSelection())
                DeleteSelection();
            else if (caret_ < n)
                Replace(caret_, caret_ + 1, {});
            break;
        case Key::Left:
            if (mods.shift)
                MoveCaret(caret_ - 1, true);
            else
                MoveCaret(HasSelection() ? lo : caret_ - 1, false);
            break;
        case Key::Right:
            if (mods.shift)
                MoveCaret(caret_ + 1, true);
            else
                MoveCaret(HasSelection() ? hi : caret_ + 1, false);
            break;
        case Key::Home:
            MoveCaret(0, mods.shift);
            break;
        case Key::End:
            MoveCaret(n, mods.shift);
            break;
        case Key::A:
            if (mods.ctrl) Select(0, n);
            break;
        case Key::C:
            if (mods.ctrl && clipboard && HasSelection()) clipboard->SetText(SelectedText());
            break;
        case Key::X:
            if (mods.ctrl && HasSelection()) {
                if (clipboard) clipboard->SetText(SelectedText());
                DeleteSelection();
            }
            break;
        case Key::V:
            if (mods.ctrl && clipboard) InsertText(clipboard->GetText());
            break;
        case Key::Tab:
            break;
    }
}

// ---- focus and pointer

bool TextField::IsFocused() const {
    Node* n = GetNode();
    Scene* s = n ? n->GetScene() : nullptr;
    return s && s->Focused() == this;
}

void TextField::Focus() {
    Node* n = GetNode();
    if (Scene* s = n ? n->GetScene() : nullptr) s->SetFocus(this);
}

void TextField::Blur() {
    if (!IsFocused()) return;
    GetNode()->GetScene()->SetFocus(nullptr);
}

void TextField::OnFocusChanged(bool focused) {
    blink_ = 0;
    if (focused) {
        EnsureGraphic();
        return;
    }
    composition_.clear();
    compositionCursor_ = 0;
    anchor_ = caret_;
    Refresh();
    if (onEndEdit) {
        std::string v = value_;
        onEndEdit(v);
    }
}

float TextField::CaretX(Text& t, size_t index) const {
    auto spot = t.CaretAt(index);
    const auto& layout = t.GetLayout();
    if (!readingOrder || layout.lines.empty()) return spot.x;
    const auto& line = layout.lines[static_cast<size_t>(spot.line)];
    const size_t k = std::clamp(index, line.cpBegin, line.cpEnd) - line.cpBegin;
    return OntoShown(t, line, ReadingLine(t.CodePoints(), line).Caret(line, k));
}

float TextField::OntoShown(Text& t, const Text::LineLayout& line, float x) const {
    // The shown label's letters are joined and so narrower than the text's own: the line's span
    // is stretched linearly onto the shown line's (one line only).
    Text* shown = shown_.Get();
    if (!shown || line.width <= 0) return x;
    const auto& lines = shown->GetLayout().lines;
    if (lines.size() != 1 || t.GetLayout().lines.size() != 1) return x;
    const float left = t.ToLocal(shown->ToWorld({lines[0].x, 0})).x;
    const float right = t.ToLocal(shown->ToWorld({lines[0].x + lines[0].width, 0})).x;
    return left + (x - line.x) / line.width * (right - left);
}

int TextField::IndexAt(Vec2 screen) const {
    Text* t = text_.Get();
    if (!t) return caret_;
    const Vec2 local = t->ToLocal(screen);
    size_t i = t->IndexAt(local);
    const auto& layout = t->GetLayout();
    if (readingOrder && !layout.lines.empty()) {
        // The stop nearest to the point on the line it chose, in reading order.
        const auto& line = layout.lines[static_cast<size_t>(t->CaretAt(i).line)];
        ReadingLine reading(t->CodePoints(), line);
        float best = INFINITY;
        for (size_t k = 0; k + line.cpBegin <= line.cpEnd; ++k) {
            const float d = std::fabs(OntoShown(*t, line, reading.Caret(line, k)) - local.x);
            if (d < best) best = d, i = line.cpBegin + k;
        }
    }
    return std::clamp(static_cast<int>(i), 0, static_cast<int>(cps_.size()));
}

void TextField::OnPointerDown(const PointerEvent& e) {
    Focus();
    if (!IsFocused() || !composition_.empty()) return;
    MoveCaret(IndexAt(e.position), false);
}

void TextField::OnPointerDrag(const PointerEvent& e) {
    if (!IsFocused() || !composition_.empty()) return;
    MoveCaret(IndexAt(e.position), true);
}

void TextField::EnsureGraphic() {
    Text* t = text_.Get();
    if (!t) return;
    if (!decoration_) decoration_ = std::make_shared<FieldDecoration>(this);
    t->SetDecoration(decoration_);
}

void TextField::Update(double dt) {
    // The caret blinks at its own pace: a frame is asked for only when it shows or hides.
    const bool visible = CaretVisible();
    blink_ += dt;
    if (CaretVisible() != visible) GetNode()->MarkChanged();
    EnsureGraphic();
    // The text node and placeholder follow the field even when they were attached after its text was set.
    if (Text* t = text_.Get(); t && composition_.empty() && t->GetText() != value_) Refresh();
    if (Node* p = placeholder_.Get()) {
        bool show = value_.empty() && composition_.empty();
        if (p->Active() != show) p->SetActive(show);
    }
}

std::optional<std::string> TypedText(const Handle<Node>& frame) {
    Node* node = frame.Get();
    TextField* field = node ? node->Get<TextField>() : nullptr;
    if (!field) return std::nullopt;
    return field->GetText();
}

}  // namespace ui

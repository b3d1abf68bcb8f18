#pragma once
// A single-line text field behaviour. It holds the raw text (UTF-8, logical order), writes it into
// its Text node as typed, shows a placeholder while empty, draws a blinking caret and selection,
// and edits as a person expects (typing and IME, backspace/delete, arrows, home/end, shift and
// pointer selection, select-all, copy, cut, paste). The return key ends editing.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "ui/Node.h"
#include "ui/Text.h"

namespace ui {

class FieldDecoration;

class TextField : public Behaviour {
  public:
    TextField() = default;

    void SetTextComponent(Text* text) { text_ = text; }
    Text* TextComponent() const { return text_.Get(); }
    void SetPlaceholder(Node* placeholder) { placeholder_ = placeholder; }

    const std::string& GetText() const { return value_; }
    void SetText(std::string utf8);  // clipped to the limit; fires onValueChanged when it changes

    void SetCharacterLimit(int characters);  // counted in characters (code points); 0 = none
    int CharacterLimit() const { return limit_; }
    void SetKeyboard(Keyboard k) { keyboard_ = k; }
    Keyboard GetKeyboard() const { return keyboard_; }
    void SetCaretColor(Color c) {
        caretColor_ = c;
        customCaret_ = true;
    }
    Color CaretColor() const;
    Color selectionColor{0.66f, 0.81f, 1.0f, 0.75f};
    float caretWidth = 3;      // in the text node's units
    double blinkPeriod = 1.0;  // seconds for one on-and-off cycle of the caret
    // The text is shown elsewhere in reading order (a shaped preview over a transparent text):
    // the caret and selection stand where text::persian::VisualOrder, the order the shaped line is
    // drawn in, puts the characters.
    bool readingOrder = false;
    // The label that shows the text in reading order, if any: the caret and selection are spread
    // over its line, so that the caret at the end stands right at its last letter.
    void SetShownText(Text* shown) { shown_ = shown; }

    std::function<void(const std::string&)> onValueChanged;
    std::function<void(const std::string&)> onEndEdit;

    bool IsFocused() const;
    void Focus();
    void Blur();

    // Caret and selection as code point indices into the text.
    int Caret() const { return caret_; }
    int SelectionAnchor() const { return anchor_; }
    bool HasSelection() const { return caret_ != anchor_; }
    std::string SelectedText() const;
    void Select(int anchor, int caret);  // clamped to the text
    // The IME composition being typed (shown at the caret, not yet part of the text).
    const std::string& Composition() const { return composition_; }
    // Whether the caret is in the visible half of its blink (while focused).
    bool CaretVisible() const;

    // Called by the scene while focused.
    void InsertText(std::string_view utf8);
    void SetComposition(std::string_view utf8, int cursor);
    void HandleKey(Key key, KeyMods mods);

    void OnPointerDown(const PointerEvent&) override;
    void OnPointerDrag(const PointerEvent&) override;
    void Update(double dt) override;

  private:
    friend class Scene;
    // Told by the scene when the focus comes or goes (leaving ends the editing).
    void OnFocusChanged(bool focused);
    void Refresh();
    // Replaces the code points [from, to) with `text` (filtered, clipped to the limit), moves the
    // caret after it and tells onValueChanged when the text changed.
    void Replace(int from, int to, std::u32string text);
    void DeleteSelection();
    void MoveCaret(int to, bool extend);
    int IndexAt(Vec2 screen) const;
    // Where the caret before code point `index` stands across the text node, in its units.
    float CaretX(Text& text, size_t index) const;
    // A position on the text node's line, in its units, moved onto the shown label's line.
    float OntoShown(Text& text, const Text::LineLayout& line, float x) const;
    void EnsureGraphic();
    friend class FieldDecoration;
    std::shared_ptr<FieldDecoration> decoration_;
    std::u32string cps_;  // value_, decoded
    int compositionCursor_ = 0;
    Handle<Text> text_;
    Handle<Node> placeholder_;
    Handle<Text> shown_;
    std::string value_;
    std::string composition_;
    int limit_ = 150;
    Keyboard keyboard_ = Keyboard::Default;
    Color caretColor_{};
    bool customCaret_ = false;
    int caret_ = 0;
    int anchor_ = 0;
    double blink_ = 0;
};

// The text of the field on `frame`; none once the frame is gone or holds no field.
std::optional<std::string> TypedText(const Handle<Node>& frame);

}  // namespace ui

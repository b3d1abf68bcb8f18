// The basic builders: colour texts, positioned rectangles, rounded panels, shaped labels, and the
// generated rounded sprite they share.
#include <algorithm>

#include "app/App.h"
#include "text/Persian.h"
#include "ui/CityArt.h"
#include "ui/Image.h"
#include "ui/Rounded.h"
#include "ui/Text.h"

namespace app {

ui::Color App::Hex(const std::string& s) {
    return ui::ParseHex(s);
}

ui::Node* App::Rect(const std::string& name, ui::Node* parent, float x, float y, float w, float h) {
    auto* node = parent->Add<ui::Node>(name);
    node->SetRect(x, y, w, h);
    return node;
}

ui::Node* App::Panel(ui::Node* parent, float x, float y, float w, float h, ui::Color color) {
    auto* image = parent->Add<ui::Image>("Panel");
    image->SetRect(x, y, w, h);
    image->SetSprite(theme_.rounded);
    image->SetColor(color);
    return image;
}

ui::Text* App::Label(ui::Node* p, const std::string& value, float x, float y, float w, float h, int size,
                     ui::Color color, ui::Align align) {
    auto* text = p->Add<ui::Text>(value);
    text->SetRect(x, y, w, h);
    text->SetFont(theme_.font);
    SetLabelText(text, value);
    text->SetFontSize(size);
    text->SetColor(color);
    text->SetAlign(align);
    // The text draws markup-like tags as typed (the toolkit has no markup), and takes no taps.
    text->SetRaycastTarget(false);
    text->SetWrap(true);
    text->SetTruncate(true);
    text->SetBestFit(true, std::min(std::max(size - 8, 10), size), size);
    return text;
}

void App::SetLabelText(ui::Text* label, const std::string& value) {
    if (!label) return;
    label->SetText(text::persian::Shape(value));
    label->SetSourceText(value);
}

ui::Sprite App::Rounded() {
    // A white 64 x 64 rounded square (corner radius 18, one pixel of fade), nine-sliced with
    // 20-pixel borders; made once at start-up and shared by every panel.
    return ui::MakeRoundedSprite();
}

}  // namespace app

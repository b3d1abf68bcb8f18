// Buttons and text inputs, built on panels and labels.
#include <cassert>
#include <exception>

#include "app/App.h"
#include "app/InteractionFeedback.h"
#include "text/Persian.h"
#include "ui/Button.h"
#include "ui/Image.h"
#include "ui/Text.h"
#include "ui/TextField.h"

namespace app {

void App::Button(ui::Node* p, const std::string& title, float x, float y, float w, float h, Action click,
                 bool primary, bool enabled) {
    // The rounded fill.
    ui::Node* node = Panel(p, x, y, w, h, primary ? theme_.gold : Hex("#214952"));

    // The button and its tints, multiplied onto the fill; the fade keeps the toolkit's default.
    auto* button = node->AddBehaviour<ui::Button>();
    button->normalTint = {1, 1, 1, 1};
    button->highlightedTint = Hex("#F7E5B2");
    button->pressedTint = Hex("#B4CBBE");
    button->disabledTint = {0.55f, 0.55f, 0.55f, 0.6f};
    button->SetInteractable(enabled);  // after the tints: a disabled button shows its tint at once

    // The action; a click may rebuild the page that holds this button, which is safe because
    // removal waits until the handler has returned.
    button->onClick = [button, click = std::move(click)] {
        if (!button->Interactable() || !click) return;
        try {
            click();
        } catch (const std::exception&) {
            // A screen's action must not take the frame loop down with it.
            assert(!"a button action threw");
        }
    };

    // The press feedback.
    node->AddBehaviour<InteractionFeedback>();

    // The title; taps on it reach the button.
    Label(node, title, 20, 5, w - 40, h - 10, 31, primary ? theme_.bg : theme_.ink, ui::Align::MiddleCenter);
}

ui::TextField* App::Input(ui::Node* p, float x, float y, float w, float h, const std::string& placeholder,
                          bool ltr) {
    // The frame.
    ui::Node* frame = Panel(p, x, y, w, h, Hex("#0A2B34"));
    auto* field = frame->AddBehaviour<ui::TextField>();

    // The text element the field writes into.
    ui::Text* text = Label(frame, "", 22, 8, w - 44, h - 16, 35, theme_.ink,
                           ltr ? ui::Align::MiddleLeft : ui::Align::MiddleRight);
    field->SetTextComponent(text);

    // The placeholder, shaped once.
    ui::Text* hint =
        Label(frame, placeholder, 22, 8, w - 44, h - 16, 28, theme_.muted, ui::Align::MiddleCenter);
    field->SetPlaceholder(hint);

    // One line (the field ends editing on return), at most 150 characters.
    field->SetCharacterLimit(150);

    // Left to right: shown as typed.
    if (ltr) return field;

    // Right to left: the raw text stays invisible under a shaped preview; the caret keeps ink.
    text->SetColor({0, 0, 0, 0});
    field->SetCaretColor(theme_.ink);
    // The caret and selection stand where the preview shows the characters.
    field->readingOrder = true;
    ui::Text* preview = Label(frame, "", 22, 8, w - 44, h - 16, 35, theme_.ink, ui::Align::MiddleRight);
    field->SetShownText(preview);
    field->onValueChanged = [preview = ui::Handle<ui::Text>(preview)](const std::string& value) {
        SetLabelText(preview.Get(), value);
    };
    return field;
}

}  // namespace app

#pragma once
// The browser page around the canvas, for the SDL host: the hidden text input behind the phone's
// keyboard, the clipboard, the safe-area insets and the page's visibility. Its JavaScript half is
// platform/web/Page.js.
#include <functional>
#include <string>
#include <vector>

#include "ui/Types.h"

namespace platform::web {

// What the text input received: committed text, or a key (Return, Backspace, Left, ...).
struct PageInput {
    std::string text;
    std::string key;
    bool shift = false, ctrl = false;
};

// Hooks the page up. `gesture` is called inside the player's own tap or key press, right after the
// browser queued it, so that what it starts (opening the keyboard, writing the clipboard) counts as
// the player's doing, as browsers require.
void PageInit(std::function<void()> gesture);
// Opens the keyboard for a field at `area` (CSS pixels), numeric or not; or closes it.
void PageTextInput(bool active, bool numeric, ui::RectF area);
std::vector<PageInput> PageTakeInput();
// True once after the page was hidden and shown again.
bool PageTakeResumed();
struct PageInsets {
    float top = 0, right = 0, bottom = 0, left = 0;  // CSS pixels
};
PageInsets PageSafeInsets();
void PageSetClipboard(const std::string& text);
// The browser's back: the page keeps entries of its own in the history, so that a back stays on
// the page and is handed to `back`; when `back` answers true the page steps back past its address
// and the browser leaves it. PageBack goes back as the browser's button does (Escape).
void PageOnBack(std::function<bool()> back);
void PageBack();

}  // namespace platform::web

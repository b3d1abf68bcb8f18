/*
 * Pointer events only choose the target scale; Update moves the node towards it frame by frame.
 */
#include "app/InteractionFeedback.h"

#include <algorithm>
#include <cmath>

#include "ui/Button.h"

namespace app {

void InteractionFeedback::OnPointerDown(const ui::PointerEvent&) {
    auto* button = GetNode()->Get<ui::Button>();
    if (button && button->Interactable()) target = {0.965f, 0.965f};
}

void InteractionFeedback::OnPointerUp(const ui::PointerEvent&, bool) {
    target = {1, 1};
}

void InteractionFeedback::OnPointerExit() {
    target = {1, 1};
}

void InteractionFeedback::Update(double dt) {
    // Share of the remaining gap closed this frame: at dt = 1/60 it is 1 - exp(-0.4), about 0.33.
    const float t = std::clamp(static_cast<float>(1.0 - std::exp(-24.0 * dt)), 0.0f, 1.0f);
    const ui::Vec2 s = GetNode()->Scale();
    const ui::Vec2 next{s.x + (target.x - s.x) * t, s.y + (target.y - s.y) * t};
    if (next.x != s.x || next.y != s.y) GetNode()->SetScale(next);
}

}  // namespace app

/*
 * Turns pointer events into a state, and the state into a tint that fades over time. The event
 * handlers only set flags; Update reads them once per frame, moves the tint towards the state's
 * colour and hands it to the image. A click fires straight from the release, without waiting for
 * Update.
 */
#include "ui/Button.h"

#include <algorithm>

namespace ui {

// Looked up on each use: once a set target is destroyed its handle reads null and the node itself
// is tried, which gives null if it is no Image.
Image* Button::TargetImage() const {
    if (Image* t = target_.Get()) return t;
    return dynamic_cast<Image*>(GetNode());
}

void Button::SetInteractable(bool on) {
    interactable_ = on;
    // Before the first frame the tint follows at once (a button built disabled never shows enabled).
    if (!started_) {
        tint_ = fadeFrom_ = fadeTo_ = TargetTint();
        if (Image* img = TargetImage()) img->SetStateTint(tint_);
    }
}

Button::State Button::CurrentState() const {
    if (!interactable_) return State::Disabled;
    // A press dragged off the node shows Normal, and Pressed again if the pointer comes back
    // before the release.
    if (pressed_ && hovered_) return State::Pressed;
    if (hovered_) return State::Highlighted;
    return State::Normal;
}

Color Button::TargetTint() const {
    switch (CurrentState()) {
        case State::Disabled:
            return disabledTint;
        case State::Pressed:
            return pressedTint;
        case State::Highlighted:
            return highlightedTint;
        case State::Normal:
            break;
    }
    return normalTint;
}

void Button::OnPointerDown(const PointerEvent&) {
    pressed_ = true;
    hovered_ = true;  // a touch is over what it presses
}

void Button::OnPointerUp(const PointerEvent&, bool inside) {
    // Decided before `pressed_` is cleared. The callback runs last, so it sees the button already
    // released.
    bool click = pressed_ && inside && interactable_;
    pressed_ = false;
    if (click && onClick) onClick();
}

void Button::OnPointerEnter() {
    hovered_ = true;
}

void Button::OnPointerExit() {
    hovered_ = false;
}

void Button::Update(double dt) {
    Color want = TargetTint();
    if (!started_) {
        // The first frame shows the state as it is, without a fade.
        started_ = true;
        tint_ = fadeFrom_ = fadeTo_ = want;
        fadeT_ = 1;
    } else if (want != fadeTo_) {
        // A fade cut short starts again from the tint on show, not from the old goal, so the
        // colour never jumps.
        fadeFrom_ = tint_;
        fadeTo_ = want;
        fadeT_ = 0;
    }
    if (fadeT_ < 1) {
        // With a duration of 0.1 and dt of 0.025, each frame adds 0.25. Zero or negative durations
        // finish at once, which also avoids the division.
        fadeT_ = fadeDuration > 0 ? std::min(1.0, fadeT_ + dt / fadeDuration) : 1.0;
        float t = static_cast<float>(fadeT_);
        tint_ = {fadeFrom_.r + (fadeTo_.r - fadeFrom_.r) * t, fadeFrom_.g + (fadeTo_.g - fadeFrom_.g) * t,
                 fadeFrom_.b + (fadeTo_.b - fadeFrom_.b) * t, fadeFrom_.a + (fadeTo_.a - fadeFrom_.a) * t};
    }
    // Sent every frame, but SetStateTint ignores an equal colour, so an idle button asks for no
    // redraw.
    if (Image* img = TargetImage()) img->SetStateTint(tint_);
}

}  // namespace ui

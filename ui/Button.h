#pragma once
// A behaviour that makes its node clickable. It tints the node's Image by state (normal, highlighted,
// pressed, disabled) with a short fade, and fires onClick on a release inside the node.
#include <functional>

#include "ui/Image.h"
#include "ui/Node.h"

namespace ui {

class Button : public Behaviour {
  public:
    Button() = default;

    std::function<void()> onClick;

    void SetInteractable(bool on);
    bool Interactable() const { return interactable_; }

    // State tints, multiplied onto the target image's colour.
    Color normalTint{1, 1, 1, 1};
    Color highlightedTint{0.96f, 0.96f, 0.96f, 1};
    Color pressedTint{0.78f, 0.78f, 0.78f, 1};
    Color disabledTint{0.78f, 0.78f, 0.78f, 0.5f};
    double fadeDuration = 0.1;

    // The image tinted; the node's own Image when not set.
    void SetTarget(Image* image) { target_ = image; }

    enum class State { Normal, Highlighted, Pressed, Disabled };
    State CurrentState() const;
    // The tint as it stands now (mid-fade included).
    Color CurrentTint() const { return tint_; }

    void OnPointerDown(const PointerEvent&) override;
    void OnPointerUp(const PointerEvent&, bool inside) override;
    void OnPointerEnter() override;
    void OnPointerExit() override;
    void Update(double dt) override;

  private:
    Image* TargetImage() const;
    Color TargetTint() const;
    Handle<Image> target_;
    bool interactable_ = true;
    bool pressed_ = false;
    bool hovered_ = false;
    Color tint_{1, 1, 1, 1};
    Color fadeFrom_{1, 1, 1, 1};
    Color fadeTo_{1, 1, 1, 1};
    double fadeT_ = 1;
    bool started_ = false;
};

}  // namespace ui

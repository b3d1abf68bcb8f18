#pragma once
// Press feedback of every button: while held the node eases towards 96.5 % of its size, and back
// to full size on release or when the pointer leaves it. Frame-rate independent.
#include "ui/Node.h"

namespace app {

class InteractionFeedback : public ui::Behaviour {
  public:
    // The scale the node moves towards (x, y); full size at rest.
    ui::Vec2 target{1, 1};

    void OnPointerDown(const ui::PointerEvent&) override;
    void OnPointerUp(const ui::PointerEvent&, bool inside) override;
    void OnPointerExit() override;
    void Update(double dt) override;
    // It only watches: the press belongs to the button on the same node.
    bool HandlesPointer() const override { return false; }
};

}  // namespace app

#pragma once
// Gestures of more than one finger (a pinch, a drag) over an area of the tree. The scene hands a
// gesture every finger that lands on its area, beside the pointer events of the first finger; the
// gesture may take the fingers over, which cancels the press the first finger started. A gesture
// is held by whoever keeps its state (a view rebuilt in the middle of a pinch finds it again), and
// by the scene for as long as any of its fingers is down.
#include <cstdint>
#include <memory>
#include <utility>

#include "ui/Node.h"

namespace ui {

class Gesture {
  public:
    virtual ~Gesture() = default;
    // Positions are in screen pixels; `finger` numbers a finger from its press to its release. A
    // true answer takes the fingers over.
    virtual bool FingerDown(int finger, Vec2 p) = 0;
    virtual bool FingerMove(int finger, Vec2 p) = 0;
    virtual void FingerUp(int finger, Vec2 p) = 0;
    // Every finger of the gesture ends at once (the window lost the fingers, the screen turned); the
    // fingers still down do nothing more until they lift.
    virtual void Cancel() = 0;
    // The mouse wheel over the area: `steps` up (away from the player) are positive. True when taken.
    virtual bool Wheel(Vec2 p, float steps, KeyMods mods) {
        (void)p, (void)steps, (void)mods;
        return false;
    }
};

// Marks a node and its subtree as a gesture's area.
class GestureArea : public Behaviour {
  public:
    explicit GestureArea(std::shared_ptr<Gesture> gesture) : gesture_(std::move(gesture)) {}
    const std::shared_ptr<Gesture>& GetGesture() const { return gesture_; }
    // Taps pass on to the nodes under the area, as if it were not there.
    bool HandlesPointer() const override { return false; }

  private:
    std::shared_ptr<Gesture> gesture_;
};

}  // namespace ui

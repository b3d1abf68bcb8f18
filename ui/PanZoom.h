#pragma once
// A pinch and drag gesture that zooms and pans the children of one node (its view): two fingers
// zoom between the smallest and the largest scale around the point between them, one finger drags
// while zoomed, and a finger that stays put is left to the press under it (a tap goes through the
// zoom). The contents never leave the view's rectangle, which clips them. Ctrl with the mouse
// wheel zooms around the mouse. The state outlives the view: a view rebuilt from scratch binds the
// same PanZoom and shows the same zoom, also in the middle of a pinch.
#include <functional>
#include <vector>

#include "ui/Gesture.h"

namespace ui {

class PanZoom : public Gesture {
  public:
    // The view whose children it zooms, with its content transform and clip set at once. The view
    // carries a GestureArea of this PanZoom for the fingers to find it.
    void Bind(Node* view);
    Node* View() const { return view_.Get(); }

    float Scale() const { return scale_; }
    // The children's top-left corner in the view's units (0 or less on each axis).
    Vec2 Offset() const { return offset_; }
    // Sets a zoom, kept within the bounds; the glyphs are drawn sharp at it.
    void Set(float scale, Vec2 offset);
    void Reset() { Set(1, {0, 0}); }
    // Whether fingers move the zoom right now.
    bool Gesturing() const { return mode_ == Mode::Pinch || mode_ == Mode::Drag; }

    float minScale = 1;
    float maxScale = 3;
    // How far, in the view's units, a finger moves before a press becomes a drag.
    float slop = 24;
    // Scale added by one step of the wheel.
    float wheelStep = 0.25f;
    // Glyphs are rasterised at zooms on this grid (at or above the zoom shown), so that the zooms
    // a game goes through share a few sizes of each glyph.
    float rasterStep = 0.25f;

    // Gesture
    bool FingerDown(int finger, Vec2 p) override;
    bool FingerMove(int finger, Vec2 p) override;
    void FingerUp(int finger, Vec2 p) override;
    void Cancel() override;
    bool Wheel(Vec2 p, float steps, KeyMods mods) override;

  private:
    enum class Mode { Idle, Press, Drag, Pinch, Spent };
    struct Finger {
        int id;
        Vec2 at;     // where it is, in the view's units
        Vec2 start;  // where it was when the current mode began
    };
    Finger* Find(int id);
    // A point in screen pixels in the view's units (before the content transform).
    Vec2 InView(Vec2 p) const;
    Vec2 ViewSize() const;
    // Scale within the bounds, offset within what keeps the view covered.
    void Apply(float scale, Vec2 offset, bool settled);
    // The current fingers start a mode again from where things stand.
    void Restart(Mode mode);

    Handle<Node> view_;
    float scale_ = 1;
    Vec2 offset_{0, 0};
    float raster_ = 1;
    Mode mode_ = Mode::Idle;
    std::vector<Finger> fingers_;
    // At the start of a drag or pinch: the zoom, the pinch's span, and the content point under the
    // fingers' midpoint (content units).
    float startScale_ = 1;
    Vec2 startOffset_{0, 0};
    float startSpan_ = 1;
    Vec2 anchor_{0, 0};
};

}  // namespace ui

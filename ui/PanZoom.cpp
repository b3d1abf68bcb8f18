#include "ui/PanZoom.h"

#include <algorithm>
#include <cmath>

namespace ui {
namespace {

Vec2 Mid(Vec2 a, Vec2 b) {
    return {(a.x + b.x) / 2, (a.y + b.y) / 2};
}

float Span(Vec2 a, Vec2 b) {
    return std::hypot(a.x - b.x, a.y - b.y);
}

}  // namespace

void PanZoom::Bind(Node* view) {
    view_ = view;
    if (!view) return;
    view->SetClipChildren(true);
    view->SetContentTransform(scale_, offset_);
    view->SetContentRasterScale(raster_);
}

void PanZoom::Set(float scale, Vec2 offset) {
    Apply(scale, offset, true);
}

Vec2 PanZoom::InView(Vec2 p) const {
    Node* v = view_.Get();
    return v ? v->ToLocal(p) : p;
}

Vec2 PanZoom::ViewSize() const {
    Node* v = view_.Get();
    return v ? v->RectSize() : Vec2{0, 0};
}

void PanZoom::Apply(float scale, Vec2 offset, bool settled) {
    if (!(scale == scale)) scale = scale_;  // not a number
    scale = std::clamp(scale, minScale, std::max(minScale, maxScale));
    // The scaled contents cover the view: their corner lies between size × (1 − scale) and 0.
    const Vec2 size = ViewSize();
    auto bound = [scale](float v, float side) {
        if (!(v == v)) return 0.0f;
        return std::clamp(v, side * (1 - scale), 0.0f);
    };
    scale_ = scale;
    offset_ = {bound(offset.x, size.x), bound(offset.y, size.y)};
    // Settled, the glyphs are drawn at the zoom's own size, from the grid at or above it; while
    // fingers move they scale the ones they have.
    if (settled) {
        const float step = rasterStep > 0 ? rasterStep : 1;
        raster_ = std::min(std::ceil(scale_ / step - 1e-3f) * step, std::max(scale_, maxScale));
        raster_ = std::max(raster_, scale_);
    }
    if (Node* v = view_.Get()) {
        v->SetContentTransform(scale_, offset_);
        v->SetContentRasterScale(raster_);
    }
}

PanZoom::Finger* PanZoom::Find(int id) {
    for (Finger& f : fingers_)
        if (f.id == id) return &f;
    return nullptr;
}

void PanZoom::Restart(Mode mode) {
    mode_ = mode;
    for (Finger& f : fingers_) f.start = f.at;
    startScale_ = scale_;
    startOffset_ = offset_;
    if (mode == Mode::Pinch && fingers_.size() >= 2) {
        startSpan_ = std::max(1.0f, Span(fingers_[0].at, fingers_[1].at));
        const Vec2 mid = Mid(fingers_[0].at, fingers_[1].at);
        anchor_ = {(mid.x - offset_.x) / scale_, (mid.y - offset_.y) / scale_};
    }
}

bool PanZoom::FingerDown(int finger, Vec2 p) {
    if (mode_ == Mode::Spent || Find(finger)) return false;
    const Vec2 at = InView(p);
    switch (mode_) {
        case Mode::Idle:
            fingers_ = {{finger, at, at}};
            Restart(Mode::Press);
            return false;
        case Mode::Press:
        case Mode::Drag:
            // A second finger: the pinch takes over from the press or the drag.
            fingers_.push_back({finger, at, at});
            Restart(Mode::Pinch);
            return true;
        default:
            return mode_ == Mode::Pinch;  // a third finger changes nothing
    }
}

bool PanZoom::FingerMove(int finger, Vec2 p) {
    Finger* f = Find(finger);
    if (!f || mode_ == Mode::Spent) return false;
    f->at = InView(p);
    switch (mode_) {
        case Mode::Press: {
            // Unzoomed there is nothing to drag: the press keeps the finger.
            const float moved = Span(f->at, f->start);
            if (scale_ <= minScale || moved < slop) return false;
            // The drag counts from here, so that the contents do not jump by the slop.
            Restart(Mode::Drag);
            return true;
        }
        case Mode::Drag:
            Apply(scale_, {startOffset_.x + f->at.x - f->start.x, startOffset_.y + f->at.y - f->start.y},
                  false);
            return true;
        case Mode::Pinch: {
            if (fingers_.size() < 2) return true;
            const Vec2 a = fingers_[0].at, b = fingers_[1].at;
            const float scale = std::clamp(startScale_ * Span(a, b) / startSpan_, minScale, maxScale);
            const Vec2 mid = Mid(a, b);
            Apply(scale, {mid.x - anchor_.x * scale, mid.y - anchor_.y * scale}, false);
            return true;
        }
        default:
            return false;
    }
}

void PanZoom::FingerUp(int finger, Vec2 p) {
    Finger* f = Find(finger);
    if (!f) return;
    f->at = InView(p);
    fingers_.erase(fingers_.begin() + (f - fingers_.data()));
    if (fingers_.empty()) {
        const bool moved = mode_ == Mode::Pinch || mode_ == Mode::Drag;
        mode_ = Mode::Idle;
        if (moved) Apply(scale_, offset_, true);
        return;
    }
    // One finger of a pinch left: the other drags on from here. A spent gesture waits for the rest.
    if (mode_ == Mode::Pinch) {
        if (fingers_.size() >= 2)
            Restart(Mode::Pinch);
        else
            Restart(Mode::Drag);
    }
}

void PanZoom::Cancel() {
    const bool moved = Gesturing();
    // The fingers still down are known until they lift, so that they start nothing new.
    mode_ = fingers_.empty() ? Mode::Idle : Mode::Spent;
    if (moved) Apply(scale_, offset_, true);
}

bool PanZoom::Wheel(Vec2 p, float steps, KeyMods mods) {
    if (!mods.ctrl || steps == 0 || Gesturing()) return false;
    const Vec2 at = InView(p);
    const float scale = std::clamp(scale_ + steps * wheelStep, minScale, maxScale);
    const Vec2 anchor{(at.x - offset_.x) / scale_, (at.y - offset_.y) / scale_};
    Apply(scale, {at.x - anchor.x * scale, at.y - anchor.y * scale}, true);
    return true;
}

}  // namespace ui

#pragma once
// The screen as the client sees it: size and safe area in pixels, and the requests it makes.
#include "ui/Types.h"

namespace platform {

struct SafeArea {
    // Lower-left corner, y counted upwards from the bottom edge of the screen, and the size.
    float x = 0, y = 0, width = 0, height = 0;
};

class Display {
  public:
    virtual ~Display() = default;
    virtual ui::Vec2 ScreenSize() const = 0;  // pixels
    virtual SafeArea Safe() const = 0;
    virtual void RequestFrameRate(int fps) = 0;
    virtual void RequestPortrait() = 0;
};

// Fixed values (tests, headless runs).
class FixedDisplay : public Display {
  public:
    ui::Vec2 size{1080, 1920};
    SafeArea safe{0, 0, 1080, 1920};
    int frameRate = 0;
    bool portrait = false;
    ui::Vec2 ScreenSize() const override { return size; }
    SafeArea Safe() const override { return safe; }
    void RequestFrameRate(int fps) override { frameRate = fps; }
    void RequestPortrait() override { portrait = true; }
};

}  // namespace platform

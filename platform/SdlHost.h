#pragma once
// The SDL2 window (or a headless surface), its renderer as a ui::Canvas, the clipboard, and the
// mapping of SDL's events onto a ui::Scene. One per process.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/Display.h"
#include "ui/Canvas.h"
#include "ui/Clipboard.h"

namespace ui {
class Scene;
}

namespace platform {

class SdlCanvas;

struct HostOptions {
    bool headless = false;  // SDL's dummy video driver and the software renderer; no display needed
    bool software = false;  // the software renderer in a real window
    // Window size in screen coordinates (a portrait window that fits a laptop). Headless, the size of
    // the target in pixels, where the window default stands for 1080 x 1920.
    int width = 540;
    int height = 960;
    // Insets of the safe area in pixels (to try a notch or system bars).
    int insetTop = 0, insetBottom = 0, insetLeft = 0, insetRight = 0;
    std::string title = "Velmora";
};

class SdlHost : public Display, public ui::Clipboard {
  public:
    // Null, with a reason in *error, when SDL cannot start.
    static std::unique_ptr<SdlHost> Create(const HostOptions& options, std::string* error);
    ~SdlHost() override;

    // Pumps SDL's events into the scene (pointer, text input, keys, resize); false once the window
    // has been closed or quit was asked for.
    bool PumpEvents(ui::Scene& scene);
    // Told when the app comes back from the background (foreground / window restored).
    std::function<void()> onResume;
    // Asked when the player goes back: Escape (unless a field is being edited, which it ends), or
    // in a browser the page's back. True lets the app go: PumpEvents answers false on the desktop,
    // and the page steps back out of the game in a browser.
    std::function<bool()> onBack;

    // Clears to black, draws the scene, presents.
    void Render(ui::Scene& scene);
    // Renders only when the scene has changed since it was last drawn or the window asked for a
    // new frame (shown, exposed, resized, restored); true when it rendered.
    bool RenderIfChanged(ui::Scene& scene);
    // Whether the window asked for a frame since the last one was rendered.
    bool WindowAsksForFrame() const;
    // The current frame (the attached scene as it stands) as RGBA rows; false when it cannot be read.
    bool ReadPixels(std::vector<uint8_t>* rgba, int* width, int* height);
    // Writes the current frame as PNG.
    bool SaveScreenshot(const std::string& path);
    ui::Canvas& GetCanvas();

    // Display
    ui::Vec2 ScreenSize() const override;  // renderer output size in pixels (HiDPI aware)
    SafeArea Safe() const override;
    void RequestFrameRate(int fps) override;
    void RequestPortrait() override;
    // Sleeps what is left of the frame at the requested rate (headless runs too).
    void WaitForNextFrame();

    // Clipboard
    std::string GetText() override;
    void SetText(std::string_view utf8) override;

    // Hooks the scene up to this host: its screen size, its clipboard (when it has none) and its
    // onTextInput (a handler already there is still called). PumpEvents and Render do it on first use.
    void Attach(ui::Scene& scene);
    // The text input the scene asked for last (the keyboard type is kept even where SDL cannot show it).
    bool TextInputActive() const;
    ui::Keyboard TextInputKeyboard() const;
    ui::RectF TextInputArea() const;
    // The canvas with its texture cache counters.
    SdlCanvas& RendererCanvas();

  private:
    SdlHost();
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace platform

// The SDL2 host: a window and renderer (or, headless, a software renderer on a plain surface under
// SDL's dummy video driver), the canvas, the events mapped onto a ui::Scene, and the clipboard.
#include "platform/SdlHost.h"

#include <SDL.h>
#include <SDL_image.h>

#include <algorithm>
#include <cmath>

#include "platform/SdlCanvas.h"
#include "ui/Scene.h"
#ifdef __EMSCRIPTEN__
#include "platform/web/Page.h"
#endif

namespace platform {

struct SdlHost::Impl {
    HostOptions options;
    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;
    SDL_Surface* surface = nullptr;  // the headless target
    std::unique_ptr<SdlCanvas> canvas;
    bool windowAsks = true;  // the window needs a new frame whatever the scene says

    // The scene hooked up last; its root's handle tells whether it is still alive.
    ui::Scene* attached = nullptr;
    ui::Handle<ui::Node> attachedRoot;
    ui::Scene* Attached() const { return attachedRoot ? attached : nullptr; }
    bool minimized = false;
    int fingersDown = 0;
    bool mouseDown = false;

    bool textActive = false;
    ui::Keyboard keyboard = ui::Keyboard::Default;
    ui::RectF textArea{};

    std::string clipboard;  // kept here as well: the dummy driver has no system clipboard
    bool quit = false;      // asked for between frames (a page's gesture)
    int fps = 60;
    Uint64 nextFrame = 0;

    ui::Vec2 OutputSize() const {
        int w = 0, h = 0;
        if (renderer) SDL_GetRendererOutputSize(renderer, &w, &h);
        return {static_cast<float>(w), static_cast<float>(h)};
    }

    // Pixels per window coordinate (above 1 on a HiDPI screen).
    ui::Vec2 PixelScale() const {
        if (!window) return {1, 1};
        int ww = 0, wh = 0;
        SDL_GetWindowSize(window, &ww, &wh);
        ui::Vec2 out = OutputSize();
        return {ww > 0 ? out.x / ww : 1.0f, wh > 0 ? out.y / wh : 1.0f};
    }

    ui::Vec2 FromWindow(int x, int y) const {
        ui::Vec2 s = PixelScale();
        return {x * s.x, y * s.y};
    }

    void ApplyTextInput() {
#ifdef __EMSCRIPTEN__
        // The page's hidden input brings up the phone's keyboard; SDL's takes only key presses.
        ui::Vec2 s = PixelScale();
        web::PageTextInput(textActive, keyboard == ui::Keyboard::NumberPad,
                           {textArea.x / s.x, textArea.y / s.y, textArea.w / s.x, textArea.h / s.y});
        return;
#endif
        if (textActive) {
            ui::Vec2 s = PixelScale();
            SDL_Rect r{static_cast<int>(textArea.x / s.x), static_cast<int>(textArea.y / s.y),
                       static_cast<int>(std::ceil(textArea.w / s.x)),
                       static_cast<int>(std::ceil(textArea.h / s.y))};
            SDL_SetTextInputRect(&r);
            // SDL2 has no way to ask for a numeric keypad on desktop; the choice is kept for the
            // platforms that offer one.
            SDL_StartTextInput();
        } else {
            SDL_StopTextInput();
        }
    }

    ~Impl() {
        canvas.reset();
        if (renderer) SDL_DestroyRenderer(renderer);
        if (surface) SDL_FreeSurface(surface);
        if (window) SDL_DestroyWindow(window);
    }
};

SdlHost::SdlHost() : impl_(std::make_unique<Impl>()) {}

SdlHost::~SdlHost() {
#ifdef __EMSCRIPTEN__
    web::PageInit(nullptr);
    web::PageOnBack(nullptr);
#endif
    // A scene that outlives the host must not call back into it.
    if (ui::Scene* scene = impl_ ? impl_->Attached() : nullptr) {
        scene->onTextInput = nullptr;
        if (scene->GetClipboard() == this) scene->SetClipboard(nullptr);
    }
    impl_.reset();
    SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
    if (SDL_WasInit(0) == 0) SDL_Quit();
}

std::unique_ptr<SdlHost> SdlHost::Create(const HostOptions& options, std::string* error) {
    auto fail = [&](const char* what) -> std::unique_ptr<SdlHost> {
        if (error) *error = std::string(what) + ": " + SDL_GetError();
        return nullptr;
    };
    if (options.headless) SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, "dummy", SDL_HINT_OVERRIDE);
    if (SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) return fail("SDL_Init");

    std::unique_ptr<SdlHost> host(new SdlHost());
    Impl& m = *host->impl_;
    m.options = options;
    int w = std::max(1, options.width), h = std::max(1, options.height);

    if (options.headless) {
        // A plain surface is the whole screen: no window, no display.
        if (options.width == 540 && options.height == 960) w = 1080, h = 1920;
        m.surface = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_ARGB8888);
        if (!m.surface) return fail("SDL_CreateRGBSurfaceWithFormat");
        m.renderer = SDL_CreateSoftwareRenderer(m.surface);
        if (!m.renderer) return fail("SDL_CreateSoftwareRenderer");
    } else {
        m.window = SDL_CreateWindow(options.title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, w,
                                    h, SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
        if (!m.window) return fail("SDL_CreateWindow");
        Uint32 flags = options.software ? SDL_RENDERER_SOFTWARE : SDL_RENDERER_ACCELERATED;
        m.renderer = SDL_CreateRenderer(m.window, -1, flags);
        if (!m.renderer && !options.software)
            m.renderer = SDL_CreateRenderer(m.window, -1, SDL_RENDERER_SOFTWARE);
        if (!m.renderer) return fail("SDL_CreateRenderer");
    }
    SDL_SetRenderDrawBlendMode(m.renderer, SDL_BLENDMODE_BLEND);
    m.canvas = std::make_unique<SdlCanvas>(m.renderer);
    // Headless, the canvas draws its quads straight into the surface: the renderer's own
    // rasteriser is many times slower at them.
    if (m.surface) m.canvas->SetDirectTarget(m.surface);
    m.canvas->BeginFrame(m.OutputSize());
    // SDL2 starts text input by default on desktop; typing only reaches a focused field.
    SDL_StopTextInput();
#ifdef __EMSCRIPTEN__
    // A tap or key press is taken into the scene at once, inside the player's gesture.
    web::PageInit([h = host.get()] {
        if (ui::Scene* scene = h->impl_->Attached())
            if (!h->PumpEvents(*scene)) h->impl_->quit = true;
    });
    web::PageOnBack([h = host.get()] { return h->onBack && h->onBack(); });
#endif
    return host;
}

ui::Canvas& SdlHost::GetCanvas() {
    return *impl_->canvas;
}

ui::Vec2 SdlHost::ScreenSize() const {
    return impl_->OutputSize();
}

SafeArea SdlHost::Safe() const {
    const HostOptions& o = impl_->options;
    ui::Vec2 s = ScreenSize();
    float top = static_cast<float>(o.insetTop), right = static_cast<float>(o.insetRight);
    float bottom = static_cast<float>(o.insetBottom), left = static_cast<float>(o.insetLeft);
#ifdef __EMSCRIPTEN__
    // The notch and the system bars, as the page's CSS sees them.
    const web::PageInsets page = web::PageSafeInsets();
    const ui::Vec2 px = impl_->PixelScale();
    top += page.top * px.y, bottom += page.bottom * px.y, left += page.left * px.x,
        right += page.right * px.x;
#endif
    SafeArea a;
    a.x = left;
    a.y = bottom;
    a.width = std::max(0.0f, s.x - left - right);
    a.height = std::max(0.0f, s.y - top - bottom);
    return a;
}

void SdlHost::RequestFrameRate(int fps) {
    impl_->fps = fps;
}

void SdlHost::RequestPortrait() {
    SDL_SetHint(SDL_HINT_ORIENTATIONS, "Portrait");
}

void SdlHost::WaitForNextFrame() {
    Impl& m = *impl_;
#ifdef __EMSCRIPTEN__
    return;  // the browser paces a page's frames
#endif
    if (m.fps <= 0) return;
    Uint64 freq = SDL_GetPerformanceFrequency();
    Uint64 period = freq / static_cast<Uint64>(m.fps);
    Uint64 now = SDL_GetPerformanceCounter();
    // A frame that ran long starts the schedule over rather than rushing to catch up.
    if (m.nextFrame == 0 || now > m.nextFrame + period) m.nextFrame = now;
    m.nextFrame += period;
    if (m.nextFrame > now) SDL_Delay(static_cast<Uint32>((m.nextFrame - now) * 1000 / freq));
}

std::string SdlHost::GetText() {
    Impl& m = *impl_;
#ifdef __EMSCRIPTEN__
    return m.clipboard;  // a page may write the system clipboard but not read it unasked
#endif
    if (m.options.headless) return m.clipboard;
    char* text = SDL_GetClipboardText();
    if (!text) return m.clipboard;
    std::string out = text;
    SDL_free(text);
    return out;
}

void SdlHost::SetText(std::string_view utf8) {
    Impl& m = *impl_;
    m.clipboard.assign(utf8);
#ifdef __EMSCRIPTEN__
    web::PageSetClipboard(m.clipboard);
    return;
#endif
    if (!m.options.headless) SDL_SetClipboardText(m.clipboard.c_str());
}

bool SdlHost::TextInputActive() const {
    return impl_->textActive;
}
ui::Keyboard SdlHost::TextInputKeyboard() const {
    return impl_->keyboard;
}
ui::RectF SdlHost::TextInputArea() const {
    return impl_->textArea;
}
SdlCanvas& SdlHost::RendererCanvas() {
    return *impl_->canvas;
}

void SdlHost::Attach(ui::Scene& scene) {
    Impl& m = *impl_;
    if (m.Attached() == &scene) return;
    m.attached = &scene;
    m.attachedRoot = &scene.Root();
    scene.SetScreenSize(ScreenSize());
    if (!scene.GetClipboard()) scene.SetClipboard(this);
    auto previous = std::move(scene.onTextInput);
    scene.onTextInput = [this, previous](bool active, ui::Keyboard keyboard, ui::RectF area) {
        if (previous) previous(active, keyboard, area);
        Impl& mm = *impl_;
        mm.textActive = active;
        mm.keyboard = keyboard;
        mm.textArea = area;
        mm.ApplyTextInput();
    };
}

namespace {

bool MapKey(SDL_Keycode sym, bool ctrl, ui::Key* key) {
    switch (sym) {
        case SDLK_RETURN:
        case SDLK_KP_ENTER:
            *key = ui::Key::Return;
            return true;
        case SDLK_BACKSPACE:
            *key = ui::Key::Backspace;
            return true;
        case SDLK_DELETE:
            *key = ui::Key::Delete;
            return true;
        case SDLK_LEFT:
            *key = ui::Key::Left;
            return true;
        case SDLK_RIGHT:
            *key = ui::Key::Right;
            return true;
        case SDLK_HOME:
            *key = ui::Key::Home;
            return true;
        case SDLK_END:
            *key = ui::Key::End;
            return true;
        case SDLK_ESCAPE:
            *key = ui::Key::Escape;
            return true;
        case SDLK_TAB:
            *key = ui::Key::Tab;
            return true;
        default:
            break;
    }
    if (!ctrl) return false;
    switch (sym) {
        case SDLK_a:
            *key = ui::Key::A;
            return true;
        case SDLK_c:
            *key = ui::Key::C;
            return true;
        case SDLK_x:
            *key = ui::Key::X;
            return true;
        case SDLK_v:
            *key = ui::Key::V;
            return true;
        default:
            return false;
    }
}

#ifdef __EMSCRIPTEN__
// What the page's text input received, into the scene; and the page's return from hiding.
void TakePageInput(SdlHost& host, ui::Scene& scene) {
    static const std::pair<const char*, ui::Key> kKeys[] = {
        {"Return", ui::Key::Return}, {"Backspace", ui::Key::Backspace},
        {"Delete", ui::Key::Delete}, {"Left", ui::Key::Left},
        {"Right", ui::Key::Right},   {"Home", ui::Key::Home},
        {"End", ui::Key::End},       {"Escape", ui::Key::Escape},
        {"Tab", ui::Key::Tab},       {"A", ui::Key::A},
        {"C", ui::Key::C},           {"X", ui::Key::X}};
    for (const web::PageInput& in : web::PageTakeInput()) {
        if (!in.text.empty()) scene.TextInput(in.text);
        for (auto& [name, key] : kKeys)
            if (in.key == name) scene.KeyDown(key, ui::KeyMods{in.shift, in.ctrl});
    }
    if (web::PageTakeResumed() && host.onResume) host.onResume();
}
#endif

}  // namespace

bool SdlHost::PumpEvents(ui::Scene& scene) {
    Impl& m = *impl_;
    Attach(scene);
    bool keepGoing = true;
    SDL_Event ev;
    while (SDL_PollEvent(&ev)) {
        switch (ev.type) {
            case SDL_QUIT:
                keepGoing = false;
                break;

            // ---- pointer: the left mouse button, or the fingers (the scene takes the first as
            //      the pointer, and gives every one to the gesture under it)
            case SDL_MOUSEBUTTONDOWN:
                if (ev.button.which == SDL_TOUCH_MOUSEID || ev.button.button != SDL_BUTTON_LEFT) break;
                m.mouseDown = true;
                scene.PointerDown(m.FromWindow(ev.button.x, ev.button.y));
                break;
            case SDL_MOUSEBUTTONUP:
                if (ev.button.which == SDL_TOUCH_MOUSEID || ev.button.button != SDL_BUTTON_LEFT) break;
                m.mouseDown = false;
                scene.PointerUp(m.FromWindow(ev.button.x, ev.button.y));
                break;
            case SDL_MOUSEMOTION:
                if (ev.motion.which == SDL_TOUCH_MOUSEID) break;
                scene.PointerMove(m.FromWindow(ev.motion.x, ev.motion.y));
                break;
            case SDL_FINGERDOWN:
            case SDL_FINGERMOTION:
            case SDL_FINGERUP: {
                if (ev.tfinger.touchId == SDL_MOUSE_TOUCHID) break;  // made from the mouse, seen already
                ui::Vec2 size = m.OutputSize();
                ui::Vec2 p{ev.tfinger.x * size.x, ev.tfinger.y * size.y};
                if (ev.type == SDL_FINGERDOWN) {
                    ++m.fingersDown;
                    scene.FingerDown(ev.tfinger.fingerId, p);
                } else if (ev.type == SDL_FINGERMOTION) {
                    scene.FingerMove(ev.tfinger.fingerId, p);
                } else {
                    m.fingersDown = std::max(0, m.fingersDown - 1);
                    scene.FingerUp(ev.tfinger.fingerId, p);
                }
                break;
            }
            case SDL_MOUSEWHEEL: {
                // Ctrl with the wheel zooms what is under the mouse.
                if (ev.wheel.which == SDL_TOUCH_MOUSEID) break;
#if SDL_VERSION_ATLEAST(2, 26, 0)
                const int x = ev.wheel.mouseX, y = ev.wheel.mouseY;
#else
                int x = 0, y = 0;
                SDL_GetMouseState(&x, &y);
#endif
                float steps = ev.wheel.preciseY;
                if (ev.wheel.direction == SDL_MOUSEWHEEL_FLIPPED) steps = -steps;
                ui::KeyMods mods;
                const SDL_Keymod held = SDL_GetModState();
                mods.shift = (held & KMOD_SHIFT) != 0;
                mods.ctrl = (held & (KMOD_CTRL | KMOD_GUI)) != 0;
                scene.Wheel(m.FromWindow(x, y), steps, mods);
                break;
            }

            // ---- text and keys
            case SDL_TEXTINPUT:
                scene.TextInput(ev.text.text);
                break;
            case SDL_TEXTEDITING:
                scene.TextEditing(ev.edit.text, ev.edit.start);
                break;
            case SDL_KEYDOWN: {
                Uint16 mod = ev.key.keysym.mod;
                ui::KeyMods mods;
                mods.shift = (mod & KMOD_SHIFT) != 0;
                mods.ctrl = (mod & (KMOD_CTRL | KMOD_GUI)) != 0;
                ui::Key key;
                if (!MapKey(ev.key.keysym.sym, mods.ctrl, &key)) break;
                if (key != ui::Key::Escape || scene.Focused()) {
                    scene.KeyDown(key, mods);
                    break;
                }
#ifdef __EMSCRIPTEN__
                web::PageBack();  // through the page's history, as the browser's own back goes
#else
                if (onBack && onBack()) keepGoing = false;
#endif
                break;
            }

            // ---- window and app life
            case SDL_WINDOWEVENT:
                switch (ev.window.event) {
                    case SDL_WINDOWEVENT_SIZE_CHANGED:
                    case SDL_WINDOWEVENT_RESIZED:
                        scene.SetScreenSize(ScreenSize());
                        m.windowAsks = true;
                        break;
                    case SDL_WINDOWEVENT_SHOWN:
                    case SDL_WINDOWEVENT_EXPOSED:
                        m.windowAsks = true;
                        break;
                    case SDL_WINDOWEVENT_MINIMIZED:
                        m.minimized = true;
                        break;
                    case SDL_WINDOWEVENT_RESTORED:
                        m.windowAsks = true;
                        [[fallthrough]];
                    case SDL_WINDOWEVENT_FOCUS_GAINED:
                        if (m.minimized) {
                            m.minimized = false;
                            if (onResume) onResume();
                        }
                        break;
                    case SDL_WINDOWEVENT_CLOSE:
                        keepGoing = false;
                        break;
                    case SDL_WINDOWEVENT_FOCUS_LOST:
                        // A press that loses the window never gets its release.
                        if (m.mouseDown || m.fingersDown) {
                            m.mouseDown = false;
                            m.fingersDown = 0;
                            scene.PointerCancel();
                        }
                        break;
                    default:
                        break;
                }
                break;
            // The renderer lost what it had drawn (and its textures, which the canvas uploads again
            // once their bitmaps change; a lost device takes a new canvas, not handled here).
            case SDL_RENDER_TARGETS_RESET:
            case SDL_RENDER_DEVICE_RESET:
                m.windowAsks = true;
                break;
            case SDL_APP_DIDENTERFOREGROUND:
                m.windowAsks = true;
                m.minimized = false;
                if (onResume) onResume();
                break;
            default:
                break;
        }
    }
#ifdef __EMSCRIPTEN__
    TakePageInput(*this, scene);
    if (m.quit) keepGoing = false;
#endif
    return keepGoing;
}

void SdlHost::Render(ui::Scene& scene) {
    Impl& m = *impl_;
    Attach(scene);
    SDL_SetRenderDrawColor(m.renderer, 0, 0, 0, 255);
    SDL_RenderClear(m.renderer);
    m.canvas->BeginFrame(m.OutputSize());
    scene.Draw(*m.canvas);
    m.canvas->EndFrame();
    SDL_RenderPresent(m.renderer);
    m.windowAsks = false;
}

bool SdlHost::RenderIfChanged(ui::Scene& scene) {
    if (!scene.NeedsDraw() && !impl_->windowAsks && impl_->Attached() == &scene) return false;
    Render(scene);
    return true;
}

bool SdlHost::WindowAsksForFrame() const {
    return impl_->windowAsks;
}

bool SdlHost::ReadPixels(std::vector<uint8_t>* rgba, int* width, int* height) {
    Impl& m = *impl_;
    ui::Vec2 size = m.OutputSize();
    const int w = static_cast<int>(size.x), h = static_cast<int>(size.y);
    if (w <= 0 || h <= 0 || !rgba) return false;
    // A window's back buffer is gone once presented: the frame is drawn again, read, then shown.
    ui::Scene* scene = m.Attached();
    if (m.window && scene) {
        SDL_SetRenderDrawColor(m.renderer, 0, 0, 0, 255);
        SDL_RenderClear(m.renderer);
        m.canvas->BeginFrame(size);
        scene->Draw(*m.canvas);
        m.canvas->EndFrame();
    }
    rgba->resize(static_cast<size_t>(w) * h * 4);
    const int read = SDL_RenderReadPixels(m.renderer, nullptr, SDL_PIXELFORMAT_RGBA32, rgba->data(), w * 4);
    if (m.window && scene) SDL_RenderPresent(m.renderer);
    if (width) *width = w;
    if (height) *height = h;
    return read == 0;
}

bool SdlHost::SaveScreenshot(const std::string& path) {
    std::vector<uint8_t> rgba;
    int w = 0, h = 0;
    if (!ReadPixels(&rgba, &w, &h)) return false;
    SDL_Surface* shot =
        SDL_CreateRGBSurfaceWithFormatFrom(rgba.data(), w, h, 32, w * 4, SDL_PIXELFORMAT_RGBA32);
    if (!shot) return false;
    bool ok = IMG_SavePNG(shot, path.c_str()) == 0;
    SDL_FreeSurface(shot);
    return ok;
}

}  // namespace platform

/*
 * Bridges the C++ client and the page's script in both directions. Calls out go through the plain
 * C functions declared below, with flags as ints and text as C strings. Calls in arrive at
 * OnGesture, OnBack and the exported velmora_remote functions, which look up the client's handlers
 * in function-local statics. Those handlers are empty until PageInit, PageOnBack and
 * OfferRemoteControl fill them, so the entry points test for an empty one before calling.
 */
#include "platform/web/Page.h"

#include <emscripten.h>

#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>

#include "platform/Remote.h"

extern "C" {
void velmora_page_init(void (*gesture)());
void velmora_page_text_input(int active, int numeric, float x, float y, float w, float h);
char* velmora_page_take_input();
int velmora_page_take_resumed();
void velmora_page_insets(float* out);
void velmora_page_set_clipboard(const char* text);
void velmora_page_offer_remote(int offered);
void velmora_page_on_back(int (*back)());
void velmora_page_back();
}

namespace platform::web {
namespace {

// The page receives a bare function pointer, which can carry no captures, so the callable is kept
// here for OnGesture to find.
std::function<void()>& Gesture() {
    static std::function<void()> gesture;
    return gesture;
}

void OnGesture() {
    // Called from the browser's event handler: nothing may throw past it.
    try {
        if (Gesture()) Gesture()();
    } catch (...) {
    }
}

std::function<bool()>& BackHandler() {
    static std::function<bool()> back;
    return back;
}

int OnBack() {
    // Called from the page's popstate handler: nothing may throw past it; a failed back stays.
    try {
        return BackHandler() && BackHandler()() ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

RemoteControl& Remote() {
    static RemoteControl control;
    return control;
}

// New text for the page's script (freed there).
char* NewText(const std::string& text) {
    // malloc, to pair with the script's free; the extra byte holds the terminating null. The
    // result is null when memory runs out.
    char* out = static_cast<char*>(std::malloc(text.size() + 1));
    if (out) std::memcpy(out, text.c_str(), text.size() + 1);
    return out;
}

}  // namespace

// window.velmora's way in (platform/web/Page.js). Called between frames; nothing throws past them.
extern "C" {

// Null means the steps were accepted; otherwise the answer is the reason as text. A refusal that
// leaves `error` empty reads "not a script".
EMSCRIPTEN_KEEPALIVE char* velmora_remote_run(const char* steps) {
    try {
        std::string error;
        if (!Remote().run) return NewText("the client is not running");
        return Remote().run(steps, &error) ? nullptr : NewText(error.empty() ? "not a script" : error);
    } catch (...) {
        return NewText("the script could not be started");
    }
}

EMSCRIPTEN_KEEPALIVE char* velmora_remote_status() {
    try {
        return NewText(Remote().status ? Remote().status() : R"({"state":"idle","error":""})");
    } catch (...) {
        return nullptr;
    }
}

EMSCRIPTEN_KEEPALIVE char* velmora_remote_dump() {
    try {
        return Remote().dump ? NewText(Remote().dump()) : nullptr;
    } catch (...) {
        return nullptr;
    }
}

// `out` needs room for two floats. With no converter set the point passes through unchanged: (10,
// 20) gives 10 and 20.
EMSCRIPTEN_KEEPALIVE void velmora_remote_to_screen(float x, float y, float* out) {
    ui::Vec2 p{x, y};
    if (Remote().toScreen) p = Remote().toScreen(p);
    out[0] = p.x;
    out[1] = p.y;
}

}  // extern "C"

void PageInit(std::function<void()> gesture) {
    // Stored before the page learns of OnGesture, so that a first gesture finds its handler.
    Gesture() = std::move(gesture);
    velmora_page_init(&OnGesture);
}

void PageTextInput(bool active, bool numeric, ui::RectF area) {
    velmora_page_text_input(active ? 1 : 0, numeric ? 1 : 0, area.x, area.y, area.w, area.h);
}

std::vector<PageInput> PageTakeInput() {
    std::vector<PageInput> out;
    char* text = velmora_page_take_input();
    if (!text) return out;
    // Malformed text yields a discarded value instead of an exception; it is no array, so the
    // check below returns an empty list. The document holds its own copies, so the text can be
    // freed at once.
    auto doc = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    std::free(text);
    if (!doc.is_array()) return out;
    for (auto& item : doc) {
        if (!item.is_object()) continue;
        auto text = [&](const char* name) {
            auto it = item.find(name);
            return it != item.end() && it->is_string() ? it->get<std::string>() : std::string();
        };
        auto flag = [&](const char* name) {
            auto it = item.find(name);
            return it != item.end() && it->is_boolean() && it->get<bool>();
        };
        PageInput in;
        // A missing or wrongly typed member becomes "" or false: {"k":"Left","shift":true} gives
        // key "Left" with shift, empty text and no ctrl.
        in.text = text("t");
        in.key = text("k");
        in.shift = flag("shift");
        in.ctrl = flag("ctrl");
        out.push_back(std::move(in));
    }
    return out;
}

bool PageTakeResumed() {
    return velmora_page_take_resumed() != 0;
}

PageInsets PageSafeInsets() {
    // In the order of PageInsets' fields: top, right, bottom, left.
    float v[4] = {0, 0, 0, 0};
    velmora_page_insets(v);
    return {v[0], v[1], v[2], v[3]};
}

void PageSetClipboard(const std::string& text) {
    velmora_page_set_clipboard(text.c_str());
}

void PageOnBack(std::function<bool()> back) {
    BackHandler() = std::move(back);
    velmora_page_on_back(&OnBack);
}

void PageBack() {
    velmora_page_back();
}

}  // namespace platform::web

namespace platform {

void OfferRemoteControl(RemoteControl control) {
    // Read before the move below, which leaves `control.run` unspecified. A control without `run`
    // withdraws the offer.
    const bool offered = static_cast<bool>(control.run);
    web::Remote() = std::move(control);
    velmora_page_offer_remote(offered ? 1 : 0);
}

}  // namespace platform

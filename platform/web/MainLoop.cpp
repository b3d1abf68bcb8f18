// The page's frame loop: the browser calls the frame on each of its animation frames (a page must
// never block, and the code is built without ASYNCIFY, so there is no waiting inside a frame).
#include <emscripten.h>

#include <memory>

#include "platform/MainLoop.h"

namespace platform {
namespace {

struct Frames {
    std::function<bool()> frame;
    std::function<int()> finish;
    bool drawn = false;
};

// Tells the page that the client's first frame is drawn, inside the same animation frame, so that
// the page's own splash goes as the client's picture comes (Module.onFirstFrame, web/index.html).
EM_JS(void, velmora_first_frame, (), {
    if (typeof Module['onFirstFrame'] == 'function') Module['onFirstFrame']();
});

void RunOne(void* arg) {
    auto* frames = static_cast<Frames*>(arg);
    const bool more = frames->frame();
    if (!frames->drawn) {
        frames->drawn = true;
        velmora_first_frame();
    }
    if (more) return;
    emscripten_cancel_main_loop();
    frames->finish();
    delete frames;
}

}  // namespace

int RunFrames(std::function<bool()> frame, std::function<int()> finish) {
    // Kept until the last frame; main returns at once and the runtime stays up for the frames.
    auto* frames = new Frames{std::move(frame), std::move(finish)};
    emscripten_set_main_loop_arg(&RunOne, frames, 0, false);
    return 0;
}

}  // namespace platform

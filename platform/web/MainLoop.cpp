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
};

void RunOne(void* arg) {
    auto* frames = static_cast<Frames*>(arg);
    if (frames->frame()) return;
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

// The desktop's frame loop: each frame paces itself (the host waits for the next frame).
#include "platform/MainLoop.h"

namespace platform {

int RunFrames(std::function<bool()> frame, std::function<int()> finish) {
    while (frame()) {
    }
    return finish();
}

}  // namespace platform

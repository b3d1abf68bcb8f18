#pragma once
// The frame loop's driver. The caller gives one frame and what follows the last one; the platform
// decides who calls them: the desktop loops here, a browser calls the frame on its animation frames.
#include <functional>

namespace platform {

// Runs `frame` until it returns false, then `finish` once; returns what `finish` returned. In a
// browser page, which must not block, it returns at once with 0 and the page keeps running the
// frames (and calls `finish` after the last one).
int RunFrames(std::function<bool()> frame, std::function<int()> finish);

}  // namespace platform

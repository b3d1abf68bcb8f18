#pragma once
// The client's step scripts driven from outside the running program. In a browser page the page's
// own scripts reach them as window.velmora (a test drives the page that way); another site cannot,
// since a page's objects belong to its origin. The desktop takes --script instead and offers nothing.
#include <functional>
#include <string>

#include "ui/Types.h"

namespace platform {

struct RemoteControl {
    // Starts the steps in place of any still running; false, with the reason, when they do not parse.
    std::function<bool(const std::string& steps, std::string* error)> run;
    // {"state": "idle" | "running" | "done" | "failed", "error": "..."} as JSON text.
    std::function<std::string()> status;
    // The node tree as the dump step writes it, as JSON text.
    std::function<std::string()> dump;
    // A point in design units of the stage, in screen pixels.
    std::function<ui::Vec2(ui::Vec2 design)> toScreen;
};

// Offers the control (an empty one withdraws it).
void OfferRemoteControl(RemoteControl control);

}  // namespace platform

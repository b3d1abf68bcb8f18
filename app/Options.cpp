/*
 * Turns the command line into an Options value, or into a message for the user. ParseArgs goes
 * through the arguments once, left to right, and two local helpers fetch and check the values that
 * options take. The first problem ends the walk with Error and its reason in the message, a help
 * request ends it with Help and the usage text, and otherwise the message stays empty.
 */
#include "app/Options.h"

#include <cstdio>
#include <string>
#include <type_traits>

namespace app {
namespace {

// Kept by hand beside the branches of ParseArgs: an option added, renamed or removed there needs
// the same change here.
const char* const kHelp = R"(velmora - the Velmora client

Usage: velmora [options]

  --server URL        use this server address for this run only; nothing is stored (the address
                      saved in the connection settings stays as it was)
  --settings FILE     keep the settings (session, chosen server) in FILE
                      (also VELMORA_SETTINGS; default ~/.config/velmora/settings.json)
  --resources DIR     the app resources folder (default: "resources" beside the executable)
  --inset-top N, --inset-bottom N, --inset-left N, --inset-right N
                      leave N pixels out of the safe area on that side (to try a notch)
  --size WxH          window size (default 540x960; headless output 1080x1920)
  --software          use the software renderer in a window

Automation:
  --headless          no window or display: SDL's dummy video driver and the software renderer
  --no-draw           headless: draw only the frames that are saved; frames keep 60 a second
                      (for long scripted runs)
  --frames N          quit after N frames
  --screenshot FILE   save the last frame as PNG
  --dump FILE         write the node tree of the last frame as JSON
  --script FILE       run the steps of FILE, one a line ('#' starts a comment line):
                        frames N | wait SECONDS | tap TEXT | tapat X Y | type TEXT |
                        key return | key backspace | shot FILE.png | dump FILE.json |
                        waitfor SECONDS TEXT (a visible label; a trailing * matches any ending) |
                        waitfile SECONDS FILE | touch FILE | autoplay on|off (play the own
                        turns while the script waits) | quit
                      A step that cannot be done ends the program with status 1 and the reason
                      on stderr.
  --help              this text
)";

// True only when the whole text is one number: "12" passes, while "12px" stops after 2 of 4
// characters and fails. std::stol throws on empty, non-numeric or out-of-range text, which the
// catch turns into false.
bool ToInt(const std::string& s, long& out) {
    try {
        size_t used = 0;
        out = std::stol(s, &used);
        return used == s.size();
    } catch (...) {
        return false;
    }
}

}  // namespace

std::string Usage() {
    return kHelp;
}

// Fields are written as their options are met and are not reset first, so an option that is absent
// leaves the caller's value, a repeated one keeps the last, and after Error the earlier ones
// remain set.
ParseOutcome ParseArgs(int argc, char** argv, Options& o, std::string& message) {
    message.clear();
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Takes the next argument and moves i past it, so the loop does not read the value as an
        // option: for "--frames 10" at i = 1 it reads argv[2] and leaves i at 2.
        auto value = [&](std::string& out) {
            if (i + 1 >= argc) {
                message = "velmora: " + arg + " needs a value";
                return false;
            }
            out = argv[++i];
            return true;
        };
        // Generic because frames is a long and the insets are ints. Zero is accepted, a negative
        // number is refused, and the field is written only after both checks pass.
        auto number = [&](auto& out) {
            std::string v;
            long n = 0;
            if (!value(v)) return false;
            if (!ToInt(v, n) || n < 0) {
                message = "velmora: " + arg + " needs a whole number, not \"" + v + "\"";
                return false;
            }
            out = static_cast<std::remove_reference_t<decltype(out)>>(n);
            return true;
        };
        bool ok = true;
        // Returns at once, so later arguments go unchecked; an error earlier on the line still
        // wins.
        if (arg == "--help" || arg == "-h") {
            message = Usage();
            return ParseOutcome::Help;
        } else if (arg == "--server") {
            ok = value(o.server);
        } else if (arg == "--settings") {
            ok = value(o.settings);
        } else if (arg == "--resources") {
            ok = value(o.resources);
        } else if (arg == "--screenshot") {
            ok = value(o.screenshot);
        } else if (arg == "--dump") {
            ok = value(o.dump);
        } else if (arg == "--script") {
            ok = value(o.script);
        } else if (arg == "--headless") {
            o.headless = true;
        } else if (arg == "--software") {
            o.software = true;
        } else if (arg == "--no-draw") {
            o.noDraw = true;
        } else if (arg == "--frames") {
            ok = number(o.frames);
        } else if (arg == "--inset-top") {
            ok = number(o.insetTop);
        } else if (arg == "--inset-bottom") {
            ok = number(o.insetBottom);
        } else if (arg == "--inset-left") {
            ok = number(o.insetLeft);
        } else if (arg == "--inset-right") {
            ok = number(o.insetRight);
        } else if (arg == "--size") {
            std::string v;
            ok = value(v);
            int w = 0, h = 0;
            char x = 0;
            // Testing ok first keeps the "needs a value" message from being replaced. "540x960"
            // gives three conversions, 540, 'x' and 960; "540" gives only one and is refused.
            if (ok && (std::sscanf(v.c_str(), "%d%c%d", &w, &x, &h) != 3 || (x != 'x' && x != 'X') ||
                       w <= 0 || h <= 0)) {
                message = "velmora: --size needs WxH, not \"" + v + "\"";
                ok = false;
            }
            o.width = w;
            o.height = h;
        } else {
            message = "velmora: unknown option " + arg + " (see --help)";
            ok = false;
        }
        if (!ok) return ParseOutcome::Error;
    }
    return ParseOutcome::Run;
}

}  // namespace app

#pragma once
// The client's command line: what a run of velmora is asked to do.
#include <string>

namespace app {

struct Options {
    std::string server;      // --server: this run's address; nothing is stored
    std::string settings;    // --settings: the settings file; "" reads VELMORA_SETTINGS, else the default
    std::string resources;   // --resources: the app resources folder; "" beside the executable
    std::string screenshot;  // --screenshot: the last frame as PNG
    std::string dump;        // --dump: the node tree of the last frame as JSON
    std::string script;      // --script: automation steps
    bool headless = false;
    bool software = false;
    bool noDraw = false;
    long frames = 0;            // 0: run until closed
    int width = 0, height = 0;  // 0: the host's default size
    int insetTop = 0, insetBottom = 0, insetLeft = 0, insetRight = 0;
};

enum class ParseOutcome { Run, Help, Error };

// Reads the command line into `options`; `message` holds the usage text or the error.
ParseOutcome ParseArgs(int argc, char** argv, Options& options, std::string& message);
std::string Usage();

}  // namespace app

#pragma once
// A shell command run to its end, for tests and benchmarks that start programs and read what
// they said. The one way to run a shell command; a program without a shell: ChildProcess.h.
#include <chrono>
#include <string>

namespace support {

struct Ran {
    int status = -1;     // the exit status (128 + a signal's); -1 when it could not be run or ran out of time
    std::string output;  // what it wrote, in order
};

struct ShellOptions {
    // The command and everything it started are killed after this.
    std::chrono::seconds limit{60};
    // Its stderr read with its stdout; false: stderr goes to this process's own, unread.
    bool stderrToo = true;
};

// Runs `command` with /bin/sh, stdin from /dev/null, in a process group of its own.
Ran Shell(const std::string& command, const ShellOptions& options = {});

}  // namespace support

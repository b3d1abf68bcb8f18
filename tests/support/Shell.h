#pragma once
// A shell command run to its end, for tests that start programs and read what they said.
#include <string>

namespace support {

struct Ran {
    int status = -1;     // the exit status; -1 when the command could not be run
    std::string output;  // both streams, in order
};

// Runs `command` with /bin/sh; a caller that may wait on a stuck program bounds it itself
// (timeout(1)).
Ran Shell(const std::string& command);

}  // namespace support

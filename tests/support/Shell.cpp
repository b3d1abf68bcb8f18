#include "tests/support/Shell.h"

#include <cstdio>
#include <cstdlib>

namespace support {

Ran Shell(const std::string& command) {
    FILE* out = popen(("{ " + command + "; } 2>&1; echo \"exit $?\"").c_str(), "r");
    Ran ran;
    if (!out) return ran;
    char buffer[512];
    while (fgets(buffer, sizeof buffer, out)) ran.output += buffer;
    pclose(out);
    size_t at = ran.output.rfind("exit ");
    if (at != std::string::npos) {
        ran.status = std::atoi(ran.output.c_str() + at + 5);
        ran.output.resize(at);
    }
    return ran;
}

}  // namespace support

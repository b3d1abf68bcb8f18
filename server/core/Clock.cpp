/*
 * Reads two std::chrono clocks as whole milliseconds; their epochs differ, so never subtract one's
 * reading from the other's.
 */
#include "server/core/Clock.h"

#include <chrono>

namespace server {

int64_t NowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

int64_t SteadyMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace server

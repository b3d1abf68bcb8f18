#pragma once
#include <cstdint>
#include <string>

#include "text/IsoTime.h"

namespace server {

// Milliseconds since the Unix epoch, by the system clock.
int64_t NowMs();

// Milliseconds by the steady clock, which never goes back: for deadlines and durations.
int64_t SteadyMs();

// "2024-05-01T12:30:05.123Z"
using text::IsoTime;

}  // namespace server

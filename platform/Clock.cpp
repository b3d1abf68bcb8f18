/*
 * Samples the steady clock once per Tick and stores both times, so every reader within a frame
 * sees the same values.
 */
#include "platform/Clock.h"

namespace platform {

SystemClock::SystemClock() : start_(std::chrono::steady_clock::now()), last_(start_) {}

void SystemClock::Tick() {
    auto now = std::chrono::steady_clock::now();
    dt_ = std::chrono::duration<double>(now - last_).count();
    appTime_ = std::chrono::duration<double>(now - start_).count();
    last_ = now;
}

}  // namespace platform

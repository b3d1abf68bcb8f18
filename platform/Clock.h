#pragma once
// Time as the client reads it: app time for the frame loop, UTC for the server's clock.
#include <chrono>

namespace platform {

using UtcTime = std::chrono::system_clock::time_point;

class Clock {
  public:
    virtual ~Clock() = default;
    virtual double AppTime() const = 0;    // seconds since start, unscaled
    virtual double DeltaTime() const = 0;  // the current frame's duration in seconds
    virtual UtcTime UtcNow() const = 0;
};

// Steady clock; Tick() once per frame moves AppTime and DeltaTime on.
class SystemClock : public Clock {
  public:
    SystemClock();
    void Tick();
    double AppTime() const override { return appTime_; }
    double DeltaTime() const override { return dt_; }
    UtcTime UtcNow() const override { return std::chrono::system_clock::now(); }

  private:
    std::chrono::steady_clock::time_point start_, last_;
    double appTime_ = 0;
    double dt_ = 0;
};

// Set by hand (tests).
class ManualClock : public Clock {
  public:
    double appTime = 0;
    double dt = 1.0 / 60;
    UtcTime utc = std::chrono::system_clock::now();
    void Advance(double seconds) {
        appTime += seconds;
        dt = seconds;
        utc += std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::duration<double>(seconds));
    }
    double AppTime() const override { return appTime; }
    double DeltaTime() const override { return dt; }
    UtcTime UtcNow() const override { return utc; }
};

}  // namespace platform

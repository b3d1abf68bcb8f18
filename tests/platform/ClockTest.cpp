/*
 * Sleeps before each Tick to check that app time starts at zero and grows by each delta; the lower
 * bounds sit one millisecond under the sleeps.
 */
#include <gtest/gtest.h>

#include <thread>

#include "platform/Clock.h"

TEST(SystemClock, TickMovesTimeOn) {
    platform::SystemClock clock;
    EXPECT_EQ(clock.AppTime(), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    clock.Tick();
    double first = clock.AppTime();
    EXPECT_GE(first, 0.019);
    EXPECT_NEAR(clock.DeltaTime(), first, 1e-9);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    clock.Tick();
    EXPECT_GE(clock.DeltaTime(), 0.009);
    EXPECT_NEAR(clock.AppTime(), first + clock.DeltaTime(), 1e-6);
}

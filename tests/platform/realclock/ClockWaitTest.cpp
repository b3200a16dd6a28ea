#include <gtest/gtest.h>

#include <chrono>

#include "platform/Clock.h"

namespace kv {
namespace {

// The exact waits sleep and then wait awake: neither part may end them early.
TEST(ClockTest, SystemClockWaitsEndNeverBeforeTheirTime) {
    TSystemClock clock;
    const auto from = std::chrono::steady_clock::now();
    clock.SleepAwake(3);
    EXPECT_GE(std::chrono::steady_clock::now() - from, std::chrono::milliseconds(3));
    const uint32_t tick = clock.TickCount() + 3;
    clock.SleepAwakeUntil(tick);
    EXPECT_GE(static_cast<int32_t>(clock.TickCount() - tick), 0);
}

}  // namespace
}  // namespace kv

#include "platform/Clock.h"

#include <gtest/gtest.h>

namespace kv {
namespace {

TEST(ClockTest, VirtualClockWrapsAndIntervalsStayRight) {
    TVirtualClock clock(0xFFFFFFF0u);
    TScopedClock scoped(clock);
    const uint32_t start = GetTickCount();
    Sleep(0x20);
    EXPECT_EQ(GetTickCount(), 0x10u);
    EXPECT_EQ(GetTickCount() - start, 0x20u);
}

TEST(ClockTest, ScopedClockRestoresThePreviousOne) {
    IClock* before = &Clock();
    {
        TVirtualClock clock;
        TScopedClock scoped(clock);
        EXPECT_EQ(&Clock(), &clock);
    }
    EXPECT_EQ(&Clock(), before);
}

TEST(ClockTest, SystemClockAdvancesAcrossASleep) {
    TSystemClock clock;
    const uint32_t start = clock.TickCount();
    clock.Sleep(5);
    EXPECT_GE(clock.TickCount() - start, 5u);
}

}  // namespace
}  // namespace kv

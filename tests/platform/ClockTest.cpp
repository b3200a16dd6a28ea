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

// The wait before a cue ends at the start of the due millisecond, wherever
// in the present millisecond it began, across the wrap, and not at all for a
// tick already reached.
TEST(ClockTest, SleepAwakeUntilEndsAtTheStartOfThatTick) {
    struct TCase {
        uint32_t StartMs;
        uint64_t IntoTheMsUs;
        uint32_t Tick;
        uint32_t EndTick;
        uint64_t EndIntoTheMsUs;
    };
    const TCase cases[] = {
        {1000, 0, 1004, 1004, 0},     {1000, 700, 1004, 1004, 0}, {0xFFFFFFFEu, 300, 2, 2, 0},  // across the wrap
        {1000, 700, 1000, 1000, 700},                                                           // reached: no wait
        {1000, 700, 990, 1000, 700},                                                            // passed: no wait
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "from " << c.StartMs << " + " << c.IntoTheMsUs << " us to " << c.Tick);
        TVirtualClock clock(c.StartMs);
        clock.AdvanceUs(c.IntoTheMsUs);
        const uint64_t before = clock.NowUs();
        clock.SleepAwakeUntil(c.Tick);
        EXPECT_EQ(clock.TickCount(), c.EndTick);
        EXPECT_EQ(clock.NowUs() % 1000, c.EndIntoTheMsUs);
        EXPECT_GE(clock.NowUs(), before);
    }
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

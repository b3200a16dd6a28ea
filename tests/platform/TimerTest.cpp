/*
 * Drives timers from CreateTimer against a virtual clock, so firing times are exact numbers rather
 * than real delays. Each test builds a TVirtualClock at 1000 ms, makes it current through
 * TScopedClock and attaches a TVirtualTimers scheduler to it. AdvanceBy moves the clock and fires
 * the timers that fall due on the way, while Pump fires those already due, each once. CreateTimer
 * needs a live scheduler and throws std::logic_error otherwise.
 */
#include "platform/Timer.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "platform/Clock.h"

namespace kv {
namespace {

// Members are built in declaration order, so the clock exists before it is made current and before
// the scheduler attaches to it; they are destroyed in reverse.
struct TimerTest : ::testing::Test {
    TVirtualClock clock{1000};
    TScopedClock scoped{clock};
    TVirtualTimers timers{clock};

    std::unique_ptr<ITimer> Make(uint32_t interval, std::vector<uint32_t>& ticks) {
        auto timer = CreateTimer();
        timer->SetInterval(interval);
        // Each firing records the clock time, which the tests compare with exact lists.
        timer->OnTimer = [this, &ticks] { ticks.push_back(clock.TickCount()); };
        return timer;
    }
};

TEST_F(TimerTest, FiresEveryIntervalOnlyWhileEnabled) {
    std::vector<uint32_t> ticks;
    auto timer = Make(70, ticks);
    EXPECT_FALSE(timer->Enabled());
    timers.AdvanceBy(200);
    EXPECT_TRUE(ticks.empty());

    timer->SetEnabled(true);
    timers.AdvanceBy(210);
    // Enabled at 1200 with a 70 ms interval: ticks at 1270, 1340 and 1410, and advancing 210 ends
    // exactly on the last.
    EXPECT_EQ(ticks, (std::vector<uint32_t>{1270, 1340, 1410}));
    timer->SetEnabled(false);
    timers.AdvanceBy(500);
    EXPECT_EQ(ticks.size(), 3u);
    // 1410 plus the 500 ms while disabled; the clock still moved although nothing fired.
    EXPECT_EQ(clock.TickCount(), 1910u);
}

TEST_F(TimerTest, SlowHandlerDelaysTheNextTickWithoutCatchingUp) {
    std::vector<uint32_t> ticks;
    auto timer = Make(70, ticks);
    timer->OnTimer = [&] {
        ticks.push_back(clock.TickCount());
        if (ticks.size() == 1) Sleep(500);  // a tick that blocks for 500 ms
    };
    timer->SetEnabled(true);
    timers.AdvanceBy(700);
    // 1070 runs to 1570; the tick missed meanwhile comes once, at once, and the
    // count goes on from there.
    ASSERT_GE(ticks.size(), 3u);
    EXPECT_EQ(ticks[0], 1070u);
    EXPECT_EQ(ticks[1], 1570u);
    EXPECT_EQ(ticks[2], 1640u);
    // 1000 + 700: the 500 ms spent inside the handler falls within the advance and is not added to
    // it.
    EXPECT_EQ(clock.TickCount(), 1700u);
}

TEST_F(TimerTest, PumpFiresOnlyWhatIsDueAndHandlersMayStopTheirTimer) {
    std::vector<uint32_t> fast, slow;
    auto a = Make(25, fast);
    auto b = Make(100, slow);
    a->SetEnabled(true);
    b->SetEnabled(true);
    // Right after enabling nothing is due; the first tick is a whole interval away.
    EXPECT_EQ(timers.Pump(), 0);
    clock.Advance(100);
    EXPECT_EQ(timers.Pump(), 2);  // each due timer once, no catching up
    b->OnTimer = [&] { b->SetEnabled(false); };
    timers.AdvanceBy(100);
    EXPECT_FALSE(b->Enabled());
    // One tick from the pump at 1100 plus 1125, 1150, 1175 and 1200 makes 5.
    EXPECT_EQ(fast.size(), 5u);
}

TEST_F(TimerTest, ZeroIntervalNeverFiresAndIntervalChangeRestartsTheCount) {
    std::vector<uint32_t> ticks;
    auto timer = Make(0, ticks);
    timer->SetEnabled(true);
    EXPECT_EQ(timers.Pump(), 0);
    timers.AdvanceBy(100);
    EXPECT_TRUE(ticks.empty());
    timer->SetInterval(50);  // at 1100
    timers.AdvanceBy(60);
    // The count restarts at 1100, where the interval was set, so the one tick comes at 1150.
    EXPECT_EQ(ticks, (std::vector<uint32_t>{1150}));
}

TEST_F(TimerTest, TimerMayDestroyItselfInItsHandler) {
    std::unique_ptr<ITimer> timer = CreateTimer();
    int calls = 0;
    timer->SetInterval(10);
    timer->OnTimer = [&] {
        ++calls;
        timer.reset();
    };
    timer->SetEnabled(true);
    timers.AdvanceBy(100);
    // A single call shows that the scheduler stops firing a timer once its handler has destroyed
    // it.
    EXPECT_EQ(calls, 1);
}

TEST(TimerFactoryTest, NoFactoryIsAnErrorAndTimersOutliveTheirScheduler) {
    // No TVirtualTimers exists yet here, so no timer can be made.
    EXPECT_THROW(CreateTimer(), std::logic_error);
    TVirtualClock clock;
    std::unique_ptr<ITimer> timer;
    {
        TVirtualTimers timers(clock);
        timer = CreateTimer();
        timer->SetInterval(10);
        timer->SetEnabled(true);
    }
    EXPECT_THROW(CreateTimer(), std::logic_error);
    EXPECT_TRUE(timer->Enabled());  // still a valid object; it never fires again
}

}  // namespace
}  // namespace kv

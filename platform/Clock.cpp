#include "platform/Clock.h"

#include "platform/StepStamps.h"

#include <time.h>

#include <cerrno>

#include <chrono>
#include <thread>

namespace kv {

uint32_t TSystemClock::TickCount() {
    using namespace std::chrono;
    const auto ms = duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
    return static_cast<uint32_t>(ms);  // keeps the low 32 bits: the count wraps
}

void TSystemClock::Sleep(uint32_t Ms) { std::this_thread::sleep_for(std::chrono::milliseconds(Ms)); }

void TSystemClock::SleepAwake(uint32_t Ms) {
    AwaitDeadline(std::chrono::steady_clock::now() + std::chrono::milliseconds(Ms));
}

void TSystemClock::SleepAwakeUntil(uint32_t Tick) {
    using namespace std::chrono;
    const auto now = steady_clock::now();
    const auto nowMs = duration_cast<milliseconds>(now.time_since_epoch());
    const auto ahead = static_cast<int32_t>(Tick - static_cast<uint32_t>(nowMs.count()));
    if (ahead > 0) AwaitDeadline(steady_clock::time_point(nowMs + milliseconds(ahead)));
}

void AwaitDeadline(std::chrono::steady_clock::time_point Until) {
    using namespace std::chrono;
    // The steady clock is CLOCK_MONOTONIC: the sleep is absolute on it, so a
    // wake-up between signals does not lengthen it.
    const auto wake = duration_cast<nanoseconds>((Until - AwakeLead).time_since_epoch()).count();
    if (steady_clock::now() < Until - AwakeLead) {
        const timespec at{static_cast<time_t>(wake / 1'000'000'000), static_cast<long>(wake % 1'000'000'000)};
        while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {}
    }
    KV_STAMP(Slept);
    // Not yielding: on a busy machine a yield hands the core to whatever
    // else waits for it, for its whole time slice, milliseconds past Until.
    while (steady_clock::now() < Until) {}
}

namespace {
TSystemClock SystemClock;
std::atomic<IClock*> CurrentClock{&SystemClock};
}  // namespace

IClock& Clock() { return *CurrentClock.load(); }

void SetClock(IClock* Clock) { CurrentClock.store(Clock ? Clock : &SystemClock); }

TScopedClock::TScopedClock(IClock& Scoped) : previous_(&Clock()) { SetClock(&Scoped); }

TScopedClock::~TScopedClock() { SetClock(previous_); }

}  // namespace kv

#include "platform/Clock.h"

#include <sched.h>

#include <chrono>
#include <thread>

namespace kv {

uint32_t TSystemClock::TickCount() {
    using namespace std::chrono;
    const auto ms = duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
    return static_cast<uint32_t>(ms);  // keeps the low 32 bits: the count wraps
}

void TSystemClock::Sleep(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

void TSystemClock::SleepAwake(uint32_t ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < until) StepTowards(until);
}

void StepTowards(std::chrono::steady_clock::time_point Until) {
    using namespace std::chrono;
    constexpr auto nap = microseconds(50);
    constexpr auto overshoot = microseconds(150);  // what a nap may take beyond its length
    if (Until - steady_clock::now() > nap + overshoot)
        std::this_thread::sleep_for(nap);
    else
        ::sched_yield();
}

namespace {
TSystemClock systemClock;
std::atomic<IClock*> currentClock{&systemClock};
}  // namespace

IClock& Clock() { return *currentClock.load(); }

void SetClock(IClock* clock) { currentClock.store(clock ? clock : &systemClock); }

TScopedClock::TScopedClock(IClock& clock) : previous_(&Clock()) { SetClock(&clock); }

TScopedClock::~TScopedClock() { SetClock(previous_); }

}  // namespace kv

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

void TSystemClock::Sleep(uint32_t Ms) { std::this_thread::sleep_for(std::chrono::milliseconds(Ms)); }

void TSystemClock::SleepAwake(uint32_t Ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(Ms);
    while (std::chrono::steady_clock::now() < until) StepTowards(until);
}

void StepTowards(std::chrono::steady_clock::time_point Until) {
    using namespace std::chrono;
    constexpr auto Nap = microseconds(50);
    constexpr auto Overshoot = microseconds(150);  // what a nap may take beyond its length
    if (Until - steady_clock::now() > Nap + Overshoot)
        std::this_thread::sleep_for(Nap);
    else
        ::sched_yield();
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

#pragma once
// Bounded waiting on the real clock, for tests of threads that run on their own.
#include <chrono>
#include <thread>

namespace kv_test {

// A bound for a wait that a loaded machine meets: a passing test never waits it out.
inline constexpr std::chrono::milliseconds LoadedMachineBound{10000};

// Polls Done every 2 ms until it holds or Limit has passed; false when it never held.
template <typename F>
bool WaitFor(F Done, std::chrono::milliseconds Limit) {
    const auto until = std::chrono::steady_clock::now() + Limit;
    while (!Done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

}  // namespace kv_test

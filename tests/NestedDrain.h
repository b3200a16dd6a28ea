#pragma once
// A hand-over drain whose handler runs a nested loop, as one that shows a
// message box does: for the tests that a main thread never enters a drain
// again while it runs, and drains what was handed over meanwhile after it.
#include <algorithm>
#include <functional>
#include <memory>
#include <thread>

#include "platform/MainThread.h"

namespace kv_test {

class TNestedDrain {
public:
    // The first drain has Main woken again from another thread, then runs
    // Nested (the nested loop) before it returns.
    TNestedDrain(kv::IMainThread& Main, std::function<void()> Nested)
        : wake_(Main.CreateWake([this, Nested = std::move(Nested)] {
              Deepest = std::max(Deepest, ++depth_);
              if (++Drains == 1) {
                  std::jthread([this] { wake_->Wake(); }).join();
                  Nested();
              }
              --depth_;
          })) {}
    TNestedDrain(const TNestedDrain&) = delete;
    TNestedDrain& operator=(const TNestedDrain&) = delete;

    void Wake() { wake_->Wake(); }

    int Drains = 0;
    int Deepest = 0;  // the most drains under way at once

private:
    int depth_ = 0;
    std::unique_ptr<kv::IMainThreadWake> wake_;
};

}  // namespace kv_test

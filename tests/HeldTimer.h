#pragma once
// A timer that only holds its settings, for tests and benchmarks on the real
// clock that tick the show clock themselves.
#include <cstdint>

#include "platform/Timer.h"

class THeldTimer final : public kv::ITimer {
public:
    void SetInterval(uint32_t Ms) override { interval_ = Ms; }
    uint32_t Interval() const override { return interval_; }
    void SetEnabled(bool Enabled) override { enabled_ = Enabled; }
    bool Enabled() const override { return enabled_; }

private:
    uint32_t interval_ = 1000;
    bool enabled_ = false;
};

#pragma once
// The shared virtual rig as a GoogleTest fixture, its parts also under the
// lower-case names that the device-list, transfer and writer tests use.
#include <gtest/gtest.h>

#include "tests/VirtualRig.h"

namespace kv_test {

class VirtualRigFixture : public ::testing::Test, protected TVirtualRig {
protected:
    explicit VirtualRigFixture(uint32_t StartTick = 100000) : TVirtualRig(StartTick) {}

    kv::TVirtualClock& clock = Clock;
    kv::TScopedClock& scopedClock = ScopedClock;
    kv::TSimLine& line = Line;
    kv::TSimConverterDriver& driver = Driver;
    kv::TVirtualTimers& timers = Timers;
    kv::TPumpedMainThread& mainThread = MainThread;
    std::unique_ptr<TPortProto>& port = Port;
};

}  // namespace kv_test

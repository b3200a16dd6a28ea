#pragma once
// The simulated installation in virtual time that the core and writer tests
// (and the benchmarks) build on: a virtual clock installed for the whole
// program, the simulated line with its converters, virtual timers, a pumped
// main thread and the command layer's port with its thread not started. Every
// wait of an exchange advances the virtual clock; what the port thread would
// hand over, the test hands over itself (HandOver).
#include <cstdint>
#include <functional>
#include <memory>

#include "core/kv_ports.h"
#include "platform/Clock.h"
#include "platform/MainThread.h"
#include "platform/Timer.h"
#include "sim/SimConverterDriver.h"
#include "sim/SimLine.h"

namespace kv_test {

class TVirtualRig {
public:
    explicit TVirtualRig(uint32_t StartTick = 100000)
        : Clock(StartTick), ScopedClock(Clock), Line(Clock), Driver(Line), Timers(Clock) {}
    TVirtualRig(const TVirtualRig&) = delete;
    TVirtualRig& operator=(const TVirtualRig&) = delete;

    // Creates the port for up to MaxDevices converters; Prepare may change it
    // before the converters added so far are opened.
    TPortProto& OpenPort(int MaxDevices, const std::function<void(TPortProto&)>& Prepare = {}) {
        Port = std::make_unique<TPortProto>(MaxDevices, &Driver, &MainThread);
        if (Prepare) Prepare(*Port);
        Port->Reconnect();
        return *Port;
    }

    // Reads what the converters hold and hands every packet cut out of it to
    // OnPacket, as the port thread does, after what the exchanges cut as
    // they ended.
    void HandOver() {
        Port->PollConverters();
        do Port->DispatchPackets();
        while (Port->ParseBuffer() > 0);
    }

    kv::TVirtualClock Clock;
    kv::TScopedClock ScopedClock;
    kv::TSimLine Line;
    kv::TSimConverterDriver Driver;
    kv::TVirtualTimers Timers;
    kv::TPumpedMainThread MainThread;
    std::unique_ptr<TPortProto> Port;  // after what it uses: freed first
};

}  // namespace kv_test

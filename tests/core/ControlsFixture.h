#pragma once
// A simulated installation in virtual time for the device and device-list
// tests: two converters, each on its own line segment, the port opened with
// its thread not started, and the virtual timers. The test pumps the packets
// that the port thread would hand over (PumpPackets).
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "core/kv_controls.h"
#include "core/kv_ports.h"
#include "platform/Clock.h"
#include "platform/MainThread.h"
#include "platform/Timer.h"
#include "sim/SimConverterDriver.h"
#include "sim/SimDevices.h"
#include "sim/SimLine.h"

class ControlsFixture : public ::testing::Test {
protected:
    ControlsFixture() {
        converter0 = driver.AddConverter();
        converter1 = driver.AddConverter();
        segment0 = driver.Segment(converter0);
        segment1 = driver.Segment(converter1);
        port = std::make_unique<TPortProto>(16, &driver, &mainThread);
        port->Reconnect();
        PortProto = port.get();
    }
    ~ControlsFixture() override { PortProto = nullptr; }

    // Hands every packet waiting in the receive buffer to OnPacket, as the
    // port thread does.
    void PumpPackets() {
        port->PollConverters();
        while (port->ParseBuffer() > 0) port->DispatchPackets();
    }

    // Requests of one code among those a simulated device received.
    static std::vector<TPacketBytes> RequestsWithCode(const kv::TSimDevice& Device, uint8_t Code) {
        std::vector<TPacketBytes> found;
        for (const auto& request : Device.Requests) {
            if (request[0] == Code) found.push_back(request);
        }
        return found;
    }

    kv::TVirtualClock clock{100000};
    kv::TScopedClock scopedClock{clock};
    kv::TSimLine line{clock};
    kv::TSimConverterDriver driver{line};
    kv::TVirtualTimers timers{clock};
    kv::TPumpedMainThread mainThread;
    std::unique_ptr<TPortProto> port;
    int converter0 = 0, converter1 = 0;
    int segment0 = 0, segment1 = 0;
};

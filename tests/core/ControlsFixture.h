#pragma once
// A simulated installation in virtual time for the device and device-list
// tests: the shared virtual rig with two converters, each on its own line
// segment, and the port opened on them. The test pumps the packets that the
// port thread would hand over (PumpPackets).
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "core/kv_controls.h"
#include "sim/SimDevices.h"
#include "tests/VirtualRigFixture.h"

class ControlsFixture : public kv_test::VirtualRigFixture {
protected:
    ControlsFixture() {
        converter0 = Driver.AddConverter();
        converter1 = Driver.AddConverter();
        segment0 = Driver.Segment(converter0);
        segment1 = Driver.Segment(converter1);
        OpenPort(16);
    }

    // Hands every packet waiting in the receive buffer to OnPacket, as the
    // port thread does.
    void PumpPackets() { HandOver(); }

    // Requests of one code among those a simulated device received.
    static std::vector<TPacketBytes> RequestsWithCode(const kv::TSimDevice& Device, uint8_t Code) {
        std::vector<TPacketBytes> found;
        for (const auto& request : Device.Requests) {
            if (request[0] == Code) found.push_back(request);
        }
        return found;
    }

    int converter0 = 0, converter1 = 0;
    int segment0 = 0, segment1 = 0;
};

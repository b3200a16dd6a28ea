#pragma once
// A port over simulated converters in virtual time, with a scripted device on
// each converter's segment. The port thread is not started: every wait of an
// exchange advances the virtual clock.
#include <memory>
#include <vector>

#include "core/kv_ports.h"
#include "sim/ScriptedEndpoint.h"
#include "tests/VirtualRigFixture.h"

class PortFixture : public kv_test::VirtualRigFixture {
protected:
    explicit PortFixture(int Converters = 1) : VirtualRigFixture(1000) {
        for (int i = 0; i < Converters; ++i) {
            driver.AddConverter();
            devices.push_back(std::make_unique<kv::TScriptedEndpoint>(line, driver.Segment(i), "device"));
        }
        port = std::make_unique<TPortProto>(16, &driver, &mainThread);
        port->OnSend = [this](const TPacket& p) {
            sent.push_back(p);
            sendTimes.push_back(kv::GetTickCount());
        };
        port->OnReceive = [this](const TPacket& p) { received.push_back(p); };
        port->OnPacket = [this](const TPacket& p, int Port) { packets.push_back({p, Port}); };
    }
    ~PortFixture() override { port.reset(); }

    bool OpenConverters() {
        std::lock_guard io(port->IOLock);
        return port->CommPort->Open();
    }
    // One parse pass and its hand-over, as the port thread does them.
    int ParseAndDispatch() {
        const int n = port->ParseBuffer();
        port->DispatchPackets();
        return n;
    }
    kv::TScriptedEndpoint& Device(int i = 0) { return *devices[static_cast<size_t>(i)]; }
    // Frames on converter i's segment sent by the converter itself.
    std::vector<kv::TSimFrame> FramesFromPc(int i = 0) {
        std::vector<kv::TSimFrame> out;
        for (auto& f : line.Frames())
            if (f.Sender == driver.EndpointId(i)) out.push_back(f);
        return out;
    }

    std::vector<std::unique_ptr<kv::TScriptedEndpoint>> devices;

    std::vector<TPacket> sent;
    std::vector<uint32_t> sendTimes;
    std::vector<TPacket> received;
    struct TGot {
        TPacket Packet;
        int Port;
    };
    std::vector<TGot> packets;
};

inline TPacket Pkt(std::initializer_list<uint8_t> Bytes) { return kv::SimPacket(Bytes); }

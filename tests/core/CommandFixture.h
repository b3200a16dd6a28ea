/*
 * Builds one converter on a simulated line, puts a port on it whose sent and received packets are
 * recorded in vectors, and lets each test add simulated consoles or scripted endpoints on the
 * converter's segment. Tests drive parsing and dispatch themselves through ParseAndDispatch and
 * read back what the PC put on the line through PcFrames. Debug output goes into logged while the
 * fixture lives.
 */
#pragma once
// The command set over the simulated line in virtual time: one converter, the
// device models on its segment, the port thread not started, log lines caught.
#include <memory>
#include <string>
#include <vector>

#include "core/kv_ports.h"
#include "sim/ScriptedEndpoint.h"
#include "sim/SimDevices.h"
#include "tests/VirtualRigFixture.h"
#include "utils/Logs.h"

class CommandFixture : public kv_test::VirtualRigFixture {
protected:
    // The port opens its line while holding IOLock; a failed open is reported, but the test still
    // goes on.
    CommandFixture() : VirtualRigFixture(1000) {
        driver.AddConverter();
        port = std::make_unique<TPortProto>(16, &driver, &mainThread);
        port->OnSend = [this](const TPacket& P) { sent.push_back(P); };
        port->OnPacket = [this](const TPacket& P, int) { packets.push_back(P); };
        kv::SetDebugOutputSink([this](const std::string& M) { logged.push_back(M); });
        LogDisabled = true;
        std::lock_guard Io(port->IOLock);
        EXPECT_TRUE(port->CommPort->Open());
    }
    ~CommandFixture() override {
        // The port is destroyed first, while the vectors its hooks fill are still there, and only
        // then is the log sink cleared.
        port.reset();
        kv::SetDebugOutputSink(nullptr);
        LogDisabled = false;
    }

    kv::TSimConsole& AddConsole(int Number, kv::TSimConsoleKind Kind, int Version, int Channels = 16) {
        consoles.push_back(std::make_unique<kv::TSimConsole>(line, Segment(), Number, Kind, Version, Channels));
        return *consoles.back();
    }
    kv::TScriptedEndpoint& AddScripted() {
        scripted.push_back(std::make_unique<kv::TScriptedEndpoint>(line, Segment(), "scripted"));
        return *scripted.back();
    }
    // Every device added here sits on the converter's first segment.
    int Segment() { return driver.Segment(0); }
    // Frames the PC put on the line.
    std::vector<std::vector<uint8_t>> PcFrames() {
        std::vector<std::vector<uint8_t>> Out;
        for (auto& F : line.Frames())
            if (F.Sender == driver.EndpointId(0)) Out.push_back(F.Bytes);
        return Out;
    }
    uint32_t Now() { return kv::GetTickCount(); }
    // The port's state that commands change for their duration is back.
    void ExpectPortStateRestored() {
        // The values a command must return to: a timeout of 70 and listening switched on.
        EXPECT_EQ(port->Timeout, 70);
        EXPECT_TRUE(port->Listen.load());
    }
    int ParseAndDispatch() {
        // Returns what ParseBuffer returned, after DispatchPackets has run on what was parsed.
        const int N = port->ParseBuffer();
        port->DispatchPackets();
        return N;
    }

    std::vector<std::unique_ptr<kv::TSimConsole>> consoles;
    std::vector<std::unique_ptr<kv::TScriptedEndpoint>> scripted;
    std::vector<TPacket> sent;
    std::vector<TPacket> packets;
    std::vector<std::string> logged;
};

inline std::vector<uint8_t> Frame(const TPacket& P) { return kv::SimFrame(P); }

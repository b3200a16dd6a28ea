#pragma once
// Scenario transfers over the simulated line: consoles and the remote control
// as device models, the device list filled through a probe of each, the frames
// the PC sent and the progress calls recorded.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "tests/core/ControlsFixture.h"
#include "tests/core/Cues.h"

#include "core/CommonFiles.h"
#include "core/kv_encodings.h"
#include "utils/Logs.h"

struct ProgressCall {
    int Percent, Index, Number, Channel;
    bool operator==(const ProgressCall&) const = default;
};

inline TProjectItem Cue(int TimeMs, int Console, int Channel1Based) {
    TProjectItem item;
    item.Time = TimeMs;
    item.Console = Console;
    item.Channel = Channel1Based - 1;
    return item;
}

inline TProjectList Scenario(std::initializer_list<TProjectItem> Cues) {
    TProjectList list;
    for (const auto& cue : Cues) list.Add(cue);
    return list;
}

class TransferFixture : public ControlsFixture {
protected:
    TransferFixture() {
        OwnStationId = 0x21;
        kv::SetDebugOutputSink([this](const std::string& Message) { logged.push_back(Message); });
        LogDisabled = true;
        controls.OnProgress = [this](int Percent, int Index, int Number, int Channel, bool& Abort) {
            calls.push_back({Percent, Index, Number, Channel});
            if (onProgress) onProgress(Abort);
        };
    }

    ~TransferFixture() override {
        kv::SetDebugOutputSink(nullptr);
        LogDisabled = false;
    }

    kv::TSimConsole& AddSim(int Number, kv::TSimConsoleKind Kind, int Version, int Channels, int Segment = -1) {
        sims.push_back(
            std::make_unique<kv::TSimConsole>(line, Segment < 0 ? segment0 : Segment, Number, Kind, Version, Channels));
        return *sims.back();
    }
    // A console model and its object in the device list, found and refreshed.
    kv::TSimConsole& AddConsole(int Number, int Version, int Channels,
                                kv::TSimConsoleKind Kind = kv::TSimConsoleKind::Ordinary) {
        kv::TSimConsole& sim = AddSim(Number, Kind, Version, Channels);
        EXPECT_NE(controls.AddDevice(Number, converter0), nullptr);
        return sim;
    }
    TCommonControl& Console(int Number) { return dynamic_cast<TCommonControl&>(*controls.FindByNumber(Number)); }

    // From here on only what the run sends is seen.
    void StartRecording() {
        line.ClearFrames();
        calls.clear();
        for (auto& sim : sims) sim->Requests.clear();
    }
    // Bytes 0..5 of the frames the PC sent, of one code or of every code (0).
    std::vector<TPacketBytes> Sent(uint8_t Code = 0) {
        std::vector<TPacketBytes> found;
        for (const auto& frame : line.Frames()) {
            const bool fromPc =
                frame.Sender == driver.EndpointId(converter0) || frame.Sender == driver.EndpointId(converter1);
            if (!fromPc || frame.Bytes.size() < 6 || (Code && frame.Bytes[0] != Code)) continue;
            TPacketBytes packet;
            std::copy_n(frame.Bytes.begin(), 6, packet.begin());
            found.push_back(packet);
        }
        return found;
    }
    std::vector<kv::TSimFrame> SentFrames(uint8_t Code) {
        std::vector<kv::TSimFrame> found;
        for (const auto& frame : line.Frames())
            if (frame.Sender == driver.EndpointId(converter0) && frame.Bytes[0] == Code) found.push_back(frame);
        return found;
    }

    static constexpr ProgressCall FinalCall{100, -1, -1, -1};
    static constexpr uint8_t NoCueHi = 0xFF, NoCueLo = 0xFF;

    TControls controls{*port};
    std::vector<std::unique_ptr<kv::TSimConsole>> sims;
    std::vector<ProgressCall> calls;
    std::function<void(bool& Abort)> onProgress;
    std::vector<std::string> logged;
};

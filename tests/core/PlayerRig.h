#pragma once
// A simulated installation for the show player, all in virtual time: the
// shared virtual rig with one converter on one line segment, device models on
// it, the device list, and the player on the rig's virtual timers. Packets the line brings to the PC go to the device
// list and then to the player, as the main window hands them on. Log lines are captured.
//
// Shared by the player tests and the firing benchmark.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/CommonFiles.h"
#include "core/kv_controls.h"
#include "core/kv_players.h"
#include "platform/AudioOutput.h"
#include "sim/SimDevices.h"
#include "tests/VirtualRig.h"
#include "tests/core/Cues.h"
#include "utils/Logs.h"

class TPlayerRig : public kv_test::TVirtualRig {
public:
    explicit TPlayerRig(uint32_t StartTick = 100000) : TVirtualRig(StartTick) {
        ClockStart = Clock.TickCount();
        LineStartUs = Line.Now();
        Converter = Driver.AddConverter(-1, "pc");
        Segment = Driver.Segment(Converter);
        OpenPort(1);
        Controls = std::make_unique<TControls>(*Port);
        Port->OnPacket = [this](const TPacket& Packet, int From) {
            Controls->HandlePacket(Packet, From);
            Player->HandlePacket(Packet);
        };
        LogDisabled = true;  // no log file; the debugger output is captured
        kv::SetDebugOutputSink([this](const std::string& Line) { LogLines.push_back(Line); });
        kv::SetAudioOutputFactory(kv::MakeNullAudioOutput);
        Player = std::make_unique<TExtPlayer>(*Port, *Controls);
        Player->Scenario = &Scenario;
    }

    ~TPlayerRig() {
        Player.reset();
        kv::SetAudioOutputFactory(nullptr);
        kv::SetDebugOutputSink(nullptr);
        Controls.reset();
    }

    TPlayerRig(const TPlayerRig&) = delete;
    TPlayerRig& operator=(const TPlayerRig&) = delete;

    // A console model on the line, found by the device list as in a search.
    kv::TSimConsole& AddConsole(int Number, kv::TSimConsoleKind Kind = kv::TSimConsoleKind::Ordinary,
                                int Version = 0x268, int Channels = 64) {
        Consoles.push_back(std::make_unique<kv::TSimConsole>(Line, Segment, Number, Kind, Version, Channels));
        Controls->AddDevice(Number, Converter);
        return *Consoles.back();
    }

    template <class T>
    T& Device(int Number) {
        auto* device = dynamic_cast<T*>(Controls->FindByNumber(Number));
        if (!device) throw std::logic_error("no such device in the list");
        return *device;
    }

    void Cue(int32_t TimeMs, int32_t Console, int32_t Channel) {
        TProjectItem item;
        item.Time = TimeMs;
        item.Console = Console;
        item.Channel = Channel;
        Scenario.Add(item);
    }

    void MotorCue(int32_t TimeMs, int32_t Console, int32_t Kind, int32_t Param1, int32_t Param2 = 0) {
        Scenario.Add(::MotorCue(TimeMs, Console, Kind, Param1, Param2));
    }

    // Lets Ms of virtual time pass in steps of a millisecond: the timers fire,
    // the line runs, and packets that reach the PC are handed on.
    void Advance(uint32_t Ms) {
        const uint32_t end = Clock.TickCount() + Ms;
        while (static_cast<int32_t>(end - Clock.TickCount()) > 0) {
            Timers.AdvanceBy(1);
            Deliver();
        }
    }

    // Runs what is due on the line and hands the packets received to the
    // device list and the player, as the port thread would.
    void Deliver() {
        Line.Run(0);
        HandOver();
    }

    // Runs the player until it stops on its own, at most Ms.
    bool RunShow(uint32_t Ms) {
        const uint32_t begin = Clock.TickCount();
        while (Player->IsRunning() && Clock.TickCount() - begin < Ms) Advance(1);
        return !Player->IsRunning();
    }

    // A packet from another device, heard by the PC.
    void Hear(const TPacket& Packet) {
        Line.TransmitNow(Stranger(), kv::SimFrame(Packet));
        Line.Run(5000);
        Deliver();
    }

    // The packets the PC sent, in order, with their line times.
    std::vector<kv::TSimFrame> Sent() {
        std::vector<kv::TSimFrame> sent;
        for (kv::TSimFrame& frame : Line.Frames())
            if (frame.Sender == Driver.EndpointId(Converter)) sent.push_back(std::move(frame));
        return sent;
    }
    // The PC's packets with code Code.
    std::vector<kv::TSimFrame> Sent(uint8_t Code) {
        std::vector<kv::TSimFrame> sent;
        for (kv::TSimFrame& frame : Sent())
            if (!frame.Bytes.empty() && frame.Bytes[0] == Code) sent.push_back(std::move(frame));
        return sent;
    }
    void ClearSent() { Line.ClearFrames(); }

    // The line's time at a tick count (the line counts on in 64 bits where
    // the tick count wraps).
    uint64_t LineUsAt(uint32_t Tick) const { return LineStartUs + uint64_t{Tick - ClockStart} * 1000; }

    bool Logged(const std::string& Text) const {
        for (const std::string& line : LogLines)
            if (line == Text) return true;
        return false;
    }

    int Converter = 0;
    int Segment = 0;
    std::unique_ptr<TControls> Controls;
    std::vector<std::unique_ptr<kv::TSimConsole>> Consoles;
    TProjectList Scenario;
    std::unique_ptr<TExtPlayer> Player;
    std::vector<std::string> LogLines;
    uint32_t ClockStart = 0;
    uint64_t LineStartUs = 0;

private:
    // An endpoint of its own for packets from elsewhere on the line.
    int Stranger() {
        if (stranger_ == 0) stranger_ = Line.Attach(Segment, silent_, "stranger");
        return stranger_;
    }
    struct TSilent final : kv::ISimEndpoint {
        void OnByte(kv::TSimLine&, uint8_t, uint64_t, int) override {}
    } silent_;
    int stranger_ = 0;
};

// The seven bytes of a packet on the line, for comparing with frames.
inline std::vector<uint8_t> Wire(const TPacket& Packet) { return kv::SimFrame(Packet); }

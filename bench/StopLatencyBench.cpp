// Stop handling latency on the real clock over a pseudo-terminal: from the
// last byte of a remote control's stop time code on the line to the first
// byte of the station's own stop time code, while a dense show plays and
// while a 512-record scenario write runs. The real port thread and tty driver
// read the terminal; a simulated console answers on the line behind it.
//
// This thread is the station's main thread: it ticks the show clock every
// 25 ms, or runs the write's exchanges one after the other, and between them
// serves the port thread's hand-over as the window's event loop does (the
// write's progress step processes it). A stop ends the write as it does in the
// station.
//
// Counters (milliseconds): p50, p99 and max latency, with the target for p99
// and the physical limit: the longest a stop must wait on the line, the
// exchange under way and then the write's own 2 ms pause. The port thread adds
// no pass of its own: it sleeps in the driver's wait until the stop's bytes
// come and cuts them at once.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <thread>
#include <vector>

#include "bench/Percentile.h"
#include "tests/HeldTimer.h"

#include "core/CommonFiles.h"
#include "core/kv_controls.h"
#include "core/kv_encodings.h"
#include "core/kv_players.h"
#include "core/kv_ports.h"
#include "platform/AudioOutput.h"
#include "platform/MainThread.h"
#include "platform/Timer.h"
#include "platform/TtyConverterDriver.h"
#include "sim/ScriptedEndpoint.h"
#include "sim/SimDevices.h"
#include "sim/SimLine.h"
#include "sim/SimPtyEndpoint.h"
#include "utils/Logs.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int Samples = 200;  // enough that p99 is not the maximum (nearest rank 198 of 200)
constexpr double ByteMs = 0.52;
constexpr double PacketMs = 7 * ByteMs;

bool IsStopCode(const kv::TSimFrame& Frame) {
    return Frame.Bytes.size() == 7 && Frame.Bytes[0] == 0x90 && Frame.Bytes[3] == 0;
}

// The installation: console 1 on one segment, served on a pty that the
// station's port opens through the tty driver, and a remote control that
// sends the stops.
class TPtyStation {
    // Timers the benchmark ticks, no sound, no log file: in place before
    // anything that makes a timer.
    struct TEnvironment {
        TEnvironment() {
            kv::SetTimerFactory([] { return std::make_unique<THeldTimer>(); });
            kv::SetAudioOutputFactory(kv::MakeNullAudioOutput);
            LogDisabled = true;
            kv::SetDebugOutputSink([](const std::string&) {});
        }
        ~TEnvironment() {
            kv::SetDebugOutputSink(nullptr);
            kv::SetAudioOutputFactory(nullptr);
            kv::SetTimerFactory(nullptr);
        }
    } environment_;

public:
    TPtyStation() {
        segment_ = line_.AddSegment();
        console_ = std::make_unique<kv::TSimConsole>(line_, segment_, 1, kv::TSimConsoleKind::Ordinary, 0x268, 512);
        pty_ = std::make_unique<kv::TSimPtyEndpoint>(line_, segment_);
        remote_ = std::make_unique<kv::TScriptedEndpoint>(line_, segment_, "remote");
        lineThread_ = std::jthread([this](std::stop_token Stop) {
            while (!Stop.stop_requested()) line_.Run(20000);
        });
        readerThread_ = std::jthread([this](std::stop_token Stop) {
            while (!Stop.stop_requested()) {
                pollfd p{pty_->Fd(), POLLIN, 0};
                if (::poll(&p, 1, 20) > 0) pty_->Pump();
            }
        });
        ::setenv("KV_CONVERTERS", pty_->Path().c_str(), 1);
        port_ = std::make_unique<TPortProto>(1, &driver_, &Main);
        Controls = std::make_unique<TControls>(*port_);
        port_->OnPacket = [this](const TPacket& Packet, int From) {
            if (Packet[0] == enc::CodeTimeCode && Packet[3] == 0) StopHeard = true;
            Controls->HandlePacket(Packet, From);
            if (Player) Player->HandlePacket(Packet);
        };
        Ready = port_->Open() && Controls->AddDevice(1, 0) != nullptr;
    }
    ~TPtyStation() {
        port_.reset();
        ::unsetenv("KV_CONVERTERS");
        readerThread_ = {};
        lineThread_ = {};
    }

    // A fresh player whose remote stop is noted.
    void NewPlayer(TProjectList& Scenario) {
        Player = std::make_unique<TExtPlayer>(*port_, *Controls);
        Player->Scenario = &Scenario;
        Player->OnRemoteStop = [this] { Stopped = true; };
        Stopped = false;
        StopHeard = false;
    }
    // The remote control's stop, DelayUs from now, in the first gap the line leaves.
    void StopAfter(uint64_t DelayUs) {
        line_.ClearFrames();
        remote_->Send(kv::SimFrame(req::StopTimeCode(0)), DelayUs);
    }
    // From the stop's last byte to the station's own stop code, ms; none when
    // the station sent none.
    std::optional<double> LatencyMs() {
        uint64_t stopEnd = 0;
        for (const kv::TSimFrame& frame : line_.Frames()) {
            if (!IsStopCode(frame)) continue;
            if (frame.Sender == remote_->Id() && stopEnd == 0) stopEnd = frame.EndUs;
            if (frame.Sender == pty_->Id() && stopEnd != 0)
                return (static_cast<double>(frame.StartUs) - static_cast<double>(stopEnd)) / 1000.0;
        }
        return std::nullopt;
    }
    // Serves the port thread's hand-over until Until.
    void ServeUntil(Clock::time_point Until) {
        for (auto now = Clock::now(); now < Until; now = Clock::now())
            Main.PumpFor(static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(Until - now).count()) +
                         1);
    }

    kv::TPumpedMainThread Main;
    std::unique_ptr<TControls> Controls;  // on port_
    std::unique_ptr<TExtPlayer> Player;
    bool Stopped = false;
    bool StopHeard = false;  // a stop time code reached OnPacket
    bool Ready = false;

private:
    kv::TSimLine line_;
    int segment_ = 0;
    std::unique_ptr<kv::TSimConsole> console_;
    std::unique_ptr<kv::TSimPtyEndpoint> pty_;
    std::unique_ptr<kv::TScriptedEndpoint> remote_;
    kv::TTtyConverterDriver driver_;
    std::unique_ptr<TPortProto> port_;
    std::jthread lineThread_, readerThread_;
};

// Count cues for console 1, StepMs apart from FirstMs, on the channels a
// record can carry in turn.
TProjectList CuesOfConsole1(int Count, int FirstMs, int StepMs) {
    TProjectList scenario;
    for (int i = 0; i < Count; ++i) {
        TProjectItem cue;
        cue.Time = FirstMs + StepMs * i;
        cue.Console = 1;
        cue.Channel = i % 256;
        scenario.Add(cue);
    }
    return scenario;
}

using kvbench::Percentile;

// What became of the stops: measured, or counted apart.
struct TOutcomes {
    std::vector<double> Latency;
    int Lost = 0;        // never reached OnPacket
    int Unanswered = 0;  // reached it, but the activity ran on or the station sent no stop code
    int Negative = 0;    // a latency below 0: no measure of this stop
};

void Report(benchmark::State& State, const TOutcomes& Outcomes, double TargetP99, double Limit) {
    const std::vector<double>& latency = Outcomes.Latency;
    State.counters["p50_ms"] = Percentile(latency, 0.50);
    State.counters["p99_ms"] = Percentile(latency, 0.99);
    State.counters["max_ms"] = Percentile(latency, 1.0);
    State.counters["target_p99_ms"] = TargetP99;
    State.counters["limit_ms"] = Limit;
    State.counters["lost"] = Outcomes.Lost;
    State.counters["unanswered"] = Outcomes.Unanswered;
    State.counters["negative"] = Outcomes.Negative;
    State.counters["samples"] =
        static_cast<double>(latency.size()) + Outcomes.Lost + Outcomes.Unanswered + Outcomes.Negative;
    // A lost or unanswered stop is the worst latency of all: no run with one
    // meets the target.
    if (latency.empty() || Outcomes.Lost > 0 || Outcomes.Unanswered > 0 || Percentile(latency, 0.99) > TargetP99)
        State.SetLabel("TARGET MISSED");
}

// Stops at random moments from EarliestUs to LatestUs after Run has begun;
// Run returns once the activity has ended, true when the stop ended it.
void MeasureStops(benchmark::State& State, TProjectList Scenario, uint64_t EarliestUs, uint64_t LatestUs,
                  const std::function<bool(TPtyStation&, TProjectList&)>& Run, double TargetP99, double Limit) {
    TOutcomes outcomes;
    for (auto _ : State) {
        TPtyStation station;
        if (!station.Ready) {
            State.SkipWithError("the console does not answer on the pseudo-terminal");
            break;
        }
        std::mt19937 random(7);
        for (int sample = 0; sample < Samples; ++sample) {
            station.NewPlayer(Scenario);
            station.StopAfter(std::uniform_int_distribution<uint64_t>(EarliestUs, LatestUs)(random));
            const bool ended = Run(station, Scenario);
            station.ServeUntil(Clock::now() + std::chrono::milliseconds(50));
            const std::optional<double> ms = station.LatencyMs();
            if (!station.StopHeard)
                ++outcomes.Lost;
            else if (!ended || !station.Stopped || !ms)
                ++outcomes.Unanswered;
            else if (*ms < 0)
                // The remote's stop is stamped when scheduled, the station's frames when pumped: under
                // load a late stop code of the station's lands in the gap before the remote's.
                ++outcomes.Negative;
            else
                outcomes.Latency.push_back(*ms);
        }
    }
    Report(State, outcomes, TargetP99, Limit);
}

// A show of a fire every 20 ms, stopped at a random moment from 150 to 350 ms:
// some ten show ticks and fires, every phase of the tick.
void DuringDenseShow(benchmark::State& State) {
    const auto play = [](TPtyStation& Station, TProjectList&) {
        Station.Player->Play(0);
        auto next = Clock::now();
        while (Station.Player->IsRunning()) {
            next += std::chrono::milliseconds(TCommonPlayer::TimerInterval);
            Station.ServeUntil(next);
            if (Clock::now() - next > std::chrono::milliseconds(TCommonPlayer::TimerInterval))
                next = Clock::now();  // a timer does not catch up missed ticks
            Station.Player->TimerTick();
        }
        return Station.Stopped;
    };
    // The write's 2 ms pause; a fire under way first.
    MeasureStops(State, CuesOfConsole1(100, 100, 20), 150000, 350000, play, 50, 2 + (2 + PacketMs));
}

// A 512-record write into console 1, stopped at a random moment after its
// first ping (200 ms) and into its records.
void DuringMemoryWrite(benchmark::State& State) {
    const auto write = [](TPtyStation& Station, TProjectList& Scenario) {
        Station.Controls->OnProgress = [&Station](int, int, int, int, bool& Abort) {
            while (Station.Main.Pump()) {}
            if (Station.Stopped) Abort = true;  // as the station's memory window ends it
        };
        return Station.Controls->WriteScenario(Scenario) == ResultAborted;
    };
    // As in a show, plus the record exchange under way: its pause, request,
    // the console's 3 ms and the reply.
    MeasureStops(State, CuesOfConsole1(512, 1000, 10), 300000, 900000, write, 200,
                 2 + (2 + PacketMs) + (2 + 2 * PacketMs + 3));
}

BENCHMARK(DuringDenseShow)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(DuringMemoryWrite)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();

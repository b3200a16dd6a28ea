// Firing accuracy on the real clock, as the station fires: the player on the
// station's own Qt timers and event loop, the port thread running with its
// hand-over into the main thread, the tty driver on the first pseudo-terminal
// of a kvlinesim started here (console 3 of its default installation).
//
// Measured for every fire packet: the start of its write (the driver's Write
// call, after the 2 ms pause of every send) against its cue's due time on the
// player's clock, which is based on the tick count at Play. Lateness below
// the pause is physically impossible; below 0 would be a cue fired early.
// Beside it, the dispatch: when the player hands the cue to its fire
// operation, so that a late timer and a slow send can be told apart.
//
//   LoneCues      1000 cues at every phase of the 25 ms tick
//   Bursts        100 bursts of 10 equal cues: the last of each burst
//   .../busy:6    the same with six cores kept busy by spinning threads
//
// Targets: lone cues p99 <= 8 ms, max <= 15 ms, none early; the last of a
// burst of k within k sends + 3 ms (a send: 2 ms pause + 7 bytes at 19200 baud).
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/LineSim.h"
#include "bench/Percentile.h"
#include "core/CommonFiles.h"
#include "core/kv_controls.h"
#include "core/kv_players.h"
#include "core/kv_ports.h"
#include "platform/AudioOutput.h"
#include "platform/Clock.h"
#include "tests/TtyDriverDecorator.h"
#include "ui/QtMainThread.h"
#include "ui/QtTimers.h"
#include "utils/Logs.h"

namespace {

using Steady = std::chrono::steady_clock;

constexpr double PauseMs = 2.0;
constexpr double SendMs = PauseMs + 7 * 0.52;  // one fire packet on the wire
constexpr int BurstSize = 10;

// The tty driver, noting when each fire packet's write begins.
class TStampingDriver final : public TTtyDriverDecorator {
public:
    int Write(kv::TConverterHandle Handle, const uint8_t* Buf, uint32_t Count, uint32_t& Written) override {
        if (Count == 7 && Buf[0] == 0x84) {
            std::lock_guard guard(mutex_);
            FireWrites.push_back(Steady::now());
        }
        return TTtyDriverDecorator::Write(Handle, Buf, Count, Written);
    }

    std::vector<Steady::time_point> FireWrites;

private:
    std::mutex mutex_;
};

// Threads that keep cores busy while the show runs.
class TBusyCores {
public:
    explicit TBusyCores(int Count) {
        for (int i = 0; i < Count; ++i)
            threads_.emplace_back([this] {
                while (!stop_.load(std::memory_order_relaxed)) spins_.fetch_add(1, std::memory_order_relaxed);
            });
    }
    ~TBusyCores() {
        stop_ = true;
        for (std::thread& thread : threads_) thread.join();
    }
    TBusyCores(const TBusyCores&) = delete;
    TBusyCores& operator=(const TBusyCores&) = delete;

private:
    std::atomic<bool> stop_{false};
    std::atomic<uint64_t> spins_{0};
    std::vector<std::thread> threads_;
};

using kvbench::Percentile;

struct TShow {
    std::vector<double> LatenessMs;  // per cue, in cue order: the write's start
    std::vector<double> DispatchMs;  // per cue: the call of the fire operation
    int Missing = 0;
};

// The station's player, noting when each show cue is handed to the fire.
class TStampingPlayer final : public TExtPlayer {
public:
    using TExtPlayer::TExtPlayer;
    TFireOutcome FireChannel(int32_t Console, int32_t Channel, TFireAction Action, TFireSource Source) override {
        if (Source == TFireSource::Scenario) Dispatched.push_back(Steady::now());
        return TExtPlayer::FireChannel(Console, Channel, Action, Source);
    }
    std::vector<Steady::time_point> Dispatched;
};

// Plays Scenario on the station's timers and event loop to its end.
TShow PlayOnTheStationsClock(benchmark::State& State, const TProjectList& Scenario) {
    kvbench::TLineSim sim;
    if (sim.FirstTerminal.empty()) {
        State.SkipWithError("kvlinesim did not start");
        return {};
    }
    ::setenv("KV_CONVERTERS", sim.FirstTerminal.c_str(), 1);
    int argc = 1;
    char name[] = "player_pty_bench";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    kv::TQtMainThread mainThread;
    kv::SetMainThread(&mainThread);
    kv::InstallQtTimers();
    kv::SetAudioOutputFactory(kv::MakeNullAudioOutput);
    LogDisabled = true;
    kv::SetDebugOutputSink([](const std::string&) {});

    TShow show;
    {
        TStampingDriver driver;
        TPortProto port(1, &driver);
        TControls controls(port);
        TProjectList scenario;
        for (int i = 0; i < Scenario.Count(); ++i) scenario.Add(Scenario.GetItem(i));
        TStampingPlayer player(port, controls);
        player.Scenario = &scenario;
        port.OnPacket = [&](const TPacket& Packet, int From) {
            controls.HandlePacket(Packet, From);
            player.HandlePacket(Packet);
        };
        port.Open();  // the converters and the port thread, as the station starts them
        if (!controls.AddDevice(3, 0)) {
            State.SkipWithError("console 3 does not answer on the terminal");
        } else {
            player.OnStateChange = [&] {
                if (!player.IsRunning()) app.quit();
            };
            QTimer::singleShot(0, [&] { player.Play(0); });
            app.exec();
            // The tick count at the base, on the steady clock.
            const auto nowMs = std::chrono::duration_cast<std::chrono::milliseconds>(Steady::now().time_since_epoch());
            const uint32_t since = static_cast<uint32_t>(nowMs.count()) - player.StartTick;
            const Steady::time_point base{nowMs - std::chrono::milliseconds(since)};
            auto late = [&](const std::vector<Steady::time_point>& At, std::vector<double>& Ms) {
                for (int i = 0; i < scenario.Count() && i < static_cast<int>(At.size()); ++i) {
                    const auto due = base + std::chrono::milliseconds(scenario.GetItem(i).Time);
                    Ms.push_back(std::chrono::duration<double, std::milli>(At[i] - due).count());
                }
            };
            late(driver.FireWrites, show.LatenessMs);
            late(player.Dispatched, show.DispatchMs);
            show.Missing = scenario.Count() - static_cast<int>(driver.FireWrites.size());
        }
        port.OnPacket = nullptr;
    }
    kv::SetDebugOutputSink(nullptr);
    kv::SetAudioOutputFactory(nullptr);
    kv::SetTimerFactory(nullptr);
    kv::SetMainThread(nullptr);
    return show;
}

TProjectItem CueAt(int32_t Time, int Channel) {
    TProjectItem cue;
    cue.Time = Time;
    cue.Console = 3;
    cue.Channel = Channel % 64;
    return cue;
}

void Verdict(benchmark::State& State, bool Met) {
    State.counters["target_met"] = Met ? 1 : 0;
    if (!Met) State.SetLabel("TARGET MISSED");
}

void LoneCues(benchmark::State& State) {
    TBusyCores busy(static_cast<int>(State.range(0)));
    TShow show;
    for (auto _ : State) {
        TProjectList scenario;
        for (int i = 0; i < 1000; ++i) scenario.Add(CueAt(500 + i * 37 + (i * 7) % 25, i));
        show = PlayOnTheStationsClock(State, scenario);
    }
    const double p99 = Percentile(show.LatenessMs, 0.99), worst = Percentile(show.LatenessMs, 1.0);
    const double least = Percentile(show.LatenessMs, 0.0);
    const int early = static_cast<int>(
        std::count_if(show.LatenessMs.begin(), show.LatenessMs.end(), [](double Ms) { return Ms < 0; }));
    State.counters["p50_ms"] = Percentile(show.LatenessMs, 0.50);
    State.counters["p99_ms"] = p99;
    State.counters["p99_target_ms"] = 8;
    State.counters["max_ms"] = worst;
    State.counters["max_target_ms"] = 15;
    State.counters["min_ms"] = least;
    State.counters["limit_ms"] = PauseMs;
    State.counters["early"] = early;
    State.counters["missing"] = show.Missing;
    State.counters["dispatch_p99_ms"] = Percentile(show.DispatchMs, 0.99);
    State.counters["dispatch_max_ms"] = Percentile(show.DispatchMs, 1.0);
    Verdict(State, p99 <= 8 && worst <= 15 && early == 0 && show.Missing == 0 && !show.LatenessMs.empty());
}

void Bursts(benchmark::State& State) {
    TBusyCores busy(static_cast<int>(State.range(0)));
    TShow show;
    for (auto _ : State) {
        TProjectList scenario;
        for (int i = 0; i < 100 * BurstSize; ++i)
            scenario.Add(CueAt(500 + (i / BurstSize) * 200 + (i / BurstSize * 7) % 25, i));
        show = PlayOnTheStationsClock(State, scenario);
    }
    std::vector<double> first, last, sends;
    for (size_t i = 0; i < show.LatenessMs.size(); ++i) {
        if (i % BurstSize == 0) first.push_back(show.LatenessMs[i]);
        if (i % BurstSize == BurstSize - 1) last.push_back(show.LatenessMs[i]);
        if (i % BurstSize != 0) sends.push_back(show.LatenessMs[i] - show.LatenessMs[i - 1]);
    }
    const double target = BurstSize * SendMs + 3;
    const double worstLast = Percentile(last, 1.0);
    const double least = Percentile(first, 0.0);
    State.counters["first_max_ms"] = Percentile(first, 1.0);
    State.counters["last_p50_ms"] = Percentile(last, 0.5);
    State.counters["last_max_ms"] = worstLast;
    State.counters["last_target_ms"] = target;
    State.counters["last_limit_ms"] = (BurstSize - 1) * SendMs + PauseMs;
    // One send as the station makes it (pause, write, echo), against the wire.
    State.counters["send_p50_ms"] = Percentile(sends, 0.5);
    State.counters["send_max_ms"] = Percentile(sends, 1.0);  // a late last with on-time firsts lies here
    State.counters["send_limit_ms"] = SendMs;
    State.counters["min_ms"] = least;
    State.counters["missing"] = show.Missing;
    Verdict(State, worstLast <= target && least >= 0 && show.Missing == 0 && !last.empty());
}

BENCHMARK(LoneCues)->ArgName("busy")->Arg(0)->Arg(6)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(Bursts)->ArgName("busy")->Arg(0)->Arg(6)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();

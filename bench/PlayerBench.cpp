// Firing accuracy of the show player in direct control: shows of 1000 cues
// played over the simulated line in virtual time (player_pty_bench measures
// the same on the real clock). For every fire packet the
// time its write begins on the line is set against the cue's due time.
//
// Counters (milliseconds): p50, p95, p99 and max lateness, the count of early
// fires, and for the 30-minute show the drift (mean lateness of the last 100
// cues minus that of the first 100). For bursts, the worst lateness of the
// last cue of a burst and the time of one send.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <numeric>

#include "bench/Percentile.h"
#include "tests/core/PlayerRig.h"

namespace {

struct TShowResult {
    std::vector<double> LatenessMs;  // per cue, in cue order
    int Early = 0;
    int Missing = 0;
};

using kvbench::Percentile;

double Mean(const std::vector<double>& Values, size_t From, size_t Count) {
    if (Values.size() < From + Count || Count == 0) return 0;
    return std::accumulate(Values.begin() + From, Values.begin() + From + Count, 0.0) / Count;
}

// Plays the rig's scenario to its end and matches the fire packets to the
// cues in order. A charge (channel 0 on the line) is no fire.
TShowResult PlayAndMeasure(TPlayerRig& Rig) {
    Rig.Player->Play(0);
    const uint32_t startTick = Rig.Player->StartTick;
    while (Rig.Player->IsRunning()) Rig.Timers.AdvanceBy(1000);

    std::vector<kv::TSimFrame> fires;
    for (kv::TSimFrame& frame : Rig.Sent(0x84))
        if (frame.Bytes[1] != 0 || frame.Bytes[2] != 0) fires.push_back(std::move(frame));
    TShowResult result;
    const int cues = Rig.Scenario.Count();
    result.Missing = std::max(0, cues - static_cast<int>(fires.size()));
    for (int i = 0; i < cues && i < static_cast<int>(fires.size()); ++i) {
        const TProjectItem& cue = Rig.Scenario.GetItem(i);
        const double dueUs = static_cast<double>(Rig.LineUsAt(startTick + cue.Time));
        const double lateMs = (static_cast<double>(fires[i].StartUs) - dueUs) / 1000.0;
        if (fires[i].Bytes[1] + 256 * fires[i].Bytes[2] != cue.Channel + 1) ++result.Missing;
        if (lateMs < 0) ++result.Early;
        result.LatenessMs.push_back(lateMs);
    }
    return result;
}

void Report(benchmark::State& State, const TShowResult& Result) {
    State.counters["p50_ms"] = Percentile(Result.LatenessMs, 0.50);
    State.counters["p95_ms"] = Percentile(Result.LatenessMs, 0.95);
    State.counters["p99_ms"] = Percentile(Result.LatenessMs, 0.99);
    State.counters["max_ms"] = Percentile(Result.LatenessMs, 1.0);
    State.counters["early"] = Result.Early;
    State.counters["missing"] = Result.Missing;
}

// 1000 lone cues over 30 minutes, at every phase of the 25 ms tick.
void SingleCues(benchmark::State& State) {
    TShowResult result;
    for (auto _ : State) {
        TPlayerRig rig;
        rig.AddConsole(1, kv::TSimConsoleKind::Ordinary, 0x268, 512);
        rig.AddConsole(2, kv::TSimConsoleKind::Ordinary, 0x268, 512);
        for (int i = 0; i < 1000; ++i) rig.Cue(1000 + i * 1800 + (i * 7) % 25, 1 + i % 2, i % 512);
        result = PlayAndMeasure(rig);
    }
    Report(State, result);
    State.counters["drift_ms"] = Mean(result.LatenessMs, 900, 100) - Mean(result.LatenessMs, 0, 100);
}

// 100 bursts of 10 cues at equal times.
void Bursts(benchmark::State& State) {
    TShowResult result;
    for (auto _ : State) {
        TPlayerRig rig;
        rig.AddConsole(1, kv::TSimConsoleKind::Ordinary, 0x268, 512);
        for (int i = 0; i < 1000; ++i) rig.Cue(1000 + (i / 10) * 2000 + (i / 10 * 7) % 25, 1, i % 512);
        result = PlayAndMeasure(rig);
    }
    Report(State, result);
    double lastOfBurst = 0, firstOfBurst = 0;
    for (size_t i = 0; i < result.LatenessMs.size(); ++i) {
        if (i % 10 == 9) lastOfBurst = std::max(lastOfBurst, result.LatenessMs[i]);
        if (i % 10 == 0) firstOfBurst = std::max(firstOfBurst, result.LatenessMs[i]);
    }
    State.counters["burst_first_max_ms"] = firstOfBurst;
    State.counters["burst_last_max_ms"] = lastOfBurst;
    // One send: the spread of a burst over its nine following cues.
    double spread = 0;
    for (size_t i = 9; i < result.LatenessMs.size(); i += 10) spread += result.LatenessMs[i] - result.LatenessMs[i - 9];
    State.counters["send_ms"] = spread / (result.LatenessMs.size() / 10) / 9;
}

// 1000 shots on a high-voltage console, each fire carrying the next charge.
void HighVoltageChain(benchmark::State& State) {
    TShowResult result;
    for (auto _ : State) {
        TPlayerRig rig;
        rig.AddConsole(7, kv::TSimConsoleKind::HighVoltage, 0x268, 512);
        auto& hv = rig.Device<THVControl>(7);
        for (int ch = 0; ch < 512; ++ch) hv.ChargeVoltage[ch] = 100 + ch % 300;
        for (int i = 0; i < 1000; ++i) rig.Cue(1000 + i * 700 + (i * 11) % 25, 7, i % 512);
        result = PlayAndMeasure(rig);
    }
    Report(State, result);
}

BENCHMARK(SingleCues)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(Bursts)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(HighVoltageChain)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();

// Writing and verifying a 512-cue scenario (two consoles of 256 channels, one
// cue per channel) and reading one console's black box over the simulated
// line. Every write ends with every record read back (the proof). The time
// that matters is the line's: the operations run in virtual time, and the
// counters give their length next to the figure they are built from
// (exchanges times their wire time, plus the fixed pauses) and, for the
// write, next to the wire's floor: 520.8 us a byte at 19200 baud 8N1 and the
// command set's own pauses, nothing else. ratio is the line time over that
// floor, against its target of 1.1 below 0x165; proof_ms is what the
// read-back took, beside its own floor. The
// benchmark's own time is what simulating the operation costs.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "core/CommonFiles.h"
#include "core/kv_controls.h"
#include "core/kv_ports.h"
#include "platform/Clock.h"
#include "sim/SimDevices.h"
#include "sim/SimLine.h"
#include "tests/VirtualRig.h"

namespace {

using kv::TSimConsole;
using kv::TSimConsoleKind;

constexpr int Consoles = 2;
constexpr int Channels = 256;
constexpr int Cues = Consoles * Channels;

// Wire time of one packet, and of an exchange: the port's 2 ms pause before
// each converter write, the request, the device's reply delay, the reply.
constexpr double WritePauseMs = 2;
constexpr double FrameMs = WritePauseMs + 7 * kv::SimByteUs / 1000.0;
constexpr double ExchangeMs = FrameMs + 7 * kv::SimByteUs / 1000.0 + kv::SimReplyDelayUs / 1000.0;
constexpr double PingMs = ExchangeMs + 200;         // the channel-count query before each console
constexpr double UnansweredWriteMs = FrameMs + 70;  // a record write without a reply, then its pause

// The wire's floor: the bytes at 19200 baud 8N1, and the pauses of the
// command set (70 ms after an unanswered record, 200 ms after the channel-count
// query of the ping), with no pause before a send and a device that answers
// at once.
constexpr double WireByteMs = 10.0 / 19.2;
constexpr double FloorFrameMs = 7 * WireByteMs;
constexpr double FloorExchangeMs = 2 * FloorFrameMs;
constexpr double FloorPingMs = FloorExchangeMs + 200;
double FloorRecordMs(int Version) { return Version >= FwFineCueTimes ? FloorExchangeMs : FloorFrameMs + 70; }
constexpr double TargetRatio = 1.1;

// The rig's virtual timers run the device list's search timer.
struct TInstallation : kv_test::TVirtualRig {
    int converter = Driver.AddConverter();
    std::vector<std::unique_ptr<TSimConsole>> sims;
    std::unique_ptr<TControls> controls;
    TProjectList scenario;

    TInstallation(int Version, int Count) {
        for (int n = 1; n <= Count; ++n)
            sims.push_back(std::make_unique<TSimConsole>(Line, Driver.Segment(converter), n, TSimConsoleKind::Ordinary,
                                                         Version, Channels));
        OpenPort(16);
        controls = std::make_unique<TControls>(*Port);
        for (int n = 1; n <= Count; ++n) controls->AddDevice(n, converter);
        for (int n = 1; n <= Count; ++n)
            for (int ch = 0; ch < Channels; ++ch) {
                TProjectItem cue;
                cue.Time = 1000 + 20 * ch;
                cue.Console = n;
                cue.Channel = ch;
                scenario.Add(cue);
            }
    }

    template <typename Operation>
    uint32_t Timed(benchmark::State& State, Operation Run) {
        const uint32_t start = Clock.TickCount();
        if (const int result = Run(); result != 0) State.SkipWithError("the operation failed");
        return Clock.TickCount() - start;
    }
};

void Report(benchmark::State& State, uint32_t LineMs, double ExpectedMs, int Exchanges) {
    State.counters["line_ms"] = LineMs;
    State.counters["expected_ms"] = ExpectedMs;
    State.counters["exchanges"] = Exchanges;
}

// One record per cue, echoed from 0x165, below that unanswered with a pause;
// then every record read back once. Every channel holds a cue, so there is
// no filler.
double RecordMs(int Version) { return Version >= FwFineCueTimes ? ExchangeMs : UnansweredWriteMs; }

// The line time of the read-backs, from the progress calls: each console's
// records are read back between its last cue's progress call and the next
// console's first (which comes after one more record write), or the final call.
class TProofClock {
public:
    explicit TProofClock(kv::TVirtualClock& Clock) : clock_(Clock) {}
    void Progress(int Number) {
        const uint32_t now = clock_.TickCount();
        if (Number == lastNumber_) {
            cueGaps_ += now - last_;
            ++cues_;
        } else if (lastNumber_ != 0) {
            gaps_ += now - last_;
            ++consoleChanges_;
        }
        lastNumber_ = Number;
        last_ = now;
    }
    double ProofMs() const {
        const double cueMs = cues_ ? static_cast<double>(cueGaps_) / cues_ : 0;
        return static_cast<double>(gaps_) - (consoleChanges_ - 1) * cueMs;
    }

private:
    kv::TVirtualClock& clock_;
    int lastNumber_ = 0;
    uint32_t last_ = 0;
    uint64_t cueGaps_ = 0, gaps_ = 0;
    int cues_ = 0, consoleChanges_ = 0;
};

void WriteScenario(benchmark::State& State) {
    const int version = static_cast<int>(State.range(0));
    TInstallation installation(version, Consoles);
    uint32_t lineMs = 0;
    double proofMs = 0;
    for (auto _ : State) {
        TProofClock proof(installation.Clock);
        installation.controls->OnProgress = [&](int, int, int Number, int, bool&) { proof.Progress(Number); };
        lineMs = installation.Timed(State, [&] { return installation.controls->WriteScenario(installation.scenario); });
        proofMs = proof.ProofMs();
    }
    Report(State, lineMs, Consoles * PingMs + Cues * (RecordMs(version) + ExchangeMs), Consoles + 2 * Cues);
    const double floorMs = Consoles * FloorPingMs + Cues * (FloorRecordMs(version) + FloorExchangeMs);
    State.counters["floor_ms"] = floorMs;
    State.counters["ratio"] = lineMs / floorMs;
    // Below 0x165 the pauses after each record set the pace, and the target
    // holds; from 0x165 every record is an exchange whose floor is its bytes
    // alone, and the figure to watch is what the proof adds.
    if (version < FwFineCueTimes) {
        State.counters["target_ratio"] = TargetRatio;
        State.counters["over_target"] = lineMs / floorMs > TargetRatio ? 1 : 0;
    }
    State.counters["proof_ms"] = proofMs;
    State.counters["proof_floor_ms"] = Cues * FloorExchangeMs;
}

void VerifyScenario(benchmark::State& State) {
    const int version = static_cast<int>(State.range(0));
    TInstallation installation(version, Consoles);
    if (installation.controls->WriteScenario(installation.scenario) != 0) State.SkipWithError("the write failed");
    uint32_t lineMs = 0;
    for (auto _ : State)
        lineMs =
            installation.Timed(State, [&] { return installation.controls->VerifyScenario(installation.scenario); });
    Report(State, lineMs, Consoles * PingMs + Cues * ExchangeMs, Consoles + Cues);
}

void ReadBlackBox(benchmark::State& State) {
    TInstallation installation(0x46B, 1);
    std::vector<uint8_t> buffer;
    int32_t size = 0;
    uint32_t lineMs = 0;
    for (auto _ : State)
        lineMs = installation.Timed(State, [&] { return installation.controls->ReadBlackBox(buffer, size); });
    // The write-address query, then one exchange per page.
    const int exchanges = 1 + 7936;
    Report(State, lineMs, exchanges * ExchangeMs, exchanges);
}

BENCHMARK(WriteScenario)->Arg(0x140)->Arg(0x150)->Arg(0x165)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(VerifyScenario)->Arg(0x140)->Arg(0x150)->Arg(0x165)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(ReadBlackBox)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();

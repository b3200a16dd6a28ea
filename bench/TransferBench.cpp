// Writing and verifying a 512-cue scenario (two consoles of 256 channels, one
// cue per channel) and reading one console's black box over the simulated
// line. A write below firmware 0x165 includes reading every record back. The time that matters is the line's: the operations run in virtual
// time, and the counters give their length next to the figure they are built
// from (exchanges times their wire time, plus the fixed pauses). The
// benchmark's own time is what simulating the operation costs.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "core/CommonFiles.h"
#include "core/kv_controls.h"
#include "core/kv_ports.h"
#include "platform/Clock.h"
#include "platform/MainThread.h"
#include "platform/Timer.h"
#include "sim/SimConverterDriver.h"
#include "sim/SimDevices.h"
#include "sim/SimLine.h"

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
constexpr double PingMs = ExchangeMs + 200;       // the channel-count query before each console
constexpr double UnansweredWriteMs = FrameMs + 70;  // a record write without a reply, then its pause

struct TInstallation {
    kv::TVirtualClock clock{100000};
    kv::TScopedClock scopedClock{clock};
    kv::TSimLine line{clock};
    kv::TSimConverterDriver driver{line};
    kv::TVirtualTimers timers{clock};  // the device list's search timer
    kv::TPumpedMainThread mainThread;
    int converter = driver.AddConverter();
    std::vector<std::unique_ptr<TSimConsole>> sims;
    std::unique_ptr<TPortProto> port;
    std::unique_ptr<TControls> controls;
    TProjectList scenario;

    TInstallation(int Version, int Count) {
        for (int n = 1; n <= Count; ++n)
            sims.push_back(std::make_unique<TSimConsole>(line, driver.Segment(converter), n, TSimConsoleKind::Ordinary,
                                                         Version, Channels));
        port = std::make_unique<TPortProto>(16, &driver, &mainThread);
        port->Reconnect();
        PortProto = port.get();
        controls = std::make_unique<TControls>();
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
    ~TInstallation() {
        controls.reset();
        PortProto = nullptr;
    }

    template <typename Operation>
    uint32_t Timed(benchmark::State& State, Operation Run) {
        const uint32_t start = clock.TickCount();
        if (const int result = Run(); result != 0) State.SkipWithError("the operation failed");
        return clock.TickCount() - start;
    }
};

void Report(benchmark::State& State, uint32_t LineMs, double ExpectedMs, int Exchanges) {
    State.counters["line_ms"] = LineMs;
    State.counters["expected_ms"] = ExpectedMs;
    State.counters["exchanges"] = Exchanges;
}

// One record per cue, echoed from 0x165; below that unanswered with a pause,
// and then every record read back once, which is the verify without its pings.
// Every channel holds a cue, so there is no filler.
bool ReadBack(int Version) { return Version < FwFineCueTimes; }
double RecordMs(int Version) { return Version >= FwFineCueTimes ? ExchangeMs : UnansweredWriteMs + ExchangeMs; }

void WriteScenario(benchmark::State& State) {
    const int version = static_cast<int>(State.range(0));
    TInstallation installation(version, Consoles);
    uint32_t lineMs = 0;
    for (auto _ : State)
        lineMs = installation.Timed(State, [&] { return installation.controls->WriteScenario(installation.scenario); });
    Report(State, lineMs, Consoles * PingMs + Cues * RecordMs(version), Consoles + Cues * (ReadBack(version) ? 2 : 1));
}

void VerifyScenario(benchmark::State& State) {
    const int version = static_cast<int>(State.range(0));
    TInstallation installation(version, Consoles);
    if (installation.controls->WriteScenario(installation.scenario) != 0) State.SkipWithError("the write failed");
    uint32_t lineMs = 0;
    for (auto _ : State)
        lineMs = installation.Timed(State, [&] { return installation.controls->VerifyScenario(installation.scenario); });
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

// One search pass over a simulated installation with 70 ms reply windows, on
// 2 converters and on 16 (the devices on the first two, the rest silent).
// The time that matters is the line's: the pass runs in virtual time, and the
// counters give its length next to the time expected for it. The
// benchmark's own time is what simulating the pass costs.
//
// A silent bus number costs at least the 2 ms pause, the probe and its echo
// (3.64 ms; every converter sends it at once, on a segment of its own) and the
// 70 ms window: that is its limit. The window may run on by one converter read
// under way (20 ms): with it, the reference of a silent number; a found device
// adds its fixed pauses. Whatever the converter count, a silent number has the
// target of at most 90 ms: the converters are listened to together and send
// together. Read one after the other, each read of the window would take 20 ms
// per converter; sent one after the other, each probe 3.64 ms more: 16
// converters would miss it (marked in the label).
#include <benchmark/benchmark.h>

#include <memory>

#include "core/kv_controls.h"
#include "core/kv_ports.h"
#include "sim/SimDevices.h"
#include "sim/SimLine.h"
#include "tests/VirtualRig.h"

namespace {

using kv::TSimConsole;
using kv::TSimConsoleKind;

constexpr int BusDevices = 5;          // three consoles, a radio module, the remote control
constexpr int ProbedNumbers = 255;     // 0 to 254; 255 is the station step
constexpr double PauseMs = 2;          // before every write
constexpr double PacketMs = 7 * 0.52;  // a probe and its echo, on every converter at once
constexpr double WindowMs = 70;
constexpr double ReadMs = 20;  // one converter read under way at the window's end
constexpr double SilentTargetMs = 90;
constexpr int NewDevicePauses = 400;    // ms: after adding, and after each refresh step
constexpr int KnownDevicePauses = 300;  // ms: the refresh steps only
constexpr int StationPauses = 15;       // ms: a station's refresh

struct TInstallation : kv_test::TVirtualRig {
    int converter0 = Driver.AddConverter();
    int converter1 = Driver.AddConverter();
    const int converterCount;
    struct TDevices {
        TDevices(kv::TSimLine& line, int segment0, int segment1)
            : ordinary(line, segment0, 10, TSimConsoleKind::Ordinary, 0x36B, 64),
              hv(line, segment1, 20, TSimConsoleKind::HighVoltage, 0x268, 4),
              motor(line, segment1, 30, TSimConsoleKind::Motor, 0x165, 4),
              radio(line, segment0, 245, 0x120),
              remote(line, segment1, 0x146),
              station(line, segment0, 99, 1, 11) {}  // answers before the probe of 0
        TSimConsole ordinary, hv, motor;
        kv::TSimRadioModule radio;
        kv::TSimRemoteControl remote;
        kv::TSimStation station;
    };
    std::unique_ptr<TDevices> devices;
    std::unique_ptr<TControls> controls;
    int ticks = 0;

    TInstallation(bool withDevices, int converters) : converterCount(converters) {
        for (int i = 2; i < converters; ++i) Driver.AddConverter();
        if (withDevices)
            devices = std::make_unique<TDevices>(Line, Driver.Segment(converter0), Driver.Segment(converter1));
        OpenPort(16);
        OwnStationId = 0x21;
        controls = std::make_unique<TControls>(*Port);
        controls->OnSearchProgress = [this](int, int) { ++ticks; };
        Port->OnPacket = [this](const TPacket& Packet, int From) { controls->HandlePacket(Packet, From); };
        controls->SetSearchMode(SearchTakeAnnouncements | SearchRunning);
    }

    // Runs the search until one more pass of 256 ticks is done; its virtual ms.
    uint32_t Pass() {
        const uint32_t start = Clock.TickCount();
        const int until = ticks + 256;
        while (ticks < until) {
            Timers.AdvanceBy(1);
            Port->PollConverters();
            while (Port->ParseBuffer() > 0) Port->DispatchPackets();
        }
        return Clock.TickCount() - start;
    }
};

constexpr double SilentLimitMs = PauseMs + PacketMs + WindowMs;
constexpr double SilentNumberMs = SilentLimitMs + ReadMs;

void Report(benchmark::State& state, double passMs, int busDevices, int devicePauses, int stationPauses) {
    const double figure = (ProbedNumbers - busDevices) * SilentNumberMs + busDevices * devicePauses + stationPauses;
    state.counters["pass_virtual_ms"] = passMs;
    state.counters["expected_ms"] = figure;
    state.counters["ratio"] = passMs / figure;
    if (passMs > figure * 1.05) state.SetLabel("ABOVE THE EXPECTED TIME");
}

// The first pass after a start: every device is new.
void BM_FirstSearchPass(benchmark::State& state) {
    double passMs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto installation = std::make_unique<TInstallation>(true, static_cast<int>(state.range(0)));
        state.ResumeTiming();
        passMs = installation->Pass();
        state.PauseTiming();
        installation.reset();
        state.ResumeTiming();
    }
    Report(state, passMs, BusDevices, NewDevicePauses, StationPauses);
}

// A later pass: every device is known and only refreshed.
void BM_LaterSearchPass(benchmark::State& state) {
    double passMs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto installation = std::make_unique<TInstallation>(true, static_cast<int>(state.range(0)));
        installation->Pass();
        state.ResumeTiming();
        passMs = installation->Pass();
        state.PauseTiming();
        installation.reset();
        state.ResumeTiming();
    }
    Report(state, passMs, BusDevices, KnownDevicePauses, StationPauses);
}

// A line where nothing answers: what one silent number costs.
void BM_SilentLinePass(benchmark::State& state) {
    double passMs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto installation = std::make_unique<TInstallation>(false, static_cast<int>(state.range(0)));
        state.ResumeTiming();
        passMs = installation->Pass();
        state.PauseTiming();
        installation.reset();
        state.ResumeTiming();
    }
    Report(state, passMs, 0, 0, 0);
    const double perNumber = passMs / ProbedNumbers;
    state.counters["per_silent_number_ms"] = perNumber;
    state.counters["limit_ms"] = SilentLimitMs;
    state.counters["reference_ms"] = SilentNumberMs;
    state.counters["target_ms"] = SilentTargetMs;
    if (perNumber > SilentTargetMs)
        state.SetLabel("TARGET MISSED: the converters are read or sent to one after the other");
}

BENCHMARK(BM_FirstSearchPass)->ArgName("converters")->Arg(2)->Arg(16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LaterSearchPass)->ArgName("converters")->Arg(2)->Arg(16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SilentLinePass)->ArgName("converters")->Arg(2)->Arg(16)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

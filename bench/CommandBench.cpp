// Every command of the command set over the simulated line with the device
// models, in virtual time: the line time each one takes against its fixed
// pauses plus wire time, and the processor time it costs (the benchmark's own
// figure). Wire time at 19200 baud: 0.52 ms a byte, 3.64 ms a packet; every
// write pauses 2 ms first and hears its own echo; the models answer 3 ms after
// the request. A broadcast (converter -1) pauses once and then writes on both
// converters at once, each on its own segment. A reply window that stays silent ends with the first
// 20 ms converter read that finishes past its 70 ms: at 80 ms.
//
// The line time can only come out below the expectation when the simulated
// line runs faster than the wire, and above it when a command waits longer
// than it must: either is labelled.
#include <benchmark/benchmark.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/kv_ports.h"
#include "sim/SimDevices.h"
#include "tests/VirtualRig.h"

namespace {

constexpr double PacketMs = 7 * 0.52;
constexpr double SendMs = 2 + PacketMs;               // pause, request and its echo
constexpr double ExchangeMs = SendMs + 3 + PacketMs;  // ... the device's delay and its reply
constexpr double BroadcastMs = SendMs;                // both converters' packets and echoes at once
constexpr double SilentWindowMs = 80;                 // 70 ms in reads of 20 ms

struct TRig : kv_test::TVirtualRig {
    std::vector<std::unique_ptr<kv::TSimDevice>> Devices;
    kv::TSimConsole* Fine = nullptr;
    kv::TSimConsole* Tagged = nullptr;
    kv::TSimRemoteControl* Remote = nullptr;

    TRig() : TVirtualRig(1000) {
        Driver.AddConverter();
        const int S = Driver.Segment(0);
        auto Add = [&](kv::TSimConsoleKind Kind, int Number, int Version) {
            auto C = std::make_unique<kv::TSimConsole>(Line, S, Number, Kind, Version, 64);
            auto* P = C.get();
            Devices.push_back(std::move(C));
            return P;
        };
        Fine = Add(kv::TSimConsoleKind::Ordinary, 1, 0x46B);
        Tagged = Add(kv::TSimConsoleKind::Ordinary, 2, 0x165);
        Tagged->LinkTag = 42;
        Add(kv::TSimConsoleKind::HighVoltage, 3, 0x36B);
        Add(kv::TSimConsoleKind::Motor, 4, 0x165);
        Add(kv::TSimConsoleKind::Ordinary, 5, 0x167);
        // The remote control on its own converter: in write mode it takes
        // every cue record, the consoles' too.
        Driver.AddConverter();
        auto Remote = std::make_unique<kv::TSimRemoteControl>(Line, Driver.Segment(1), 0x146);
        this->Remote = Remote.get();
        Devices.push_back(std::move(Remote));
        Devices.push_back(std::make_unique<kv::TSimStation>(Line, S, 0x44, 1, 5));
        Port = std::make_unique<TPortProto>(2, &Driver, &MainThread);
        std::lock_guard Io(Port->IOLock);
        Port->CommPort->Open();
    }
};

// Runs Command each iteration and reports the mean line time it took
// (lineMs) beside the time of its pauses and wire (expectMs).
void Measure(benchmark::State& State, double ExpectMs, double Tolerance, const std::function<int(TRig&)>& Command) {
    TRig Rig;
    uint64_t LineUs = 0;
    int Failures = 0;
    for (auto _ : State) {
        Rig.Fine->Records.clear();
        Rig.Remote->WriteMode = true;
        const uint64_t Start = Rig.Line.Now();
        Failures += Command(Rig) != 0;
        LineUs += Rig.Line.Now() - Start;
    }
    const double LineMs = static_cast<double>(LineUs) / 1000.0 / static_cast<double>(State.iterations());
    State.counters["lineMs"] = LineMs;
    State.counters["expectMs"] = ExpectMs;
    State.counters["failures"] = Failures;
    if (LineMs < ExpectMs - Tolerance)
        State.SetLabel("FASTER THAN THE WIRE");
    else if (LineMs > ExpectMs + Tolerance)
        State.SetLabel("SLOWER THAN EXPECTED");
}

struct TCase {
    const char* Name;
    double ExpectMs;
    std::function<int(TRig&)> Command;
    double ToleranceMs = 0.01;  // rounding of the mean; more where a model waits at random
};

int Dummy;
double Real;
uint8_t Byte;

const std::vector<TCase> Cases = {
    {"ReadVersion", ExchangeMs, [](TRig& R) { return R.Port->ReadVersion(1, Dummy, 0, -1); }},
    {"ReadClock", ExchangeMs, [](TRig& R) { return R.Port->ReadClock(1, Dummy, Byte, 0, -1); }},
    {"ReadChannelCount", ExchangeMs + 200, [](TRig& R) { return R.Port->ReadChannelCount(1, Dummy, 0, -1); }},
    {"Ping", ExchangeMs + 200, [](TRig& R) { return R.Port->Ping(1, 0); }},
    {"Identify", ExchangeMs + 50 + 200,
     [](TRig& R) {
         int Tag;
         return R.Port->Identify(2, Dummy, 0, Tag);
     }},
    {"ReadVoltages", ExchangeMs,
     [](TRig& R) {
         double S;
         return R.Port->ReadVoltages(1, Real, S, Byte, 0, -1);
     }},
    {"ReadVoltagesHV", ExchangeMs,
     [](TRig& R) {
         double S;
         return R.Port->ReadVoltagesHV(3, Real, S, Byte, 0, -1);
     }},
    {"ReadTemperature", ExchangeMs, [](TRig& R) { return R.Port->ReadTemperature(1, Real, 0, -1); }},
    {"MeasureChannel", ExchangeMs, [](TRig& R) { return R.Port->MeasureChannel(1, 3, Real, 0, -1); }},
    {"FireChannel", SendMs, [](TRig& R) { return R.Port->FireChannel(1, 3, 0, -1); }},
    {"FireChannel/linktag", 3 * SendMs, [](TRig& R) { return R.Port->FireChannel(2, 3, 0, 42); }},
    {"FireWithCharge", SendMs, [](TRig& R) { return R.Port->FireWithCharge(3, 3, 300, 0, -1); }},
    {"Charge", ExchangeMs, [](TRig& R) { return R.Port->Charge(3, 450, 0, -1); }},
    {"SetMode", SendMs + 20, [](TRig& R) { return R.Port->SetMode(1, 1, 0, 0, -1); }},
    {"StopHV", ExchangeMs, [](TRig& R) { return R.Port->StopHV(3, 0, -1); }},
    {"ChangeNumber", 50 + SendMs + 100 + 2 * ExchangeMs + 200,
     [](TRig& R) { return R.Port->ChangeNumber(5, 5, 0, -1); }},
    {"WriteEnergy", ExchangeMs, [](TRig& R) { return R.Port->WriteEnergy(3, 100, 0, -1); }},
    {"ReadEnergy", ExchangeMs, [](TRig& R) { return R.Port->ReadEnergy(3, Dummy, 0, -1); }},
    {"MotorRotateLeft", ExchangeMs, [](TRig& R) { return R.Port->MotorRotateLeft(4, 100, 20, 0, -1); }},
    {"MotorCenter", ExchangeMs, [](TRig& R) { return R.Port->MotorCenter(4, 100, 0, -1); }},
    {"SendRunTimeCode", BroadcastMs, [](TRig& R) { return R.Port->SendRunTimeCode(123456); }},
    {"SendStarted", BroadcastMs, [](TRig& R) { return R.Port->SendStarted(0); }},
    // The station answers after a random pause of 0 to 149 ms (74.5 on average).
    {"QueryStation", ExchangeMs - 3 + 74.5,
     [](TRig& R) {
         int Id = 0x44, V;
         return R.Port->QueryStation(Id, V, 0);
     },
     5},
    {"WriteChannelTime", SendMs + 70, [](TRig& R) { return R.Port->WriteChannelTime(1, 3, 1000, 0, -1); }},
    {"WriteCue", SendMs + 70, [](TRig& R) { return R.Port->WriteCue(1, 3, 1000, 0, -1); }},
    {"WriteCueFine", ExchangeMs, [](TRig& R) { return R.Port->WriteCueFine(1, 3, 1000, 0, -1); }},
    {"WriteMotorCue", 3 * ExchangeMs, [](TRig& R) { return R.Port->WriteMotorCue(4, 1000, 53, 20, 100, 0, -1); }},
    {"ReadChannelTime", ExchangeMs, [](TRig& R) { return R.Port->ReadChannelTime(1, 3, Dummy, 0, -1); }},
    {"ReadCueFine", ExchangeMs,
     [](TRig& R) {
         int C;
         return R.Port->ReadCueFine(1, 0, C, Dummy, 0, -1);
     }},
    {"ReadMotorCue", 3 * ExchangeMs,
     [](TRig& R) {
         int K, P1, P2;
         return R.Port->ReadMotorCue(4, 0, Dummy, K, P1, P2, 0, -1);
     }},
    {"WriteRemoteCue", ExchangeMs + 100, [](TRig& R) { return R.Port->WriteRemoteCue(9, 3, 1000, 1, -1); }},
    {"ReadRemoteCue", ExchangeMs,
     [](TRig& R) {
         int I = 0, C;
         return R.Port->ReadRemoteCue(I, C, Dummy, 1, -1);
     }},
    // The erase time is the model's: 1.5 s and 0.6 s.
    {"ClearMemory", SendMs + 1500 + PacketMs, [](TRig& R) { return R.Port->ClearMemory(1, 0, -1); }},
    {"ClearMemoryFast", SendMs + 600 + PacketMs, [](TRig& R) { return R.Port->ClearMemoryFast(1, 0, -1); }},
    {"ReadBlackBoxAddress", ExchangeMs, [](TRig& R) { return R.Port->ReadBlackBoxAddress(1, Dummy, 0, -1); }},
    {"ReadBlackBoxQuad", ExchangeMs,
     [](TRig& R) {
         uint8_t A, B, C, D;
         return R.Port->ReadBlackBoxQuad(1, 7935, A, B, C, D, 0, -1);
     }},
    {"ReadVersion/silent", SendMs + SilentWindowMs, [](TRig& R) { return R.Port->ReadVersion(99, Dummy, 0, -1); }},
    {"ReadVersion/silent/linktag", 2 * SendMs + 3 * SilentWindowMs,
     [](TRig& R) { return R.Port->ReadVersion(99, Dummy, 0, 1); }},
};

}  // namespace

int main(int argc, char** argv) {
    for (const auto& C : Cases)
        benchmark::RegisterBenchmark(C.Name,
                                     [&C](benchmark::State& S) { Measure(S, C.ExpectMs, C.ToleranceMs, C.Command); });
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

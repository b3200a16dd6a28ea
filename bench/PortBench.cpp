// The transport's costs: the packet cutter against the line's 1920 bytes/s,
// allocations on the receive path, a prompt Transact over the simulated line
// and over a pseudo-terminal, a silent reply window on 16 pseudo-terminals,
// and the idle port thread with 16 converters.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <thread>

#include "bench/AllocationCounter.h"
#include "bench/Percentile.h"
#include "bench/PtyConverters.h"
#include "core/kv_ports.h"
#include "platform/Clock.h"
#include "platform/TtyConverterDriver.h"
#include "sim/ScriptedEndpoint.h"
#include "sim/SimConverterDriver.h"
#include "sim/SimLine.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using kvbench::TPtyConverters;

constexpr double LineBytesPerSecond = 1920.0;

// Median, 99th percentile and worst of the excess over the ideal time.
void ReportExcess(benchmark::State& state, std::vector<double> Excess) {
    if (Excess.empty()) return;
    std::sort(Excess.begin(), Excess.end());
    state.counters["overMsP50"] = Excess[Excess.size() / 2];
    state.counters["overMsP99"] = Excess[Excess.size() * 99 / 100];
    state.counters["overMsMax"] = Excess.back();
}

TPacket Pkt(std::initializer_list<uint8_t> Bytes) { return kv::SimPacket(Bytes); }
std::vector<uint8_t> Frame(const TPacket& p) { return kv::SimFrame(p); }

const TPacket Request = Pkt({0x80, 0x00, 0x01, 0x02, 0x03, 0x01});
const TPacket Answer = Pkt({0x81, 0x10, 0x20, 0x30, 0x40, 0x01});

std::vector<uint8_t> RandomBytes(size_t n) {
    std::mt19937 random(42);
    std::vector<uint8_t> bytes(n);
    for (auto& b : bytes) b = static_cast<uint8_t>(random());
    return bytes;
}

std::vector<uint8_t> DenseBytes(size_t n) {
    std::vector<uint8_t> bytes;
    for (uint32_t i = 0; bytes.size() < n; ++i) {
        const auto f = Frame(Pkt({0x41, uint8_t(i), uint8_t(i >> 8), 3, 4, uint8_t(i % 250 + 1)}));
        bytes.insert(bytes.end(), f.begin(), f.end());
    }
    bytes.resize(n);
    return bytes;
}

// Feeds Input to the cutter in reads of Chunk bytes, as the port thread does.
void RunCutter(benchmark::State& state, const std::vector<uint8_t>& Input) {
    const int chunk = static_cast<int>(state.range(0));
    static uint8_t buf[TPort::RxBufferSize];
    static TPacket queue[TPort::QueueSize];
    static int32_t queuePorts[TPort::QueueSize];
    long packets = 0;
    const long before = kvbench::Allocations.load();
    for (auto _ : state) {
        int count = 0;
        for (size_t at = 0; at < Input.size(); at += static_cast<size_t>(chunk)) {
            const int n = static_cast<int>(std::min<size_t>(static_cast<size_t>(chunk), Input.size() - at));
            std::memcpy(buf + count, Input.data() + at, static_cast<size_t>(n));
            count += n;
            int cut;
            do {
                cut = CutPackets(buf, count, 0, queue, queuePorts, TPort::QueueSize);
                packets += cut;
            } while (cut == TPort::QueueSize);
        }
        benchmark::DoNotOptimize(queue);
    }
    const long allocs = kvbench::Allocations.load() - before;
    const double bytes = double(state.iterations()) * double(Input.size());
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    state.counters["xLine"] = benchmark::Counter(bytes / LineBytesPerSecond, benchmark::Counter::kIsRate);
    state.counters["packets"] = double(packets) / double(state.iterations());
    state.counters["allocs"] = double(allocs);
}

void BM_CutRandom(benchmark::State& state) { RunCutter(state, RandomBytes(65536)); }
void BM_CutDense(benchmark::State& state) { RunCutter(state, DenseBytes(65536)); }
BENCHMARK(BM_CutRandom)->Arg(7)->Arg(64)->Arg(4096);
BENCHMARK(BM_CutDense)->Arg(7)->Arg(64)->Arg(4096);

// A prompt Transact over the real-time simulated line: the device answers the
// moment the request has ended. Ideal: 2 ms + 7-byte echo + 7-byte reply.
void BM_TransactSimLine(benchmark::State& state) {
    kv::TSimLine line;
    kv::TSimConverterDriver driver(line);
    driver.AddConverter();
    kv::TScriptedEndpoint device(line, driver.Segment(0));
    TPortProto port(1, &driver);
    {
        std::lock_guard io(port.IOLock);
        port.CommPort->Open();
    }
    const double ideal = 2.0 + 2 * 7 * kv::SimByteUs / 1000.0;
    std::vector<double> excess;
    for (auto _ : state) {
        device.Answer(kv::TScriptedAnswer::Reply(Answer, 0));
        TPacket reply;
        const auto start = steady_clock::now();
        if (port.Transact(Request, 0x81, reply, 0, -1) != PortOk) state.SkipWithError("no reply");
        const double ms = duration<double, std::milli>(steady_clock::now() - start).count();
        excess.push_back(ms - ideal);
    }
    state.counters["idealMs"] = ideal;
    ReportExcess(state, excess);
}
BENCHMARK(BM_TransactSimLine)->Unit(benchmark::kMillisecond)->Iterations(200);

// Over a pty there is no wire time: the ideal is the 2 ms pause.
void BM_TransactPty(benchmark::State& state) {
    TPtyConverters converters(1, true, Answer);
    kv::TTtyConverterDriver driver;
    kv::TPumpedMainThread main;
    TPortProto port(1, &driver, &main);
    if (!port.Open()) {
        state.SkipWithError("no pty");
        return;
    }
    std::vector<double> excess;
    for (auto _ : state) {
        TPacket reply;
        const auto start = steady_clock::now();
        if (port.Transact(Request, 0x81, reply, 0, -1) != PortOk) state.SkipWithError("no reply");
        const double ms = duration<double, std::milli>(steady_clock::now() - start).count();
        excess.push_back(ms - 2.0);
    }
    ReportExcess(state, excess);
}
BENCHMARK(BM_TransactPty)->Unit(benchmark::kMillisecond)->Iterations(200);

// A silent bus number asked on 16 converters over pseudo-terminals, on the
// real clock: the reply window, from the request's end to the -3. Its limit
// is the 70 ms window and the read under way at its end (20 ms), whatever the
// converter count; read one after the other, 16 converters take 16 x 20 ms.
void BM_SilentWindowPty16(benchmark::State& state) {
    constexpr double TargetMs = 70 + 20;
    TPtyConverters converters(16, true);  // echo only: every window is silent
    kv::TTtyConverterDriver driver;
    TPortProto port(16, &driver);
    {
        std::lock_guard io(port.IOLock);
        port.CommPort->Open();
    }
    if (port.ConverterCount() != 16) {
        state.SkipWithError("16 ptys did not open");
        return;
    }
    steady_clock::time_point windowStart;
    port.OnSend = [&](const TPacket&) { windowStart = steady_clock::now(); };
    std::vector<double> windows;
    for (auto _ : state) {
        TPacket reply;
        int from = -1;
        if (port.TransactAny(Request, 0x81, reply, from) != PortNoReply) state.SkipWithError("an answer or no echo");
        windows.push_back(duration<double, std::milli>(steady_clock::now() - windowStart).count());
    }
    const double p50 = kvbench::Percentile(windows, 0.5);
    state.counters["windowMsP50"] = p50;
    state.counters["windowMsMax"] = kvbench::Percentile(windows, 1);
    state.counters["targetMs"] = TargetMs;
    if (p50 > TargetMs) state.SetLabel("TARGET MISSED: the converters are read one after the other");
}
BENCHMARK(BM_SilentWindowPty16)->Unit(benchmark::kMillisecond)->Iterations(20);

double ProcessCpuSeconds() {
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// The port thread polling 16 silent converters; the process does nothing else.
void BM_IdlePortThread16(benchmark::State& state) {
    TPtyConverters converters(16, false);
    kv::TTtyConverterDriver driver;
    kv::TPumpedMainThread main;
    TPortProto port(16, &driver, &main);
    if (!port.Open() || port.ConverterCount() != 16) {
        state.SkipWithError("16 ptys did not open");
        return;
    }
    double percent = 0;
    for (auto _ : state) {
        const double cpu0 = ProcessCpuSeconds();
        const auto wall0 = steady_clock::now();
        std::this_thread::sleep_for(seconds(5));
        const double cpu = ProcessCpuSeconds() - cpu0;
        const double wall = duration<double>(steady_clock::now() - wall0).count();
        percent = 100.0 * cpu / wall;
    }
    state.counters["cpuPercent"] = percent;
}
BENCHMARK(BM_IdlePortThread16)->Unit(benchmark::kMillisecond)->Iterations(1);

// One idle pass's poll over 16 converters, without the wait: its CPU time at a
// reference rate of 320 passes a second (a pass every 3 ms). The port thread
// makes a pass only when its wait for input ends, so its own share of a core
// is this pass's cost times its wake-ups.
void BM_IdlePollPass16(benchmark::State& state) {
    TPtyConverters converters(16, false);
    kv::TTtyConverterDriver driver;
    TPortProto port(16, &driver);
    {
        std::lock_guard io(port.IOLock);
        port.CommPort->Open();
    }
    const double cpu0 = ProcessCpuSeconds();
    for (auto _ : state) benchmark::DoNotOptimize(port.PollConverters());
    const double perPass = (ProcessCpuSeconds() - cpu0) / double(state.iterations());
    state.counters["percentAt320PerSecond"] = perPass * 320.0 * 100.0;
}
BENCHMARK(BM_IdlePollPass16);

// The baseline of the figure above: a thread that only sleeps 3 ms a pass, at
// the same reference rate (not the port thread, which sleeps in the driver).
void BM_IdleSleepLoopOnly(benchmark::State& state) {
    std::jthread sleeper([](std::stop_token stop) {
        while (!stop.stop_requested()) kv::Sleep(3);
    });
    double percent = 0;
    for (auto _ : state) {
        const double cpu0 = ProcessCpuSeconds();
        const auto wall0 = steady_clock::now();
        std::this_thread::sleep_for(seconds(5));
        percent = 100.0 * (ProcessCpuSeconds() - cpu0) / duration<double>(steady_clock::now() - wall0).count();
    }
    state.counters["cpuPercent"] = percent;
}
BENCHMARK(BM_IdleSleepLoopOnly)->Unit(benchmark::kMillisecond)->Iterations(1);

// Allocations on the receive path: poll, cut and hand over packets from a pty,
// the steps called here on one thread. The hand-over into the real main
// thread, with its wake-up, is measured in hand_over_bench.
void BM_ReceivePathAllocations(benchmark::State& state) {
    TPtyConverters converters(1, false);
    kv::TTtyConverterDriver driver;
    kv::TPumpedMainThread main;
    TPortProto port(1, &driver, &main);
    {
        std::lock_guard io(port.IOLock);
        port.CommPort->Open();
    }
    long handled = 0;
    port.OnPacket = [&](const TPacket&, int) { ++handled; };
    const auto bytes = DenseBytes(70);  // ten packets
    long allocs = 0;
    for (auto _ : state) {
        converters.Peer(0).Send(bytes);
        const long target = handled + 10;
        const long before = kvbench::Allocations.load();
        while (handled < target) {
            port.PollConverters();
            if (port.ParseBuffer() > 0) port.DispatchPackets();
        }
        allocs += kvbench::Allocations.load() - before;
    }
    state.counters["allocs"] = double(allocs);
    state.counters["packets"] = double(handled);
}
BENCHMARK(BM_ReceivePathAllocations)->Iterations(1000);

}  // namespace

BENCHMARK_MAIN();

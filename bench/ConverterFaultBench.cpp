// The converters on pseudo-terminals through the tty driver and the real port
// thread, when one of them fails, and when all are idle.
//
// StopWithOneOfFourMissing / ...Busy: from the moment a remote control's stop
// time code is in converter 1's input to its OnPacket on the main thread,
// while converter 2 is missing (its path names nothing) or busy (another
// holder has it open and locked) and is retried every 100 ms. Counters (ms):
// p50, p99, max, the target for p99 and the physical limit (a pty carries the
// bytes at once: what is left is the wake-up and the hand-over).
//
// Idle*: what the port thread (and the tty driver's input watch) costs while
// the station polls, as its poll timer does: one device every 500 ms, three
// exchanges each, over 16 consoles on 2 converters; and an idle station with
// no consoles. Counters: wake-ups per second and CPU in per cent of a core of
// those threads, beside the target for CPU and the figures before the port
// thread slept in the driver (2.3 % of a core, 386 wake-ups per second).
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bench/Percentile.h"
#include "bench/PtyConverters.h"
#include "core/kv_ports.h"
#include "platform/MainThread.h"
#include "platform/TtyConverterDriver.h"

namespace {

using Steady = std::chrono::steady_clock;
using namespace std::chrono;

constexpr int Samples = 60;
constexpr double TargetP99Ms = 50;
constexpr double TargetCpuPercent = 1;

TPacket Pkt(std::initializer_list<uint8_t> Bytes) {
    TPacket p;
    BytesToPacket(Bytes, p);
    return p;
}

std::set<int> Threads() {
    std::set<int> ids;
    if (DIR* dir = ::opendir("/proc/self/task")) {
        while (dirent* entry = ::readdir(dir))
            if (entry->d_name[0] != '.') ids.insert(std::stoi(entry->d_name));
        ::closedir(dir);
    }
    return ids;
}

// Voluntary and involuntary switches and CPU time (ns) of one thread so far.
struct TThreadCost {
    long Switches = 0;
    long long CpuNs = 0;
};
TThreadCost CostOf(int Thread) {
    TThreadCost cost;
    const std::string task = "/proc/self/task/" + std::to_string(Thread);
    std::ifstream status(task + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
            cost.Switches += std::stol(line.substr(line.find(':') + 1));
    std::ifstream schedstat(task + "/schedstat");  // its first figure: time on a CPU
    schedstat >> cost.CpuNs;
    return cost;
}

enum class TFault { Missing, Busy };

void StopWithOneOfFour(benchmark::State& State, TFault Fault) {
    kvbench::TPtyPeer remote(false), other1(false), other3(false), failing(false);
    int holder = -1;
    std::string failingPath = failing.Slave;
    if (Fault == TFault::Missing)
        failingPath = "/nonexistent/kv-converter";
    else {
        holder = ::open(failing.Slave.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        ::flock(holder, LOCK_EX | LOCK_NB);
    }
    const std::string list = remote.Slave + ":" + failingPath + ":" + other1.Slave + ":" + other3.Slave;
    ::setenv("KV_CONVERTERS", list.c_str(), 1);
    kv::TTtyConverterDriver driver;
    kv::TPumpedMainThread main;
    std::vector<double> latency;
    int lost = 0;
    {
        TPortProto port(16, &driver, &main);
        int stops = 0;
        port.OnPacket = [&](const TPacket&, int) { ++stops; };
        port.Open();
        for (auto _ : State) {
            for (int i = 0; i < Samples; ++i) {
                // At random moments against the 100 ms retries.
                std::this_thread::sleep_for(milliseconds(17 + (i * 37) % 60));
                const int before = stops;
                const auto sent = Steady::now();
                remote.Send(kv::SimFrame(Pkt({0x90, 0, 0, 0, uint8_t(i), 0})));
                while (stops == before && Steady::now() - sent < seconds(1)) main.PumpFor(1);
                if (stops == before)
                    ++lost;
                else
                    latency.push_back(duration<double, std::milli>(Steady::now() - sent).count());
            }
        }
    }
    if (holder >= 0) ::close(holder);
    ::unsetenv("KV_CONVERTERS");
    State.counters["p50_ms"] = kvbench::Percentile(latency, 0.50);
    State.counters["p99_ms"] = kvbench::Percentile(latency, 0.99);
    State.counters["max_ms"] = kvbench::Percentile(latency, 1.0);
    State.counters["target_p99_ms"] = TargetP99Ms;
    State.counters["limit_ms"] = 0;
    State.counters["lost"] = lost;
}

void StopWithOneOfFourMissing(benchmark::State& State) { StopWithOneOfFour(State, TFault::Missing); }
void StopWithOneOfFourBusy(benchmark::State& State) { StopWithOneOfFour(State, TFault::Busy); }

// Polls Consoles over 2 converters for Seconds, as the station's poll timer
// does, and measures the port thread and the driver's watch.
void Idle(benchmark::State& State, int Consoles) {
    const TPacket answer = Pkt({0x81, 1, 2, 3, 4, 1});
    kvbench::TPtyConverters converters(2, true, answer);
    kv::TTtyConverterDriver driver;
    kv::TPumpedMainThread main;
    constexpr int Seconds = 5;
    double switchesPerSecond = 0, cpuPercent = 0;
    {
        TPortProto port(16, &driver, &main);
        const std::set<int> before = Threads();
        port.Open();
        std::this_thread::sleep_for(milliseconds(200));
        std::vector<int> ours;
        for (int id : Threads())
            if (!before.count(id)) ours.push_back(id);
        auto total = [&] {
            TThreadCost sum;
            for (int id : ours) {
                const TThreadCost c = CostOf(id);
                sum.Switches += c.Switches;
                sum.CpuNs += c.CpuNs;
            }
            return sum;
        };
        for (auto _ : State) {
            const TThreadCost start = total();
            const auto begin = Steady::now();
            int device = 0;
            while (Steady::now() - begin < seconds(Seconds)) {
                if (Consoles > 0) {
                    // One device per tick, its status in three exchanges.
                    const int converter = device++ % 2;
                    for (int k = 0; k < 3; ++k) {
                        TPacket reply;
                        port.Transact(Pkt({0x80, 0, 1, 2, 3, uint8_t(device % Consoles + 1)}), 0x81, reply, converter,
                                      -1);
                    }
                }
                main.PumpFor(500);
            }
            const double elapsed = duration<double>(Steady::now() - begin).count();
            const TThreadCost end = total();
            switchesPerSecond = double(end.Switches - start.Switches) / elapsed;
            cpuPercent = 100.0 * double(end.CpuNs - start.CpuNs) / 1e9 / elapsed;
        }
    }
    State.counters["wakeups_per_s"] = switchesPerSecond;
    State.counters["cpu_percent"] = cpuPercent;
    State.counters["target_cpu_percent"] = TargetCpuPercent;
    State.counters["before_cpu_percent"] = 2.3;
    State.counters["before_wakeups_per_s"] = 386;
}

void IdleWith16ConsolesOn2Converters(benchmark::State& State) { Idle(State, 16); }
void IdleWithNoConsoles(benchmark::State& State) { Idle(State, 0); }

}  // namespace

BENCHMARK(StopWithOneOfFourMissing)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(StopWithOneOfFourBusy)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(IdleWith16ConsolesOn2Converters)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(IdleWithNoConsoles)->Unit(benchmark::kMillisecond)->Iterations(1);

BENCHMARK_MAIN();

// The port thread's hand-over into the real Qt main thread: a TPort over a
// pseudo-terminal through the tty driver, the station's TQtMainThread, and
// this thread running the event loop as the station's window does. The pty
// peer sends packets; for each one, from the peer's write to the start of its
// OnPacket handler:
// - allocsPerPacket: operator new calls on every thread of the process
//   (port thread, event loop, driver). Target 0: the receive path allocates
//   nothing.
// - p50_ms, p99_ms: the hand-over latency, beside limit_ms, 0: nothing on the
//   way waits. The port thread sleeps in the driver's wait until the bytes
//   come, reads and cuts them at once and wakes the main thread, so the
//   figures are the two threads' wake-ups and the work between them. The
//   writes come at random moments, not just after a hand-over.
//
// Each figure is measured twice: through the port's own hand-over (ring and
// one wake-up per batch), and, as "SynchronizeOld", through a synchronous
// call per batch built here on the same TQtMainThread, as a reference. The
// reference shows what the target guards against: about 4 allocations per
// batch, so per packet at 1 and a tenth of that in a burst (the shared call,
// its condition variable's mutex, the queued functor and its event). A
// hand-over that allocates shows up the same way in the first figure.
//
// Args: packets per write (1: one batch per packet; 10: a burst).
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QTimer>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <random>
#include <stop_token>
#include <thread>
#include <vector>

#include "bench/AllocationCounter.h"
#include "bench/Percentile.h"
#include "bench/PtyConverters.h"
#include "core/kv_ports.h"
#include "platform/TtyConverterDriver.h"
#include "sim/SimLine.h"
#include "ui/QtMainThread.h"

namespace {

using namespace std::chrono;
using kvbench::Percentile;

constexpr int Warmup = 20;  // writes not counted: lazy set-up of the loop and the driver
constexpr int Writes = 300;
constexpr double TargetAllocs = 0;
constexpr double LimitMs = 0;  // no pause between the read and the hand-over

// The hand-over as it was: each batch is a synchronous call into the main
// thread, and the port thread waits for it.
class TSynchronizedMainThread final : public kv::IMainThread {
public:
    explicit TSynchronizedMainThread(kv::TQtMainThread& Qt) : qt_(Qt) {}
    bool Synchronize(const std::function<void()>& Fn, std::stop_token Stop) override {
        return qt_.Synchronize(Fn, Stop);
    }
    std::unique_ptr<kv::IMainThreadWake> CreateWake(std::function<void()> Drain) override {
        return std::make_unique<TWake>(*this, std::move(Drain));
    }
    // Ends a call that waits, before the port goes.
    void Release() { stop_.request_stop(); }

private:
    class TWake final : public kv::IMainThreadWake {
    public:
        TWake(TSynchronizedMainThread& Main, std::function<void()> Drain) : main_(Main), drain_(std::move(Drain)) {}
        void Wake() override { main_.qt_.Synchronize(drain_, main_.stop_.get_token()); }

    private:
        TSynchronizedMainThread& main_;
        std::function<void()> drain_;
    };
    kv::TQtMainThread& qt_;
    std::stop_source stop_;
};

QCoreApplication& App() {
    static int argc = 1;
    static char name[] = "hand_over_bench";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

void Run(benchmark::State& State, bool Old) {
    App();
    const int burst = static_cast<int>(State.range(0));
    kvbench::TPtyConverters converters(1, false);
    kv::TTtyConverterDriver driver;
    kv::TQtMainThread qt;
    TSynchronizedMainThread old(qt);
    kv::IMainThread& main = Old ? static_cast<kv::IMainThread&>(old) : qt;
    auto port = std::make_unique<TPortProto>(1, &driver, &main);

    // Filled by the handler; reserved so that recording allocates nothing.
    std::vector<long> allocsAt;
    std::vector<steady_clock::time_point> handledAt;
    allocsAt.reserve(size_t(Writes + Warmup) * size_t(burst));
    handledAt.reserve(allocsAt.capacity());
    port->OnPacket = [&](const TPacket&, int) {
        allocsAt.push_back(kvbench::Allocations.load());
        handledAt.push_back(steady_clock::now());
    };
    if (!port->Open()) {
        State.SkipWithError("no pty");
        return;
    }
    std::vector<uint8_t> bytes;
    for (int i = 0; i < burst; ++i) {
        const auto frame = kv::SimFrame(kv::SimPacket({0x41, uint8_t(i), 2, 3, 4, 5}));
        bytes.insert(bytes.end(), frame.begin(), frame.end());
    }

    // Wakes the loop now and then, so that a lost packet ends the wait below.
    QTimer watchdog;
    watchdog.start(250);
    std::mt19937 random(18);
    std::uniform_int_distribution<int> phase(0, 7000);
    std::vector<double> latency;
    long allocs = 0;
    int counted = 0;
    for (auto _ : State) {
        for (int write = 0; write < Warmup + Writes; ++write) {
            // At a random moment, not just after a hand-over.
            std::this_thread::sleep_for(microseconds(phase(random)));
            const size_t first = handledAt.size();
            const long before = kvbench::Allocations.load();
            const auto sent = steady_clock::now();
            converters.Peer(0).Send(bytes);
            const auto giveUp = sent + seconds(2);
            while (handledAt.size() < first + size_t(burst) && steady_clock::now() < giveUp)
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
            if (handledAt.size() < first + size_t(burst)) {
                State.SkipWithError("packets lost");
                break;
            }
            if (write < Warmup) continue;
            allocs += allocsAt.back() - before;
            counted += burst;
            for (size_t i = first; i < handledAt.size(); ++i)
                latency.push_back(duration<double, std::milli>(handledAt[i] - sent).count());
        }
    }
    old.Release();
    port.reset();

    const double perPacket = counted ? double(allocs) / counted : 0;
    State.counters["allocsPerPacket"] = perPacket;
    State.counters["target_allocs"] = TargetAllocs;
    State.counters["p50_ms"] = Percentile(latency, 0.50);
    State.counters["p99_ms"] = Percentile(latency, 0.99);
    State.counters["limit_ms"] = LimitMs;
    State.counters["packets"] = counted;
    if (!Old && perPacket > TargetAllocs) State.SetLabel("TARGET MISSED");
}

void BM_HandOverQt(benchmark::State& State) { Run(State, false); }
void BM_HandOverQtSynchronizeOld(benchmark::State& State) { Run(State, true); }
BENCHMARK(BM_HandOverQt)->Arg(1)->Arg(10)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HandOverQtSynchronizeOld)->Arg(1)->Arg(10)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

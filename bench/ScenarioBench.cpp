// Loading a large scenario: 100 000 cues in shuffled time order, channel and
// motor cues with Windows-1251 comments, read from a file and sorted; and the
// memory a load takes at its peak, per byte of the file (peakPerByte), beside
// the floor of holding the file's bytes once (1) and the bound the loader is
// held to (targetPerByte), for a shuffled file, one in time order and one
// whose lines are mostly empty.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <string>

#include "bench/LargeScenario.h"
#include "core/CommonFiles.h"

// Every allocation of the program is counted, to find a load's peak. The
// replacements pair malloc with free themselves, which the compiler cannot see.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
std::atomic<size_t> LiveBytes{0};
std::atomic<size_t> PeakBytes{0};

void* operator new(size_t Size) {
    void* block = std::malloc(Size == 0 ? 1 : Size);
    if (!block) throw std::bad_alloc();
    const size_t live = LiveBytes += malloc_usable_size(block);
    for (size_t peak = PeakBytes; live > peak && !PeakBytes.compare_exchange_weak(peak, live);) {}
    return block;
}
void* operator new[](size_t Size) { return operator new(Size); }
void operator delete(void* Block) noexcept {
    if (!Block) return;
    LiveBytes -= malloc_usable_size(Block);
    std::free(Block);
}
void operator delete[](void* Block) noexcept { operator delete(Block); }
void operator delete(void* Block, size_t) noexcept { operator delete(Block); }
void operator delete[](void* Block, size_t) noexcept { operator delete(Block); }

namespace {

// A load may take this much memory per byte of its file at most.
constexpr double TargetPerByte = 8;

void LoadAndSortScenario(benchmark::State& state) {
    const std::string file = kvbench::WriteLargeScenario(static_cast<int>(state.range(0)));
    TProjectList list;
    for (auto _ : state) {
        list.LoadFromFile(file);
        benchmark::DoNotOptimize(list.EndTime());
    }
    if (list.Count() != state.range(0)) state.SkipWithError("the scenario did not load whole");
    std::filesystem::remove(file);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(LoadAndSortScenario)->Arg(1000)->Arg(100'000)->Unit(benchmark::kMillisecond);

void LoadMemory(benchmark::State& state) {
    const auto order = static_cast<kvbench::TScenarioOrder>(state.range(0));
    const std::string file = kvbench::WriteLargeScenario(100'000, order);
    const auto fileBytes = static_cast<double>(std::filesystem::file_size(file));
    double peakPerByte = 0;
    for (auto _ : state) {
        TProjectList list;
        const size_t before = LiveBytes;
        PeakBytes = before;
        list.LoadFromFile(file);
        peakPerByte = std::max(peakPerByte, static_cast<double>(PeakBytes - before) / fileBytes);
        if (list.Count() != 100'000) state.SkipWithError("the scenario did not load whole");
    }
    std::filesystem::remove(file);
    state.counters["peakPerByte"] = peakPerByte;
    state.counters["floorPerByte"] = 1;
    state.counters["targetPerByte"] = TargetPerByte;
    state.counters["fileMB"] = fileBytes / 1e6;
}
BENCHMARK(LoadMemory)
    ->ArgName("order")
    ->Arg(static_cast<int>(kvbench::TScenarioOrder::Shuffled))
    ->Arg(static_cast<int>(kvbench::TScenarioOrder::InTime))
    ->Arg(static_cast<int>(kvbench::TScenarioOrder::Sparse))
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

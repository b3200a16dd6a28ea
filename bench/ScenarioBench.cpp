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
#include <fstream>
#include <new>
#include <random>
#include <string>

#include <unistd.h>

#include "core/CommonFiles.h"
#include "utils/Cp1251.h"

// Every allocation of the program is counted, to find a load's peak. The
// replacements pair malloc with free themselves, which the compiler cannot see.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
std::atomic<size_t> LiveBytes{0};
std::atomic<size_t> PeakBytes{0};

void* operator new(size_t Size) {
    void* block = std::malloc(Size == 0 ? 1 : Size);
    if (!block) throw std::bad_alloc();
    const size_t live = LiveBytes += malloc_usable_size(block);
    for (size_t peak = PeakBytes; live > peak && !PeakBytes.compare_exchange_weak(peak, live);) {
    }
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

std::string TimeText(int Ms) {
    const int s = Ms / 1000;
    return std::to_string(s / 3600) + ":" + std::to_string(s / 60 % 60) + ":" + std::to_string(s % 60) + "." +
           std::to_string(Ms % 1000 / 100) + std::to_string(Ms % 100 / 10) + std::to_string(Ms % 10);
}

enum class TOrder { Shuffled, InTime, Sparse };

std::string WriteScenario(int Cues, TOrder Order = TOrder::Shuffled) {
    std::mt19937 random(7);
    std::string text;
    for (int i = 0; i < Cues; ++i) {
        const int ms = Order == TOrder::Shuffled ? static_cast<int>(random() % 3'600'000) : i * 10;
        if (Order == TOrder::Sparse) text += std::string(40, '\n');
        const int console = 1 + static_cast<int>(random() % 60);
        const std::string target =
            i % 20 == 0 ? "#LT#2.5#50" : std::to_string(1 + random() % 512);
        text += TimeText(ms) + "\t" + std::to_string(console) + "\t" + target + "\t" +
                Utf8ToCp1251("Залп " + std::to_string(i)) + "\r\n";
        if (i % 100 == 0) text += "\r\n";
    }
    const auto path = std::filesystem::temp_directory_path() / ("kv_bench_" + std::to_string(::getpid()) + ".txt");
    std::ofstream(path, std::ios::binary) << text;
    return path.string();
}

void LoadAndSortScenario(benchmark::State& state) {
    const std::string file = WriteScenario(static_cast<int>(state.range(0)));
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
    const auto order = static_cast<TOrder>(state.range(0));
    const std::string file = WriteScenario(100'000, order);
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
    ->Arg(static_cast<int>(TOrder::Shuffled))
    ->Arg(static_cast<int>(TOrder::InTime))
    ->Arg(static_cast<int>(TOrder::Sparse))
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

// Loading a large scenario: 100 000 cues in shuffled time order, channel and
// motor cues with Windows-1251 comments, read from a file and sorted.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include <unistd.h>

#include "core/CommonFiles.h"
#include "utils/Cp1251.h"

namespace {

std::string TimeText(int Ms) {
    const int s = Ms / 1000;
    return std::to_string(s / 3600) + ":" + std::to_string(s / 60 % 60) + ":" + std::to_string(s % 60) + "." +
           std::to_string(Ms % 1000 / 100) + std::to_string(Ms % 100 / 10) + std::to_string(Ms % 10);
}

std::string WriteScenario(int Cues) {
    std::mt19937 random(7);
    std::string text;
    for (int i = 0; i < Cues; ++i) {
        const int ms = static_cast<int>(random() % 3'600'000);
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

}  // namespace

BENCHMARK_MAIN();

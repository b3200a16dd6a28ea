// Loading a large scenario: 100 000 cues in shuffled time order, channel and
// motor cues with Windows-1251 comments, read from a file and sorted.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "bench/LargeScenario.h"
#include "core/CommonFiles.h"

namespace {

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

}  // namespace

BENCHMARK_MAIN();

// Loading large language and settings files: the numbered texts of a file of
// 100 000 strings as the localizer loads them, a file of 20 000 sections with
// a lookup in each, and one section whose header repeats 20 000 times. The counters give the load time beside the
// target (targetMs) and beside the floor, the time to read the file's bytes alone (readMs): what lies between them is
// parsing and the lookups, which grow with the square of the entries when they are not indexed.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include "utils/Cp1251.h"
#include "utils/Files.h"
#include "utils/IniFile.h"
#include "utils/Localizer.h"

namespace {

constexpr double StringsTargetMs = 100;  // for 100 000 strings

std::string WriteFile(const std::string& Name, const std::string& Utf8Text) {
    const auto path = std::filesystem::temp_directory_path() / (Name + std::to_string(::getpid()));
    std::ofstream(path, std::ios::binary) << Utf8ToCp1251(Utf8Text);
    return path.string();
}

double MsSince(std::chrono::steady_clock::time_point Start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - Start).count();
}

double ReadMs(const std::string& Path) {
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(ReadRegularFile(Path).size());
    return MsSince(start);
}

void LoadStrings(benchmark::State& State) {
    const int count = static_cast<int>(State.range(0));
    std::string text = "[forms]\nTMainForm=Окно\n[strings]\n";
    for (int i = 0; i < count; ++i) text += "s" + std::to_string(i) + "=Текст номер " + std::to_string(i) + "\n";
    const std::string path = WriteFile("kv_bench_strings_", text);
    double totalMs = 0;
    for (auto _ : State) {
        ResetLocalizerForTests();
        LanguageFileName = path;
        const auto start = std::chrono::steady_clock::now();
        Localize();
        totalMs += MsSince(start);
    }
    if (LocalizedStrings.size() != static_cast<size_t>(count)) State.SkipWithError("the strings did not load");
    State.counters["loadMs"] = totalMs / static_cast<double>(State.iterations());
    State.counters["readMs"] = ReadMs(path);
    State.counters["targetMs"] = StringsTargetMs * count / 100'000;
    ResetLocalizerForTests();
    std::filesystem::remove(path);
}
BENCHMARK(LoadStrings)->Arg(100'000)->Unit(benchmark::kMillisecond);

void LoadSections(benchmark::State& State) {
    const int count = static_cast<int>(State.range(0));
    std::string text;
    for (int i = 0; i < count; ++i) text += "[Section" + std::to_string(i) + "]\nKey=" + std::to_string(i) + "\n";
    const std::string path = WriteFile("kv_bench_sections_", text);
    double totalMs = 0;
    for (auto _ : State) {
        const auto start = std::chrono::steady_clock::now();
        const TIniFile ini = TIniFile::Load(path);
        for (int i = 0; i < count; ++i) benchmark::DoNotOptimize(ini.FindValue("section" + std::to_string(i), "key"));
        totalMs += MsSince(start);
    }
    State.counters["loadMs"] = totalMs / static_cast<double>(State.iterations());
    State.counters["readMs"] = ReadMs(path);
    // The same pace as the strings' target.
    State.counters["targetMs"] = StringsTargetMs * count / 100'000;
    std::filesystem::remove(path);
}
BENCHMARK(LoadSections)->Arg(20'000)->Unit(benchmark::kMillisecond);

// One section whose header comes back before each of its entries: the
// entries join the first section of the name.
void LoadRepeatedSection(benchmark::State& State) {
    const int count = static_cast<int>(State.range(0));
    std::string text;
    for (int i = 0; i < count; ++i) text += "[strings]\ns" + std::to_string(i) + "=" + std::to_string(i) + "\n";
    const std::string path = WriteFile("kv_bench_repeated_", text);
    double totalMs = 0;
    for (auto _ : State) {
        const auto start = std::chrono::steady_clock::now();
        const TIniFile ini = TIniFile::Load(path);
        if (ini.SectionEntries("strings").size() != static_cast<size_t>(count)) State.SkipWithError("entries lost");
        totalMs += MsSince(start);
    }
    State.counters["loadMs"] = totalMs / static_cast<double>(State.iterations());
    State.counters["readMs"] = ReadMs(path);
    State.counters["targetMs"] = StringsTargetMs * count / 100'000;
    std::filesystem::remove(path);
}
BENCHMARK(LoadRepeatedSection)->Arg(20'000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

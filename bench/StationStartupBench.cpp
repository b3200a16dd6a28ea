// The control station in process and offscreen, on a simulated line with one
// converter:
//  - StationStartup: start-up to the shown main window (the program block,
//    the main window's creation with log, settings, port thread, player with
//    its audio output, and its first showing), and the peak memory;
//  - LargeScenario: a scenario of 100 000 cues in the cue list: the time to
//    fill the list and paint it, the time of one position report (scrolling
//    and selecting the next cue), and the peak memory of the station with it.
//    Run it alone (--benchmark_filter=LargeScenario) for the station's peak;
//  - ProcessLaunch: from the launch of a process to its shown main window, on
//    kvlinesim's terminal through the tty driver: this program started again
//    as a child that does what kvcontrolext's main does (loading, Qt, the
//    station) and reports when its window is exposed;
//  - IdlePolled: the station idle with its installation found (the devices
//    of kvlinesim's first segment in the device list) and polled, on the tty
//    driver and the port thread: its share of one core and its wake-ups per
//    second over 10 s, beside the port thread's own cadence: it sleeps in the
//    driver's wait for input and, with none coming, wakes once every 250 ms.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QTreeView>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/LargeScenario.h"
#include "bench/LineSim.h"
#include "bench/StationChild.h"
#include "core/CommonFiles.h"
#include "core/kv_controls.h"
#include "core/kv_players.h"
#include "platform/ConverterDriver.h"
#include "sim/ScriptedEndpoint.h"
#include "sim/SimConverterDriver.h"
#include "sim/SimLine.h"
#include "station/Main.h"
#include "station/Station.h"
#include "ui/QtMainThread.h"
#include "ui/QtTimers.h"

namespace {

double PeakMemoryMb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    return 0;
}

using TSteady = std::chrono::steady_clock;

int64_t SteadyNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(TSteady::now().time_since_epoch()).count();
}

void StationStartup(benchmark::State& state) {
    const auto folder = std::filesystem::temp_directory_path() / "kvstation-bench";
    std::filesystem::create_directories(folder / "logs");
    kv::TSimLine line;
    kv::TSimConverterDriver driver(line);
    driver.AddConverter();
    kv::TScriptedEndpoint device(line, driver.Segment(0));
    kv::TScopedConverterDriver installed(driver);

    for (auto _ : state) {
        StartStation(folder.string() + "/");
        MainForm->show();
        kvbench::WaitUntilExposed();
        QCoreApplication::processEvents();
        state.PauseTiming();
        StopStation();
        state.ResumeTiming();
    }
    state.counters["peak_MB"] = PeakMemoryMb();
    std::filesystem::remove_all(folder);
}
BENCHMARK(StationStartup)->Unit(benchmark::kMillisecond)->Iterations(20);

void LargeScenario(benchmark::State& state) {
    constexpr int cues = 100'000;
    constexpr double fillTargetMs = 50, peakTargetMb = 100, reportPeriodMs = 100;
    const auto folder = std::filesystem::temp_directory_path() / "kvstation-bench";
    std::filesystem::create_directories(folder / "logs");
    const std::string file = kvbench::WriteLargeScenario(cues);
    kv::TSimLine line;
    kv::TSimConverterDriver driver(line);
    driver.AddConverter();
    kv::TScriptedEndpoint device(line, driver.Segment(0));
    kv::TScopedConverterDriver installed(driver);

    StartStation(folder.string() + "/");
    MainForm->show();
    kvbench::WaitUntilExposed();
    TProjectList& project = MainForm->Projects->GetProject(MainForm->ProjectIndex);
    project.LoadFromFile(file);
    double fillMs = 0, reportMs = 0;
    int reports = 0;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        MainForm->ShowProject();
        MainForm->List->repaint();
        fillMs = std::max(fillMs, static_cast<double>(clock.nsecsElapsed()) / 1e6);  // the worst fill
        state.PauseTiming();
        // Position reports through the show, each scrolling to the next cue.
        clock.restart();
        for (int next = 0; next < cues; next += 997, ++reports) {
            MainForm->Player->NextIndex = next;
            MainForm->DoPlayerPosition(project.GetItem(next).Time);
            MainForm->List->repaint();
        }
        reportMs = static_cast<double>(clock.nsecsElapsed()) / 1e6 / reports;
        state.ResumeTiming();
    }
    const double peak = PeakMemoryMb();
    state.counters["fill_ms"] = fillMs;
    state.counters["fill_target_ms"] = fillTargetMs;
    state.counters["report_ms"] = reportMs;
    state.counters["report_period_ms"] = reportPeriodMs;
    state.counters["peak_MB"] = peak;
    state.counters["peak_target_MB"] = peakTargetMb;
    if (project.Count() != cues)
        state.SkipWithError("the scenario did not load whole");
    else if (fillMs > fillTargetMs || peak > peakTargetMb)
        state.SetLabel("TARGET MISSED");
    StopStation();
    std::filesystem::remove(file);
    std::filesystem::remove_all(folder);
}
BENCHMARK(LargeScenario)->Unit(benchmark::kMillisecond)->Iterations(3);

// The child of ProcessLaunch: kvcontrolext's main up to its shown window.
int LaunchChild(int argc, char** argv, const char* Folder) {
    return kvbench::RunStationChild(argc, argv, Folder, [] {
        std::printf("shown %lld\n", static_cast<long long>(SteadyNs()));
        std::fflush(stdout);
    });
}

double Median(std::vector<double> Values) {
    std::sort(Values.begin(), Values.end());
    return Values.empty() ? 0 : Values[Values.size() / 2];
}

// A station's folder Name, with its logs folder, in the temporary folder, and
// the station's converter on the simulator's first terminal; empty, with the
// benchmark skipped, when kvlinesim did not start.
std::filesystem::path StationFolderOnLineSim(benchmark::State& state, const kvbench::TLineSim& Sim, const char* Name) {
    if (Sim.FirstTerminal.empty()) {
        state.SkipWithError("kvlinesim did not start");
        return {};
    }
    const auto folder = std::filesystem::temp_directory_path() / Name;
    std::filesystem::create_directories(folder / "logs");
    ::setenv("KV_CONVERTERS", Sim.FirstTerminal.c_str(), 1);
    return folder;
}

void ProcessLaunch(benchmark::State& state) {
    kvbench::TLineSim sim;
    const auto folder = StationFolderOnLineSim(state, sim, "kvstation-launch");
    if (folder.empty()) return;
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::string where = folder.string() + "/";
    std::vector<double> launches;
    for (auto _ : state) {
        char* args[] = {const_cast<char*>(self.c_str()), const_cast<char*>("--launch-child"),
                        const_cast<char*>(where.c_str()), nullptr};
        pid_t child = -1;
        const int64_t launched = SteadyNs();
        FILE* lines = kvbench::SpawnReadingOutput(args, child);
        long long shown = 0;
        char line[128];
        while (lines && std::fgets(line, sizeof line, lines))
            if (std::sscanf(line, "shown %lld", &shown) == 1) break;
        if (lines) std::fclose(lines);
        if (child > 0) ::waitpid(child, nullptr, 0);
        if (shown == 0) {
            state.SkipWithError("the child showed no window");
            break;
        }
        launches.push_back(static_cast<double>(shown - launched) / 1e6);
        state.SetIterationTime(launches.back() / 1000);
    }
    if (!launches.empty()) {
        state.counters["min_ms"] = *std::min_element(launches.begin(), launches.end());
        state.counters["median_ms"] = Median(launches);
        state.counters["max_ms"] = *std::max_element(launches.begin(), launches.end());
    }
    std::filesystem::remove_all(folder);
}
BENCHMARK(ProcessLaunch)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

// Processor time of the whole process, and its threads' times on a core.
struct TCost {
    double CpuS = 0;
    uint64_t Slices = 0;
};
TCost ProcessCost() {
    TCost cost;
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    cost.CpuS = usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream stat(task.path() / "schedstat");
        uint64_t run = 0, wait = 0, slices = 0;
        if (stat >> run >> wait >> slices) cost.Slices += slices;
    }
    return cost;
}

void RunEventLoopFor(std::chrono::milliseconds Time) {
    QEventLoop loop;
    QTimer::singleShot(Time, &loop, &QEventLoop::quit);
    loop.exec();
}

void IdlePolled(benchmark::State& state) {
    kvbench::TLineSim sim;
    const auto folder = StationFolderOnLineSim(state, sim, "kvstation-idle");
    if (folder.empty()) return;
    StartStation(folder.string() + "/");
    MainForm->show();
    kvbench::WaitUntilExposed();
    int found = 0;
    for (int number : {1, 2, 3, 10, 20, 241}) found += ControlList->AddDevice(number, 0) != nullptr;
    double cpuPercent = 0, wakeups = 0;
    for (auto _ : state) {
        RunEventLoopFor(std::chrono::seconds(2));  // the first polls are over
        const TCost before = ProcessCost();
        const auto begin = TSteady::now();
        RunEventLoopFor(std::chrono::seconds(10));
        const TCost after = ProcessCost();
        const double seconds = std::chrono::duration<double>(TSteady::now() - begin).count();
        cpuPercent = (after.CpuS - before.CpuS) / seconds * 100;
        wakeups = static_cast<double>(after.Slices - before.Slices) / seconds;
    }
    state.counters["devices"] = found;
    state.counters["cpu_percent"] = cpuPercent;
    state.counters["wakeups_per_s"] = wakeups;
    // The port thread's longest wait for input; its other wake-ups are input
    // that it reads, a converter lost or a wake-up from the program.
    constexpr double PortIdleWaitMs = 250;
    state.counters["port_cadence_per_s"] = 1000.0 / PortIdleWaitMs;
    if (found != 6) state.SkipWithError("the installation was not found whole");
    StopStation();
    std::filesystem::remove_all(folder);
}
BENCHMARK(IdlePolled)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ::setenv("SDL_AUDIODRIVER", "dummy", 0);
    if (argc == 3 && std::strcmp(argv[1], "--launch-child") == 0) return LaunchChild(argc, argv, argv[2]);
    QApplication app(argc, argv);
    kv::TQtMainThread mainThread;
    kv::SetMainThread(&mainThread);
    kv::InstallQtTimers();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    kv::SetMainThread(nullptr);
    return 0;
}

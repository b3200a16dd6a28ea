// The control station in process and offscreen, on a simulated line with one
// converter:
//  - StationStartup: start-up to the shown main window (the program block,
//    the main window's creation with log, settings, port thread, player with
//    its audio output, and its first showing), and the peak memory;
//  - LargeScenario: a scenario of 100 000 cues in the cue list: the time to
//    fill the list and paint it, the time of one position report (scrolling
//    and selecting the next cue), and the peak memory of the station with it.
//    Run it alone (--benchmark_filter=LargeScenario) for the station's peak.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTreeView>
#include <QWindow>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/LargeScenario.h"
#include "core/CommonFiles.h"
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
        while (!MainForm->windowHandle() || !MainForm->windowHandle()->isExposed())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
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
    while (!MainForm->windowHandle() || !MainForm->windowHandle()->isExposed())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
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
    if (project.Count() != cues) state.SkipWithError("the scenario did not load whole");
    else if (fillMs > fillTargetMs || peak > peakTargetMb) state.SetLabel("TARGET MISSED");
    StopStation();
    std::filesystem::remove(file);
    std::filesystem::remove_all(folder);
}
BENCHMARK(LargeScenario)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ::setenv("SDL_AUDIODRIVER", "dummy", 0);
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

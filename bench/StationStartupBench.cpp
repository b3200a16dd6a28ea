// Start-up of the control station to its shown main window, in process and
// offscreen, on a simulated line with one converter: the program block, the
// main window's creation (log, settings, port thread, player with its audio
// output) and its first showing. Reports the peak memory of the process.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QWindow>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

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

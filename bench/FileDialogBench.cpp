// The file dialog on a folder of 5 000 files (a third each with Windows-1251,
// UTF-8 and Latin names, and 20 folders), offscreen:
//  - OpenOnFolder: from the dialog's creation on the folder to the dialog
//    shown and painted with its list, as the operator waits for it after F2;
//  - EnterFolder: going into the folder from another one in a dialog that is
//    up (the list cleared, read, sorted, filled and painted again).
// Each beside targetMs, 300 ms, and the floor readMs: reading the folder's
// names alone. The dialog runs on the station's main thread, so this is also
// how long the main thread does nothing else.
#include <benchmark/benchmark.h>

#include <dirent.h>
#include <unistd.h>

#include <QApplication>
#include <QListWidget>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "ui/FileDialog.h"

namespace {

namespace fs = std::filesystem;

constexpr int Files = 5000;
constexpr double TargetMs = 300;

double MsSince(std::chrono::steady_clock::time_point Start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - Start).count();
}

QApplication& App() {
    static int argc = 1;
    static char name[] = "file_dialog_bench";
    static char* argv[] = {name, nullptr};
    static QApplication app(argc, argv);
    return app;
}

// The folder of the benchmark, made once.
const fs::path& BigFolder() {
    static const fs::path folder = [] {
        const fs::path path = fs::temp_directory_path() / ("kv_bench_dialog_" + std::to_string(::getpid()));
        fs::create_directories(path);
        for (int i = 0; i < 20; ++i) fs::create_directories(path / ("Папка " + std::to_string(i)));
        for (int i = 0; i < Files; ++i) {
            const std::string number = std::to_string(i);
            const std::string name = i % 3 == 0   ? "\xD1\xE0\xEB\xFE\xF2 " + number + ".txt"  // "Салют N.txt"
                                     : i % 3 == 1 ? "Шоу " + number + ".txt"
                                                  : "show " + number + ".txt";
            std::ofstream(path / name) << "0:00:05\t1\t1\r\n";
        }
        return path;
    }();
    return folder;
}

// The floor: the folder's names read, as the dialog reads them.
double ReadMs(const fs::path& Folder) {
    const auto start = std::chrono::steady_clock::now();
    DIR* dir = ::opendir(Folder.c_str());
    size_t names = 0;
    while (const dirent* entry = ::readdir(dir)) names += entry->d_name[0] != '.';
    ::closedir(dir);
    benchmark::DoNotOptimize(names);
    return MsSince(start);
}

void Report(benchmark::State& State, double TotalMs, int Listed) {
    if (Listed < Files) State.SkipWithError("the folder was not listed whole");
    State.counters["listMs"] = TotalMs / static_cast<double>(State.iterations());
    State.counters["readMs"] = ReadMs(BigFolder());
    State.counters["targetMs"] = TargetMs;
}

void OpenOnFolder(benchmark::State& State) {
    App();
    const std::string folder = BigFolder().string();
    double totalMs = 0;
    int listed = 0;
    for (auto _ : State) {
        const auto start = std::chrono::steady_clock::now();
        kv::TFileDialog dialog(nullptr, kv::TFileDialogMode::Open, "", "Текстовые файлы|*.txt", folder);
        dialog.show();
        QApplication::processEvents();  // shown and painted
        totalMs += MsSince(start);
        listed = dialog.Entries->count();
    }
    Report(State, totalMs, listed);
}
BENCHMARK(OpenOnFolder)->Unit(benchmark::kMillisecond)->Iterations(10);

void EnterFolder(benchmark::State& State) {
    App();
    const std::string folder = BigFolder().string();
    kv::TFileDialog dialog(nullptr, kv::TFileDialogMode::Open, "", "Текстовые файлы|*.txt", "/");
    dialog.show();
    QApplication::processEvents();
    double totalMs = 0;
    int listed = 0;
    for (auto _ : State) {
        dialog.ShowFolder("/");
        QApplication::processEvents();
        const auto start = std::chrono::steady_clock::now();
        dialog.ShowFolder(folder);
        QApplication::processEvents();
        totalMs += MsSince(start);
        listed = dialog.Entries->count();
    }
    Report(State, totalMs, listed);
}
BENCHMARK(EnterFolder)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

int main(int argc, char** argv) {
    ::benchmark::Initialize(&argc, argv);
    ::benchmark::RunSpecifiedBenchmarks();
    ::benchmark::Shutdown();
    fs::remove_all(BigFolder());
    return 0;
}

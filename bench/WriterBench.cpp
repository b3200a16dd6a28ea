// The scenario writer keeping pace with its line: one run of its window (its
// search, then the write and proof of 512 cues into console 0x150) on a
// simulated line served on a pseudo-terminal, as an operator sees it. The
// write and proof's time, from the first request after the search to the
// last reply, is printed beside the line's own time for the same exchanges
// (each exchange's bytes and the console's reply on the wire, the 2 ms pause
// before each send, and the 70 ms a console that acknowledges nothing is
// given to store a record: what no program can go below) and the target of
// 1.1 times the line's time. A run over the target ends with status 1.
//   writer_bench [runs]
#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/kv_controls.h"
#include "core/kv_ports.h"
#include "prepare/Main.h"
#include "sim/SimDevices.h"
#include "sim/SimLine.h"
#include "sim/SimPtyEndpoint.h"
#include "sim/SimPtyServer.h"
#include "ui/Prompts.h"
#include "ui/QtMainThread.h"
#include "ui/QtTimers.h"

namespace {

constexpr int Cues = 512;
constexpr int Console = 5;
constexpr double Target = 1.1;
constexpr uint64_t SendPauseUs = 2000;  // before every converter write
// A console that acknowledges nothing (below 0x165) is given this long to
// store each record before the next one is sent.
constexpr uint64_t RecordStoreUs = 70000;
constexpr uint8_t CodeReadVersion = 0x80;

// Console 0x150 on a real-time line served on a pseudo-terminal.
class TServedLine {
public:
    TServedLine() {
        const int segment = line.AddSegment();
        pty = std::make_unique<kv::TSimPtyEndpoint>(line, segment);
        console = std::make_unique<kv::TSimConsole>(line, segment, Console, kv::TSimConsoleKind::Ordinary, 0x150, Cues);
        server_ = std::thread([this] { kv::ServePtys(line, {pty.get()}, stop_); });
    }
    ~TServedLine() {
        stop_ = true;
        server_.join();
    }
    TServedLine(const TServedLine&) = delete;
    TServedLine& operator=(const TServedLine&) = delete;

    kv::TSimLine line;
    std::unique_ptr<kv::TSimPtyEndpoint> pty;
    std::unique_ptr<kv::TSimConsole> console;

private:
    std::atomic<bool> stop_{false};
    std::thread server_;
};

struct TFigures {
    double WriterS = 0;  // the write and proof as the writer ran them
    double LineS = 0;    // the same exchanges on the wire
    int Exchanges = 0;
    // The exchanges the console answers (read-back and verify), from one
    // request to the next: where the writer's own work between two
    // exchanges shows most.
    double AnsweredWriterMs = 0, AnsweredLineMs = 0;
    int Answered = 0;
};

// From the frames of the run: everything the writer sent after its search's
// last version query, to the last byte on the line.
TFigures Measure(const std::vector<kv::TSimFrame>& Frames, int Writer) {
    size_t first = Frames.size();
    for (size_t i = 0; i < Frames.size(); ++i)
        if (Frames[i].Sender == Writer && !Frames[i].Bytes.empty() && Frames[i].Bytes[0] == CodeReadVersion)
            first = i + 1;
    TFigures figures;
    if (first >= Frames.size()) return figures;
    uint64_t lineUs = 0;
    for (size_t i = first; i < Frames.size(); ++i) {
        if (Frames[i].Sender != Writer) continue;
        ++figures.Exchanges;
        // The request and, when the console answers before the next
        // request, its reply; otherwise the time it takes to store it.
        const bool answered = i + 1 < Frames.size() && Frames[i + 1].Sender != Writer;
        const uint64_t end = answered ? Frames[i + 1].EndUs : Frames[i].EndUs + RecordStoreUs;
        lineUs += SendPauseUs + (end - Frames[i].StartUs);
        if (answered && i + 2 < Frames.size() && Frames[i + 2].Sender == Writer) {
            ++figures.Answered;
            figures.AnsweredWriterMs += static_cast<double>(Frames[i + 2].StartUs - Frames[i].StartUs) / 1000;
            figures.AnsweredLineMs += static_cast<double>(SendPauseUs + end - Frames[i].StartUs) / 1000;
        }
    }
    figures.WriterS = static_cast<double>(Frames.back().EndUs - Frames[first].StartUs) / 1e6;
    figures.LineS = static_cast<double>(lineUs) / 1e6;
    return figures;
}

std::string ScenarioFile() {
    const std::string name = (std::filesystem::temp_directory_path() / "writer_bench_show.txt").string();
    std::ofstream show(name);
    // A record carries channels 1 to 256.
    for (int k = 0; k < Cues; ++k) show << k + 1 << " " << Console << " " << k % 256 + 1 << "\n";
    return name;
}

// One press of "Далее >" in the writer's window, its boxes answered OK.
TFigures OneRun(const std::string& Scenario) {
    TServedLine served;
    ::setenv("KV_CONVERTERS", served.pty->Path().c_str(), 1);
    kv::TScriptedPrompts prompts;
    TFigures figures;
    {
        TMainForm form;
        form.show();
        while (!PortProto || PortProto->OpenConverterCount() == 0)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        form.findChild<QLineEdit*>("FileNameEdit")->setText(QString::fromStdString(Scenario));
        form.findChild<QPushButton*>("Button1")->click();
        bool written = false;
        for (const auto& asked : prompts.Asked) written = written || asked.Text == "Сценарий успешно записан";
        if (!written)
            for (const auto& asked : prompts.Asked) std::fprintf(stderr, "writer_bench: %s\n", asked.Text.c_str());
        figures = Measure(served.line.Frames(), served.pty->Id());
    }
    delete ControlList;
    ControlList = nullptr;
    delete PortProto;
    PortProto = nullptr;
    return figures;
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc == 2 ? std::max(1, std::atoi(argv[1])) : 3;
    QApplication application(argc, argv);
    kv::TQtMainThread mainThread;
    kv::SetMainThread(&mainThread);
    kv::InstallQtTimers();
    const std::string scenario = ScenarioFile();
    bool overTarget = false;
    std::printf("write and proof of %d cues into console 0x%X, on the window's platform \"%s\"\n", Cues, 0x150,
                QApplication::platformName().toStdString().c_str());
    for (int run = 1; run <= runs; ++run) {
        const TFigures f = OneRun(scenario);
        const double ratio = f.LineS > 0 ? f.WriterS / f.LineS : 0;
        overTarget = overTarget || ratio == 0 || ratio > Target;
        const int answered = std::max(f.Answered, 1);
        std::printf(
            "run %d: writer %.2f s, line %.2f s (physical limit, %d exchanges), target %.2f s (%.1f x line): "
            "%.3f x line%s\n       answered steps (%d): writer %.2f ms, line %.2f ms each\n",
            run, f.WriterS, f.LineS, f.Exchanges, f.LineS * Target, Target, ratio,
            ratio > Target ? "  OVER TARGET" : "", f.Answered, f.AnsweredWriterMs / answered,
            f.AnsweredLineMs / answered);
        std::fflush(stdout);
    }
    std::filesystem::remove(scenario);
    kv::SetMainThread(nullptr);
    return overTarget ? 1 : 0;
}

// The control station as kvcontrolext's main runs it, with one long operation
// started once its window is up, for the tests that end it by a signal:
//   station_signal_child <write|blackbox|channeltest> <program folder>
// on the converters of KV_CONVERTERS, with console 1 on the first of them.
#include <QApplication>
#include <QTimer>
#include <cstdlib>
#include <string>

#include "core/CommonFiles.h"
#include "core/kv_controls.h"
#include "station/Main.h"
#include "station/Station.h"
#include "ui/EndSignals.h"
#include "ui/QtMainThread.h"
#include "ui/QtTimers.h"

namespace {

constexpr int Console = 1;
constexpr int Cues = 512;

// The operator's part: the console known as a search would have found it,
// then the operation's key.
void Begin(const std::string& Operation) {
    if (!ControlList->AddDevice(Console, 0)) std::exit(3);
    if (Operation == "write") {
        TProjectList& scenario = MainForm->Projects->GetProject(MainForm->ProjectIndex);
        for (int k = 0; k < Cues; ++k) {
            TProjectItem cue;
            cue.Time = 1000 + 10 * k;
            cue.Console = Console;
            cue.Channel = k % 256;  // what a record carries
            scenario.Add(cue);
        }
        MainForm->SaveBtnClick();
    } else if (Operation == "blackbox") {
        MainForm->ReadMemLogActionExecute();
    } else if (Operation == "channeltest") {
        MainForm->TestIndex = ControlList->FirstConsoleIndex();
        MainForm->ControlTestBtnClick();
    } else {
        std::exit(2);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    ::setenv("SDL_NO_SIGNAL_HANDLERS", "1", 1);
    const std::string operation = argv[1];
    int result = 0;
    int endSignal = 0;
    {
        QApplication application(argc, argv);
        kv::TQtMainThread mainThread;
        kv::SetMainThread(&mainThread);
        kv::InstallQtTimers();
        kv::TEndSignals endSignals(EndStationOnSignal);
        StartStation(argv[2]);
        MainForm->showMaximized();
        QTimer::singleShot(0, [operation] { Begin(operation); });
        result = endSignals.Exec();
        StopStation();
        kv::SetMainThread(nullptr);
        endSignal = endSignals.Taken();
    }
    kv::EndBySignal(endSignal);
    return result;
}

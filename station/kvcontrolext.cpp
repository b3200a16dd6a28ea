// kvcontrolext: the control station.
#include <QApplication>
#include <cstdio>
#include <cstdlib>

#include "platform/ProgramPath.h"
#include "station/Main.h"
#include "station/Station.h"
#include "ui/EndSignals.h"
#include "ui/QtMainThread.h"
#include "ui/QtTimers.h"
#include "ui/Session.h"

int main(int argc, char** argv) {
    if (const auto missing = kv::StartRefusal("kvcontrolext", argc, argv)) {
        std::fprintf(stderr, "%s\n", missing->c_str());
        return 1;
    }
    // The sound library would otherwise take SIGINT and SIGTERM for itself, and
    // the station could then not be stopped from outside.
    ::setenv("SDL_NO_SIGNAL_HANDLERS", "1", 1);
    int result = 0;
    int endSignal = 0;
    {
        QApplication application(argc, argv);
        kv::TQtMainThread mainThread;
        kv::SetMainThread(&mainThread);
        kv::InstallQtTimers();
        // Ctrl+C, kill or a closed terminal end the station as its window does.
        kv::TEndSignals endSignals(EndStationOnSignal);

        StartStation(kv::ProgramDir());
        MainForm->showMaximized();
        result = endSignals.Exec();
        StopStation();
        kv::SetMainThread(nullptr);
        endSignal = endSignals.Taken();
    }
    kv::EndBySignal(endSignal);
    return result;
}

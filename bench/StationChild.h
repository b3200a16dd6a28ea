#pragma once
// The control station in a benchmark's child process, started as kvcontrolext's
// main starts it: Qt, the main thread and its timers, the station's start-up
// and its maximised main window, shown on the screen.
#include <QApplication>
#include <QEventLoop>
#include <QWindow>
#include <cstdlib>
#include <functional>
#include <string>

#include "station/Main.h"
#include "station/Station.h"
#include "ui/QtMainThread.h"
#include "ui/QtTimers.h"

namespace kvbench {

// Runs Qt's events until the station's main window is exposed.
inline void WaitUntilExposed() {
    while (!MainForm->windowHandle() || !MainForm->windowHandle()->isExposed())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// Starts the station on its ProgramFolder (with its trailing '/') up to its
// exposed main window, calls Shown (which may run the event loop), then stops
// the station. Returns the child's exit code.
inline int RunStationChild(int Argc, char** Argv, const std::string& ProgramFolder,
                           const std::function<void()>& Shown) {
    // As in kvcontrolext: the sound library would otherwise take SIGINT and
    // SIGTERM for itself.
    ::setenv("SDL_NO_SIGNAL_HANDLERS", "1", 1);
    QApplication application(Argc, Argv);
    kv::TQtMainThread mainThread;
    kv::SetMainThread(&mainThread);
    kv::InstallQtTimers();
    StartStation(ProgramFolder);
    MainForm->showMaximized();
    WaitUntilExposed();
    Shown();
    StopStation();
    kv::SetMainThread(nullptr);
    return 0;
}

}  // namespace kvbench

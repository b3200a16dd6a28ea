// kvcontrolext: the control station.
#include <QApplication>

#include "platform/ProgramPath.h"
#include "station/Main.h"
#include "station/Station.h"
#include "ui/QtMainThread.h"
#include "ui/QtTimers.h"

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    kv::TQtMainThread mainThread;
    kv::SetMainThread(&mainThread);
    kv::InstallQtTimers();

    StartStation(kv::ProgramDir());
    MainForm->showMaximized();
    const int result = QApplication::exec();
    StopStation();
    kv::SetMainThread(nullptr);
    return result;
}

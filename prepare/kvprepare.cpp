// kvprepare: the scenario writer.
#include <QApplication>
#include <cstdio>

#include "core/kv_controls.h"
#include "core/kv_ports.h"
#include "prepare/Main.h"
#include "ui/QtMainThread.h"
#include "ui/QtTimers.h"
#include "ui/QtTranslations.h"
#include "ui/Session.h"

int main(int argc, char** argv) {
    if (const auto missing = kv::MissingSessionMessage("kvprepare")) {
        std::fprintf(stderr, "%s\n", missing->c_str());
        return 1;
    }
    QApplication application(argc, argv);
    kv::LoadQtTranslations(application);
    kv::TQtMainThread mainThread;
    kv::SetMainThread(&mainThread);
    kv::InstallQtTimers();

    int result = 0;
    {
        TMainForm form;
        form.show();
        result = QApplication::exec();
    }
    // The port thread is stopped before the event loop it hands over to goes.
    delete ControlList;
    ControlList = nullptr;
    delete PortProto;
    PortProto = nullptr;
    kv::SetMainThread(nullptr);
    return result;
}

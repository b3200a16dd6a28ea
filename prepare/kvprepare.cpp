// kvprepare: the scenario writer.
#include <QApplication>
#include <cstdio>

#include "core/kv_controls.h"
#include "core/kv_ports.h"
#include "prepare/Main.h"
#include "ui/EndSignals.h"
#include "ui/QtMainThread.h"
#include "ui/QtTimers.h"
#include "ui/QtTranslations.h"
#include "ui/Session.h"

int main(int argc, char** argv) {
    if (const auto missing = kv::StartRefusal("kvprepare", argc, argv)) {
        std::fprintf(stderr, "%s\n", missing->c_str());
        return 1;
    }
    int result = 0;
    int endSignal = 0;
    {
        QApplication application(argc, argv);
        kv::LoadQtTranslations(application);
        kv::TQtMainThread mainThread;
        kv::SetMainThread(&mainThread);
        kv::InstallQtTimers();
        {
            TMainForm form;
            // Ctrl+C, kill or a closed terminal end the writer as its window
            // does: a run under way stops at its next step (it asks
            // kv::Ending()), a question on the screen is answered as by Esc
            // and never taken for a confirmation.
            kv::TEndSignals endSignals([](int) { kv::EndEventLoops(); });
            form.show();
            result = endSignals.Exec();
            endSignal = endSignals.Taken();
        }
        // The port thread is stopped before the event loop it hands over to goes.
        delete ControlList;
        ControlList = nullptr;
        delete PortProto;
        PortProto = nullptr;
        kv::SetMainThread(nullptr);
    }
    kv::EndBySignal(endSignal);
    return result;
}

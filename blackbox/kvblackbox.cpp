// kvblackbox: the black box viewer.
#include <QApplication>
#include <cstdio>

#include "blackbox/Main.h"
#include "platform/ProgramPath.h"
#include "ui/EndSignals.h"
#include "ui/QtTranslations.h"
#include "ui/Session.h"
#include "utils/Localizer.h"
#include "utils/Logs.h"

int main(int argc, char** argv) {
    if (const auto Missing = kv::StartRefusal("kvblackbox", argc, argv)) {
        std::fprintf(stderr, "%s\n", Missing->c_str());
        return 1;
    }
    LanguageFileName = kv::ProgramDir() + "kvblackbox.lng";
    // The viewer keeps no log file: what it logs (a language file that
    // cannot be read) goes to the debugger output only.
    LogDisabled = true;
    int Result = 0;
    int EndSignal = 0;
    {
        QApplication Application(argc, argv);
        kv::LoadQtTranslations(Application);
        QApplication::setApplicationName(QStringLiteral("Black Box data viewer"));
        TMainForm MainForm;
        // Ctrl+C, kill or a closed terminal end the viewer as its window
        // does, also from the file dialog it opens with.
        kv::TEndSignals EndSignals([](int) { kv::CloseAllAndQuit(); });
        MainForm.show();
        Result = EndSignals.Exec();
        EndSignal = EndSignals.Taken();
    }
    kv::EndBySignal(EndSignal);
    return Result;
}

// kvblackbox: the black box viewer.
#include <QApplication>
#include <cstdio>

#include "blackbox/Main.h"
#include "platform/ProgramPath.h"
#include "ui/QtTranslations.h"
#include "ui/Session.h"
#include "utils/Localizer.h"
#include "utils/Logs.h"

int main(int argc, char** argv)
{
    if (const auto Missing = kv::MissingSessionMessage("kvblackbox")) {
        std::fprintf(stderr, "%s\n", Missing->c_str());
        return 1;
    }
    LanguageFileName = kv::ProgramDir() + "kvblackbox.lng";
    // The viewer keeps no log file: what it logs (a language file that
    // cannot be read) goes to the debugger output only.
    LogDisabled = true;
    QApplication Application(argc, argv);
    kv::LoadQtTranslations(Application);
    QApplication::setApplicationName(QStringLiteral("Black Box data viewer"));
    TMainForm MainForm;
    MainForm.show();
    return QApplication::exec();
}

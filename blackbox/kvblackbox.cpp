// kvblackbox: the black box viewer.
#include <QApplication>

#include "blackbox/Main.h"
#include "platform/ProgramPath.h"
#include "ui/QtTranslations.h"
#include "utils/Localizer.h"
#include "utils/Logs.h"

int main(int argc, char** argv)
{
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

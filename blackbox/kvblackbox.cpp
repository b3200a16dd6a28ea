// kvblackbox: the black box viewer.
#include <QApplication>

#include "blackbox/Main.h"
#include "platform/ProgramPath.h"
#include "utils/Localizer.h"

int main(int argc, char** argv)
{
    LanguageFileName = kv::ProgramDir() + "kvblackbox.lng";
    QApplication Application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Black Box data viewer"));
    TMainForm MainForm;
    MainForm.show();
    return QApplication::exec();
}

/*
 * Installs Qt's base translations for the system locale into the application at most once, marking
 * the installed translator by object name.
 */
#include "ui/QtTranslations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace kv {

bool LoadQtTranslations(QCoreApplication& App) {
    static constexpr char Name[] = "kvQtTranslations";
    // A translator named so under App exists only after a successful load, since a failed one is
    // deleted, so finding it means the work is done.
    if (App.findChild<QTranslator*>(QLatin1String(Name), Qt::FindDirectChildrenOnly)) return true;
    auto* translator = new QTranslator(&App);  // lives as long as the application
    translator->setObjectName(QLatin1String(Name));
    if (!translator->load(QLocale::system(), QStringLiteral("qtbase"), QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return false;
    }
    return QCoreApplication::installTranslator(translator);
}

}  // namespace kv

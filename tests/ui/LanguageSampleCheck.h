#pragma once
// Checks of a program's sample language file: that it gives every numbered
// text the program's sources ask for, an entry for every component of a
// window whose built-in text is Russian, and that after localizing with it no
// Russian is left on the window.
#include <QAbstractButton>
#include <QAction>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QTableWidget>
#include <QTreeWidget>
#include <QWidget>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "ui/QtLocalizer.h"
#include "utils/IniFile.h"

namespace kv_test {

inline bool HasCyrillic(const QString& Text) {
    for (const QChar c : Text)
        if (c.script() == QChar::Script_Cyrillic) return true;
    return false;
}

// The text numbers that the sources under Folders ask for: every call of a
// lookup of the form Name(Number, ...) with Name one of Lookups.
inline std::set<int> RequestedTextNumbers(const std::vector<std::string>& Folders,
                                          const std::vector<std::string>& Lookups) {
    std::string names;
    for (const std::string& name : Lookups) names += (names.empty() ? "" : "|") + name;
    const std::regex call("\\b(?:" + names + ")\\(\\s*([0-9]+)\\s*,");
    std::set<int> numbers;
    for (const std::string& folder : Folders) {
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            const std::string extension = entry.path().extension().string();
            if (extension != ".cpp" && extension != ".h") continue;
            std::ifstream file(entry.path());
            const std::string text(std::istreambuf_iterator<char>(file), {});
            for (std::sregex_iterator it(text.begin(), text.end(), call), end; it != end; ++it)
                numbers.insert(std::stoi((*it)[1].str()));
        }
    }
    return numbers;
}

// The texts a component shows: caption, hint, file filter, column captions.
inline QStringList ComponentTexts(QObject& Component) {
    QStringList texts;
    if (auto* action = qobject_cast<QAction*>(&Component)) texts << action->text() << action->toolTip();
    if (auto* menu = qobject_cast<QMenu*>(&Component)) texts << menu->title();
    if (auto* label = qobject_cast<QLabel*>(&Component)) texts << label->text();
    if (auto* button = qobject_cast<QAbstractButton*>(&Component)) texts << button->text();
    if (auto* group = qobject_cast<QGroupBox*>(&Component)) texts << group->title();
    if (auto* tree = qobject_cast<QTreeWidget*>(&Component))
        for (int c = 0; c < tree->columnCount(); ++c) texts << tree->headerItem()->text(c);
    if (auto* widget = qobject_cast<QWidget*>(&Component)) texts << widget->toolTip();
    texts << Component.property(FileFilterProperty).toString();
    return texts;
}

// Whether Object belongs to Window and not to a window of its own under it.
inline bool OwnedBy(const QObject& Object, const QWidget& Window) {
    for (const QObject* above = &Object; above && above != &Window; above = above->parent()) {
        const auto* widget = qobject_cast<const QWidget*>(above);
        if (widget && widget->isWindow() && widget->windowType() != Qt::Popup) return false;
    }
    return true;
}

// "section: Class.Name (its Russian texts)" of every component of Window whose designed text is
// Russian and for which Sample has no entry in the component's section.
inline std::vector<std::string> ComponentsWithoutEntry(QWidget& Window, const TIniFile& Sample) {
    std::vector<std::string> missing;
    const std::string form = Window.objectName().toStdString();
    for (QObject* object : Window.findChildren<QObject*>()) {
        const QVariant kind = object->property(VclKindProperty);
        if (!kind.isValid() || object->objectName().isEmpty() || !OwnedBy(*object, Window)) continue;
        QString russian;
        for (const QString& text : ComponentTexts(*object))
            if (HasCyrillic(text)) russian += (russian.isEmpty() ? "" : " | ") + text;
        const std::string section = kind.toString().toStdString();
        const std::string key = form + "." + object->objectName().toStdString();
        if (!russian.isEmpty() && !Sample.ValueExists(section, key))
            missing.push_back(section + ": " + key + " (" + russian.toStdString() + ")");
    }
    return missing;
}

// "Class.object: text" of every text still Russian on Window: its title, and
// every caption, title, hint and column of the widgets and actions it owns.
inline std::vector<std::string> RussianLeft(QWidget& Window) {
    std::vector<std::string> left;
    const std::string form = Window.objectName().toStdString();
    if (HasCyrillic(Window.windowTitle())) left.push_back(form + ": " + Window.windowTitle().toStdString());
    for (QObject* object : Window.findChildren<QObject*>()) {
        // Hidden panels count too: the operator may bring any of them up.
        if (!OwnedBy(*object, Window)) continue;
        for (const QString& text : ComponentTexts(*object))
            if (HasCyrillic(text))
                left.push_back(form + "." + object->objectName().toStdString() + ": " + text.toStdString());
    }
    return left;
}

}  // namespace kv_test

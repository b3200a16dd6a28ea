#pragma once
// The black box viewer's main window: opens a black-box file the station
// saved, lists its consoles and shows the selected console's event memory,
// oldest entry first.
#include <QMainWindow>
#include <cstdint>
#include <string>
#include <vector>

#include "ui/FileDialog.h"
#include "ui/QtLocalizer.h"

class QAction;
class QMenu;
class QObject;
class QSplitter;
class QTableWidget;
class QTreeWidget;

class TMainForm : public QMainWindow {
    Q_OBJECT
public:
    explicit TMainForm(QWidget* Parent = nullptr);
    ~TMainForm() override;

    TQtLocalizer Localizer;

    QMenu* N1 = nullptr;
    QAction* N4 = nullptr;
    QAction* N3 = nullptr;
    QAction* N2 = nullptr;
    QTreeWidget* List = nullptr;
    QSplitter* Splitter1 = nullptr;
    QTableWidget* Grid = nullptr;
    // Stands in for the open dialog: keeps its name and localized filter.
    QObject* OpenDialog = nullptr;

    // The file after its mark, and its size.
    std::vector<uint8_t> Data;
    size_t DataSize() const { return Data.size(); }

    // The window's caption as localized, before a file's name is added.
    QString Caption;
    // The path of the file shown, as the operator reads it; empty for none.
    std::string OpenFileName;

    void N4Click();
    void N2Click();
    void ListChange();
    void ShowRecords();

protected:
    void showEvent(QShowEvent* Event) override;

private:
    void FormShow();
    // The caption, with the open file's path when there is one.
    void ShowTitle();
    // Empties the grid, headings included, as it is before any console is shown.
    void ClearGrid();
    void Warn(const std::string& Text);
    // The words of the open dialog: texts 23 to 33; the viewer saves nothing,
    // so the words of saving stay built-in.
    kv::TFileDialogTexts FileDialogTexts() const;
    bool shown_ = false;
};

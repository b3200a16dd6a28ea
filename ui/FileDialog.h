#pragma once
// The programs' open and save dialog. Qt's own file dialog leaves out every
// file whose name is not valid UTF-8, so a show prepared on Windows and
// copied over, its name in Windows-1251 bytes, could not be chosen. This
// dialog lists a folder by its bytes, shows such names as Windows-1251 and
// gives back the path as the bytes that name the file; a name or path typed
// as the dialog shows it resolves to those bytes, one folder at a time.
//
// Keys: Enter opens the entry or the name typed; "..", Backspace in the list
// (or in an empty name field) and Alt+Up go to the folder above; "~" to the
// home folder. A path that cannot be gone to or opened is said so.
#include <QDialog>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class QComboBox;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QToolButton;

namespace kv {

enum class TFileDialogMode { Open, Save };

// The dialog's own words; each program gives its numbered texts (the writer
// keeps these built-in ones).
struct TFileDialogTexts {
    std::string Open = "Открыть";
    std::string Save = "Сохранить";
    std::string Cancel = "Отмена";
    std::string Folder = "Папка:";
    std::string FileName = "Имя файла:";
    std::string FileType = "Тип файлов:";
    std::string Up = "В папку выше (Alt+Вверх)";
    std::string Home = "Домашняя папка";
    std::string NoFolder = "Папка не найдена.";
    std::string NoFile = "Файл не найден.";
    std::string NoAccess = "Нет доступа.";
    std::string NotReadable = "Не удалось прочитать.";
    std::string NoWrite = "Нет прав на запись.";
    std::string Replace = "Файл уже существует. Заменить его?";
};

// Installs what gives the texts at each dialog (nullptr: the built-in ones).
void SetFileDialogTexts(std::function<TFileDialogTexts()> Texts);

class TFileDialog final : public QDialog {
    Q_OBJECT
public:
    // Filter is "text|mask;mask|text|mask" as the language files write it;
    // Start a folder, or a file whose folder is shown with its name filled in.
    // A start without a folder begins where the last dialog of the run ended
    // with a choice, or else in the working folder.
    TFileDialog(QWidget* Parent, TFileDialogMode Mode, const std::string& Caption, const std::string& Filter,
                const std::string& Start);

    // The folder shown, as bytes, with its trailing '/'.
    const std::string& Folder() const { return folder_; }
    // Shows Folder (bytes); false, and the folder stays, when it cannot be read.
    bool ShowFolder(const std::string& Folder);
    // The chosen file's path as bytes; set once the dialog is accepted.
    const std::optional<std::string>& Chosen() const { return chosen_; }
    // What the Open or Save button does: goes to the folder that the name
    // field names, or takes the file it names (a saved file that exists
    // after the question), or says why neither can be.
    void AcceptTyped();
    void GoUp();
    void GoHome();

    QListWidget* Entries = nullptr;
    QLineEdit* FileNameEdit = nullptr;
    QComboBox* FileTypes = nullptr;
    QToolButton* UpButton = nullptr;
    QToolButton* HomeButton = nullptr;
    QPushButton* AcceptButton = nullptr;
    QPushButton* CancelButton = nullptr;

protected:
    void showEvent(QShowEvent* Event) override;
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    void CreateComponents();
    void ConnectComponents();
    // Shows the folder of Start (see the constructor), its file name filled in.
    void ShowStart(const std::string& Start);

    struct TEntry {
        std::string Bytes;  // the name as the folder holds it
        QString Shown;      // the name as the operator reads it
        bool IsFolder = false;
    };
    // Lists Folder; 0, or the system's error when it cannot be read.
    int List(const std::string& Folder);
    // Goes to Folder, or says why it cannot.
    bool Enter(const std::string& Folder);
    // The reason shown for a path that failed with the system's Error.
    const std::string& ReasonOf(int Error) const;
    void Relist();
    void Activate(QListWidgetItem* Item);
    // Takes Path as the file chosen when the mode allows it, or says why not.
    void Choose(const std::string& Path);
    // Shows Path and Reason in a box over the dialog.
    void Tell(const std::string& Path, const std::string& Reason);

    TFileDialogMode mode_;
    TFileDialogTexts texts_;
    QLineEdit* lookIn_ = nullptr;
    std::vector<std::pair<std::string, std::vector<std::string>>> types_;  // text, masks
    std::vector<TEntry> all_;                                              // every entry of the folder, folders first
    std::vector<const TEntry*> entries_;  // those listed under the file type chosen, row by row
    std::string folder_;
    std::optional<std::string> chosen_;
};

}  // namespace kv

#pragma once
// The programs' open dialog. Qt's own file dialog leaves out every file whose
// name is not valid UTF-8, so a show prepared on Windows and copied over, its
// name in Windows-1251 bytes, could not be chosen. This dialog lists a folder
// by its bytes, shows such names as Windows-1251 and gives back the path as
// the bytes that open the file.
#include <QDialog>
#include <optional>
#include <string>
#include <vector>

class QComboBox;
class QLineEdit;
class QListWidget;
class QListWidgetItem;

namespace kv {

class TOpenFileDialog final : public QDialog {
    Q_OBJECT
public:
    // Filter is "text|mask;mask|text|mask" as the language files write it;
    // Start a folder, or a file whose folder is shown with its name filled in
    // (empty: the working folder).
    TOpenFileDialog(QWidget* Parent, const std::string& Caption, const std::string& Filter, const std::string& Start);

    // The folder shown, as bytes, with its trailing '/'.
    const std::string& Folder() const { return folder_; }
    // Shows Folder (bytes); false, and the folder stays, when it cannot be read.
    bool ShowFolder(const std::string& Folder);
    // The chosen file's path as bytes; set once the dialog is accepted.
    const std::optional<std::string>& Chosen() const { return chosen_; }
    // Opens what the name field names: a folder is shown, a file accepts the
    // dialog. The field's text is matched against the listed names first, so
    // a Windows-1251 name shown as text opens by its own bytes.
    void OpenTyped();

    QListWidget* Entries = nullptr;
    QLineEdit* FileNameEdit = nullptr;
    QComboBox* FileTypes = nullptr;

protected:
    void showEvent(QShowEvent* Event) override;

private:
    struct TEntry {
        std::string Bytes;  // the name as the folder holds it
        bool IsFolder = false;
    };
    // The masks of the file type chosen.
    std::vector<std::string> Masks() const;
    void Relist();
    void Activate(QListWidgetItem* Item);
    // The path of a name typed or picked: absolute, or in the folder shown.
    std::string PathOf(const std::string& Name) const;

    QLineEdit* lookIn_ = nullptr;
    std::vector<std::pair<std::string, std::vector<std::string>>> types_;  // text, masks
    std::vector<TEntry> all_;                                              // every entry of the folder, folders first
    std::vector<TEntry> entries_;  // those listed under the file type chosen, row by row
    std::string folder_;
    std::optional<std::string> chosen_;
};

}  // namespace kv

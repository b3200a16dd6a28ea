// The programs' open dialog on a folder of its own: names made on Windows
// (Windows-1251 bytes) are listed as Windows-1251 text beside UTF-8 names and
// open by their own bytes; masks match without letter case; folders open.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <filesystem>
#include <fstream>

#include "tests/ui/OpenDialogDriver.h"
#include "tests/ui/QtTestApp.h"
#include "ui/FileDialog.h"
#include "ui/Prompts.h"

namespace {

// "Салют.txt" in Windows-1251 bytes.
const std::string WindowsName = "\xD1\xE0\xEB\xFE\xF2.txt";

class OpenFileDialogTest : public ::testing::Test {
protected:
    OpenFileDialogTest() {
        kv_test::QtTestApp();
        std::filesystem::create_directories(folder / "Шоу");
        for (const std::string& name : {WindowsName, std::string("Фейерверк.txt"), std::string("OLD.TXT"),
                                        std::string("music.mp3"), std::string(".hidden.txt")})
            std::ofstream(folder / name) << "1 5 1\r\n";
    }
    ~OpenFileDialogTest() override {
        kv::SetModalRunner(nullptr);
        std::filesystem::remove_all(folder);
    }

    static QStringList Listed(const kv::TOpenFileDialog& Dialog) {
        QStringList names;
        for (int row = 0; row < Dialog.Entries->count(); ++row) names << Dialog.Entries->item(row)->text();
        return names;
    }

    std::filesystem::path folder = std::filesystem::temp_directory_path() / ("kvdialog-" + std::to_string(::getpid()));
    std::string Folder() const { return folder.string() + "/"; }
};

TEST_F(OpenFileDialogTest, ListsWindowsNamesBesideUtf8OnesAndOpensThemByTheirBytes) {
    kv::TOpenFileDialog dialog(nullptr, "", "Текстовые файлы|*.txt|Все файлы|*.*", Folder());
    EXPECT_EQ(Listed(dialog), (QStringList{"Шоу", "OLD.TXT", "Салют.txt", "Фейерверк.txt"}));

    dialog.FileNameEdit->setText("Салют.txt");
    dialog.OpenTyped();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    ASSERT_TRUE(dialog.Chosen());
    EXPECT_EQ(*dialog.Chosen(), Folder() + WindowsName);
}

TEST_F(OpenFileDialogTest, TheFileTypeChangesTheListAndAFolderOpensInPlace) {
    kv::TOpenFileDialog dialog(nullptr, "", "Текстовые файлы|*.txt|Все файлы|*.*", Folder() + "Фейерверк.txt");
    EXPECT_EQ(dialog.FileNameEdit->text(), "Фейерверк.txt");
    dialog.FileTypes->setCurrentIndex(1);
    EXPECT_EQ(Listed(dialog), (QStringList{"Шоу", "music.mp3", "OLD.TXT", "Салют.txt", "Фейерверк.txt"}));

    dialog.FileNameEdit->setText("Шоу");
    dialog.OpenTyped();
    EXPECT_NE(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.Folder(), Folder() + "Шоу/");
    EXPECT_TRUE(Listed(dialog).isEmpty());
    // A name that is not there accepts nothing.
    dialog.FileNameEdit->setText("nothing.txt");
    dialog.OpenTyped();
    EXPECT_FALSE(dialog.Chosen());
}

TEST_F(OpenFileDialogTest, ThePromptsOpenThroughIt) {
    kv_test::PickInOpenDialog(Folder(), "Салют.txt");
    kv::TQtPrompts prompts;
    EXPECT_EQ(prompts.OpenFileName(nullptr, {"", "Текстовые файлы|*.txt", "", ""}), Folder() + WindowsName);
    kv_test::PickInOpenDialog(Folder(), "missing.txt");
    EXPECT_EQ(prompts.OpenFileName(nullptr, {"", "Текстовые файлы|*.txt", "", ""}), std::nullopt);
}

}  // namespace

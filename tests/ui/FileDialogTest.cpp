// The programs' file dialog on a folder of its own, open and save alike:
// names made on Windows (Windows-1251 bytes), UTF-8 names and names that are
// neither are listed as text and taken by their own bytes, also inside a
// full path typed as the dialog shows it; a path that cannot be gone to says
// why; the parent and home keys, the Tab order, the first arrow, the folder
// kept for the run, "*.*", the question before a file is replaced, and a
// folder of 5 000 files.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

#include "tests/ui/OpenDialogDriver.h"
#include "tests/ui/QtTestApp.h"
#include "ui/FileDialog.h"
#include "ui/Prompts.h"

namespace {

namespace fs = std::filesystem;
using kv::TFileDialog;
using kv::TFileDialogMode;

// "Салют.txt" and the folder "Папка" in Windows-1251 bytes.
const std::string WindowsName = "\xD1\xE0\xEB\xFE\xF2.txt";
const std::string WindowsFolder = "\xCF\xE0\xEF\xEA\xE0";
// Neither UTF-8 nor a whole Windows-1251 text (0x98 is not in the code page):
// shown as Windows-1251 with '?' for the byte it lacks.
const std::string InvalidName = "\xFF\x98-bad.txt";
const QString InvalidShown = "я?-bad.txt";

// Default-constructed, so these hold the built-in texts; the refused-path cases compare the boxes
// against them, which holds only while no test has left its own texts installed
// (SpeaksInTheTextsTheProgramGives resets them with nullptr).
const kv::TFileDialogTexts Texts;  // the built-in ones, as no program installed others
// Pairs of shown type name and pattern joined by '|': index 0 is the text files and index 1 is
// every file, the indices that TListCase::Type selects.
const std::string Filter = "Текстовые файлы|*.txt|Все файлы|*.*";

// Permissions do not bind root: while one of these lives, a test run as root
// acts as "nobody" (real and effective), keeping root as the saved user to
// come back to.
class TAsOtherUser {
public:
    // Only a root run switches users; any other user already meets the permissions.
    TAsOtherUser() : root_(::geteuid() == 0) {
        if (root_) {
            // The arguments are real, effective and saved uid: 65534 for the first two makes the
            // permission checks bind, and the saved 0 is what lets the destructor switch back.
            EXPECT_EQ(::setresuid(65534, 65534, 0), 0);
        }
    }
    ~TAsOtherUser() {
        if (root_) {
            // Root must come back before the fixture's destructor, which chmods and removes
            // folders the root run created; so the tests keep each TAsOtherUser in its own inner
            // block.
            EXPECT_EQ(::setresuid(0, 0, 0), 0);
        }
    }
    // A copy would switch back to root a second time, from whichever copy died first.
    TAsOtherUser(const TAsOtherUser&) = delete;
    TAsOtherUser& operator=(const TAsOtherUser&) = delete;

private:
    bool root_;
};

// Each test gets a fresh folder named after the process id, filled in the constructor and removed
// in the destructor; HOME points into it for the test's lifetime.
class FileDialogTest : public ::testing::Test {
protected:
    FileDialogTest() {
        kv_test::QtTestApp();
        // "closed" and "readonly" lose their permissions only after the files below are written;
        // mode 0 keeps a non-root user from listing "closed", and 0555 keeps one from writing into
        // "readonly".
        for (const char* sub : {"Шоу", "closed", "readonly"}) fs::create_directories(folder / sub);
        fs::create_directories(folder / WindowsFolder);
        for (const std::string& name : {WindowsName, std::string("Фейерверк.txt"), std::string("OLD.TXT"),
                                        std::string("music.mp3"), std::string("README"), std::string(".hidden.txt"),
                                        InvalidName, WindowsFolder + "/inner.txt", std::string("Шоу/home.txt")})
            std::ofstream(folder / name) << "1 5 1\r\n";
        ::chmod((folder / "closed").c_str(), 0);
        ::chmod((folder / "readonly").c_str(), 0555);
        // HOME is saved so the destructor can restore it, or unset it if it was unset; meanwhile
        // it points at "Шоу", where "~" and the Home button lead.
        const char* home = std::getenv("HOME");
        savedHome = home ? std::optional<std::string>(home) : std::nullopt;
        ::setenv("HOME", (folder / "Шоу").c_str(), 1);
    }
    // The modal runner is cleared so one set by a test cannot drive the next test's dialogs.
    ~FileDialogTest() override {
        kv::SetModalRunner(nullptr);
        if (savedHome)
            ::setenv("HOME", savedHome->c_str(), 1);
        else
            ::unsetenv("HOME");
        ::chmod((folder / "closed").c_str(), 0755);
        ::chmod((folder / "readonly").c_str(), 0755);
        // The permissions are given back just before, since a non-root run could not descend into
        // "closed" to remove it.
        fs::remove_all(folder);
    }

    // Rows are read in list order, so a comparison with this list also checks the sorting.
    static QStringList Listed(const TFileDialog& Dialog) {
        QStringList names;
        for (int row = 0; row < Dialog.Entries->count(); ++row) names << Dialog.Entries->item(row)->text();
        return names;
    }
    // Types Text into the name field and presses the dialog's Open or Save.
    static void Type(TFileDialog& Dialog, const std::string& Text) {
        // No key events are sent, so this works on a dialog that was never shown.
        Dialog.FileNameEdit->setText(QString::fromStdString(Text));
        Dialog.AcceptButton->click();
    }
    // The dialog shown and active, as the operator has it.
    static void ShowActive(TFileDialog& Dialog) {
        // Key clicks and focus checks need the dialog shown and active. The ASSERT ends only this
        // helper on failure, not the test that called it.
        Dialog.show();
        QApplication::setActiveWindow(&Dialog);
        ASSERT_TRUE(QTest::qWaitForWindowActive(&Dialog));
    }
    // Each box the dialog showed: its text.
    std::vector<std::string> Told() const {
        // Only the texts are kept; Asked also carries the buttons and the caption, which some
        // tests read directly.
        std::vector<std::string> texts;
        for (const auto& asked : prompts.Asked) texts.push_back(asked.Text);
        return texts;
    }

    fs::path folder = fs::temp_directory_path() / ("kvdialog-" + std::to_string(::getpid()));
    // Has a trailing slash because dialog.Folder() reports folders with one, so the expected
    // values are built by appending.
    std::string Folder() const { return folder.string() + "/"; }
    std::optional<std::string> savedHome;
    // Tests set Answers before an action that asks a question and read Asked afterwards.
    kv::TScriptedPrompts prompts;  // the dialog's boxes: recorded, answered from the script
};

// ---------------------------------------------------------------- listing

struct TListCase {
    const char* Name;
    int Type;
    QStringList Listed;
    // Prints the case name alone, so a failing case is named rather than shown as a dump of its
    // fields.
    friend void PrintTo(const TListCase& Case, std::ostream* Out) { *Out << Case.Name; }
};

class FileDialogListing : public FileDialogTest, public ::testing::WithParamInterface<TListCase> {};

TEST_P(FileDialogListing, ListsFoldersFirstThenTheFilesOfTheTypeByTheirShownNames) {
    // The same listing is expected whether the dialog opens or saves.
    for (TFileDialogMode mode : {TFileDialogMode::Open, TFileDialogMode::Save}) {
        // The arguments are parent, mode, title (empty here), filter and the path to start at.
        TFileDialog dialog(nullptr, mode, "", Filter, Folder());
        // Changing the type relists the folder, so the expected list depends on it.
        dialog.FileTypes->setCurrentIndex(GetParam().Type);
        // Folders come first, then files, sorted case-insensitively by shown name: under "*.*",
        // "music.mp3", "OLD.TXT", "README" fall in that order, where a byte order would put
        // "music.mp3" after "README". "*.txt" also matches "OLD.TXT".
        EXPECT_EQ(Listed(dialog), GetParam().Listed);
    }
}

INSTANTIATE_TEST_SUITE_P(Types, FileDialogListing,
                         ::testing::Values(TListCase{"Text",
                                                     0,
                                                     {"closed", "readonly", "Папка", "Шоу", "OLD.TXT", "Салют.txt",
                                                      "Фейерверк.txt", InvalidShown}},
                                           // "*.*" is every file, also one without a dot.
                                           TListCase{"AllFiles",
                                                     1,
                                                     {"closed", "readonly", "Папка", "Шоу", "music.mp3", "OLD.TXT",
                                                      "README", "Салют.txt", "Фейерверк.txt", InvalidShown}}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// Also checks the sorting across thousands of names in three scripts.
TEST_F(FileDialogTest, AFolderOf5000FilesIsListedWholeAndInOrder) {
    const fs::path big = folder / "big";
    fs::create_directories(big);
    for (int i = 0; i < 5000; ++i) {
        // The number is always four digits: i = 7 gives "10007", and substr(1) gives "0007".
        const std::string number = std::to_string(10000 + i).substr(1);
        // i % 3 picks the prefix: i = 0, 3, … are "Салют", i = 1, 4, … are "Шоу", and i = 2, 5, …
        // are "show".
        const std::string name = i % 3 == 0   ? "\xD1\xE0\xEB\xFE\xF2 " + number + ".txt"  // "Салют NNNN.txt"
                                 : i % 3 == 1 ? "Шоу " + number + ".txt"
                                              : "show " + number + ".txt";
        std::ofstream(big / name) << "1 5 1\r\n";
    }
    TFileDialog dialog(nullptr, TFileDialogMode::Open, "", Filter, big.string());
    const QStringList listed = Listed(dialog);
    ASSERT_EQ(listed.size(), 5000);
    // There are 1666 "show" names (i = 2 to 4997 in steps of 3) at rows 0–1665, so Latin sorts
    // before Cyrillic.
    EXPECT_EQ(listed.front(), "show 0002.txt");
    EXPECT_EQ(listed[1665], "show 4997.txt");
    // Next come the 1667 "Салют" names (i = 0 to 4998) at rows 1666–3332, then the 1667 "Шоу"
    // names at rows 3333–4999, so "С" sorts before "Ш".
    EXPECT_EQ(listed[1666], "Салют 0000.txt");
    EXPECT_EQ(listed.back(), "Шоу 4999.txt");
    Type(dialog, "Салют 4998.txt");
    // The name is typed as it is shown, yet Chosen() gives the bytes on disk.
    EXPECT_EQ(dialog.Chosen(), big.string() + "/\xD1\xE0\xEB\xFE\xF2 4998.txt");
}

// ---------------------------------------------------------------- typed names and paths

struct TTypedCase {
    const char* Name;
    std::string Typed;
    std::string Chosen;  // below the test's folder; empty: none
    std::string Shown;   // the folder shown afterwards, below the test's folder
    friend void PrintTo(const TTypedCase& Case, std::ostream* Out) { *Out << Case.Name; }
};

class FileDialogTyped : public FileDialogTest, public ::testing::WithParamInterface<TTypedCase> {};

TEST_P(FileDialogTyped, ATypedNameOrPathOpensByTheBytesOfTheListedNames) {
    const TTypedCase& c = GetParam();
    TFileDialog dialog(nullptr, TFileDialogMode::Open, "", Filter, Folder());
    // A leading '+' is replaced by the test's folder, giving a full path; any other text is typed
    // as it stands, relative to the folder shown.
    Type(dialog, c.Typed.starts_with('+') ? Folder() + c.Typed.substr(1) : c.Typed);
    // An empty Chosen in the case means no choice: nullopt, and the dialog is not accepted.
    EXPECT_EQ(dialog.Chosen(), c.Chosen.empty() ? std::nullopt : std::optional<std::string>(Folder() + c.Chosen));
    EXPECT_EQ(dialog.result(), c.Chosen.empty() ? QDialog::Rejected : QDialog::Accepted);
    // A file choice leaves the shown folder where the path led; going to a folder makes that
    // folder the shown one.
    EXPECT_EQ(dialog.Folder(), Folder() + c.Shown);
    if (c.Chosen.empty()) {
        EXPECT_TRUE(dialog.FileNameEdit->text().isEmpty()) << "a folder gone to clears the name";
    }
    // None of these paths may raise a box.
    EXPECT_EQ(Told(), std::vector<std::string>{});
}

// '+' stands for the test's folder, typed as a full path.
INSTANTIATE_TEST_SUITE_P(
    Paths, FileDialogTyped,
    ::testing::Values(TTypedCase{"WindowsName", "Салют.txt", WindowsName, ""},
                      TTypedCase{"Utf8Name", "Фейерверк.txt", "Фейерверк.txt", ""},
                      TTypedCase{"InvalidName", InvalidShown.toStdString(), InvalidName, ""},
                      TTypedCase{"FullPathOfAWindowsName", "+Салют.txt", WindowsName, ""},
                      TTypedCase{"FullPathThroughAWindowsFolder", "+Папка/inner.txt", WindowsFolder + "/inner.txt", ""},
                      TTypedCase{"RelativePathWithDots", "./Шоу/../Папка/inner.txt", WindowsFolder + "/inner.txt", ""},
                      TTypedCase{"Folder", "Шоу", "", "Шоу/"},
                      TTypedCase{"WindowsFolder", "Папка", "", WindowsFolder + "/"},
                      TTypedCase{"FullPathOfAFolder", "+Папка/", "", WindowsFolder + "/"},
                      TTypedCase{"Home", "~", "", "Шоу/"}, TTypedCase{"InHome", "~/home.txt", "Шоу/home.txt", ""},
                      TTypedCase{"HiddenByName", ".hidden.txt", ".hidden.txt", ""}),
    [](const auto& Info) { return std::string(Info.param.Name); });

TEST_F(FileDialogTest, DotDotGoesUpAndUpThenGoesFurtherUp) {
    // The start path names a file that does not exist, through "..": the dialog shows its folder,
    // with the "Шоу/.." step resolved away.
    TFileDialog dialog(nullptr, TFileDialogMode::Open, "", Filter, Folder() + "Шоу/../" + WindowsFolder + "/a.txt");
    EXPECT_EQ(dialog.Folder(), Folder() + WindowsFolder + "/");
    Type(dialog, "..");
    EXPECT_EQ(dialog.Folder(), Folder());
    // From the test's own folder the Up button leads out of it, to the temporary folder that holds
    // it.
    dialog.UpButton->click();
    EXPECT_EQ(dialog.Folder(), folder.parent_path().string() + "/");
}

struct TRefusedCase {
    const char* Name;
    TFileDialogMode Mode;
    std::string Typed;  // '+': the test's folder
    std::string Path;   // what the box names, below the test's folder
    std::string Reason;
    friend void PrintTo(const TRefusedCase& Case, std::ostream* Out) { *Out << Case.Name; }
};

class FileDialogRefused : public FileDialogTest, public ::testing::WithParamInterface<TRefusedCase> {};

// Run as a user without the permissions, also when the tests run as root.
TEST_P(FileDialogRefused, APathThatCannotBeTakenIsSaidSoAndTheDialogStays) {
    const TRefusedCase& c = GetParam();
    // The dialog is built as root, so only the typed path is checked under the other user.
    TFileDialog dialog(nullptr, c.Mode, "", Filter, Folder());
    {
        TAsOtherUser other;
        // The inner block brings root back before the checks and before the fixture's destructor.
        Type(dialog, c.Typed.starts_with('+') ? Folder() + c.Typed.substr(1) : c.Typed);
    }
    // The box text is the quoted path, a newline and the reason. The path names the first part
    // that failed, not the whole typed path: "+nothing/a.dat" names "nothing/".
    EXPECT_EQ(Told(), std::vector<std::string>{"\"" + Folder() + c.Path + "\"\n" + c.Reason});
    EXPECT_NE(dialog.result(), QDialog::Accepted);
    EXPECT_FALSE(dialog.Chosen());
    // A refused path changes neither the folder shown nor the typed name.
    EXPECT_EQ(dialog.Folder(), Folder());
    EXPECT_FALSE(dialog.FileNameEdit->text().isEmpty()) << "the name stays to be mended";
}

// "closed" is typed without a slash yet is named as "closed/", and a file used as a folder
// ("OLD.TXT/a.txt") is named as the folder "OLD.TXT/".
INSTANTIATE_TEST_SUITE_P(
    Paths, FileDialogRefused,
    ::testing::Values(
        TRefusedCase{"MissingFile", TFileDialogMode::Open, "nothing.txt", "nothing.txt", Texts.NoFile},
        TRefusedCase{"MissingFolder", TFileDialogMode::Open, "nothing/", "nothing/", Texts.NoFolder},
        TRefusedCase{"MissingFolderOnTheWay", TFileDialogMode::Save, "+nothing/a.dat", "nothing/", Texts.NoFolder},
        TRefusedCase{"AFileAsAFolder", TFileDialogMode::Open, "OLD.TXT/a.txt", "OLD.TXT/", Texts.NoFolder},
        TRefusedCase{"FolderWithoutPermission", TFileDialogMode::Open, "closed", "closed/", Texts.NoAccess},
        TRefusedCase{"FileInAFolderWithoutPermission", TFileDialogMode::Open, "+closed/a.txt", "closed/a.txt",
                     Texts.NoAccess},
        TRefusedCase{"SaveIntoAFolderWithoutWriting", TFileDialogMode::Save, "readonly/new.dat", "readonly/",
                     Texts.NoWrite}),
    [](const auto& Info) { return std::string(Info.param.Name); });

TEST_F(FileDialogTest, AFolderWithoutPermissionIsSaidSoWhenPickedInTheList) {
    TFileDialog dialog(nullptr, TFileDialogMode::Open, "", Filter, Folder());
    const QList<QListWidgetItem*> closed = dialog.Entries->findItems("closed", Qt::MatchExactly);
    ASSERT_EQ(closed.size(), 1);
    {
        TAsOtherUser other;
        // Emitting the signal activates the row as a double click or Enter would, with no window
        // shown.
        emit dialog.Entries->itemActivated(closed.front());
    }
    EXPECT_EQ(Told(), std::vector<std::string>{"\"" + Folder() + "closed/\"\n" + Texts.NoAccess});
    EXPECT_EQ(dialog.Folder(), Folder());
    // The refused folder leaves the current folder's listing in place.
    EXPECT_FALSE(Listed(dialog).isEmpty());
}

// ---------------------------------------------------------------- keys and buttons

struct TParentCase {
    const char* Name;
    // Called on a dialog that is shown and active, so key clicks reach the widgets.
    std::function<void(TFileDialog&)> Press;
    friend void PrintTo(const TParentCase& Case, std::ostream* Out) { *Out << Case.Name; }
};

class FileDialogParent : public FileDialogTest, public ::testing::WithParamInterface<TParentCase> {};

TEST_P(FileDialogParent, GoesToTheFolderAbove) {
    // The start path has no trailing slash; "Шоу" is an existing folder, so the dialog shows that
    // folder itself.
    TFileDialog dialog(nullptr, TFileDialogMode::Open, "", Filter, Folder() + "Шоу");
    ShowActive(dialog);
    GetParam().Press(dialog);
    EXPECT_EQ(dialog.Folder(), Folder());
    // The first row is "closed", the parent's first folder, so the parent was relisted.
    EXPECT_EQ(Listed(dialog).front(), "closed");
}

INSTANTIATE_TEST_SUITE_P(
    Keys, FileDialogParent,
    ::testing::Values(
        TParentCase{"UpButton", [](TFileDialog& D) { D.UpButton->click(); }},
        TParentCase{"AltUpInTheName",
                    [](TFileDialog& D) { QTest::keyClick(D.FileNameEdit, Qt::Key_Up, Qt::AltModifier); }},
        TParentCase{"AltUpInTheList", [](TFileDialog& D) { QTest::keyClick(D.Entries, Qt::Key_Up, Qt::AltModifier); }},
        TParentCase{"BackspaceInTheList", [](TFileDialog& D) { QTest::keyClick(D.Entries, Qt::Key_Backspace); }},
        TParentCase{"BackspaceInAnEmptyName",
                    [](TFileDialog& D) {
                        D.FileNameEdit->setText("a");
                        // Only the second Backspace, given to an empty name, goes up.
                        QTest::keyClick(D.FileNameEdit, Qt::Key_Backspace);  // takes the letter
                        QTest::keyClick(D.FileNameEdit, Qt::Key_Backspace);
                    }},
        TParentCase{"DotDotAndEnter",
                    [](TFileDialog& D) {
                        QTest::keyClicks(D.FileNameEdit, "..");
                        QTest::keyClick(D.FileNameEdit, Qt::Key_Return);
                    }}),
    [](const auto& Info) { return std::string(Info.param.Name); });

TEST_F(FileDialogTest, TheHomeButtonGoesHome) {
    TFileDialog dialog(nullptr, TFileDialogMode::Save, "", Filter, Folder() + WindowsFolder + "/x.dat");
    // In the Save mode the Home button changes only the folder; the name to save under stays in
    // the field.
    dialog.HomeButton->click();
    EXPECT_EQ(dialog.Folder(), Folder() + "Шоу/");
    EXPECT_EQ(dialog.FileNameEdit->text(), "x.dat") << "the name to save under stays";
}

TEST_F(FileDialogTest, TabGoesFromTheNameToTheListTheTypeAndTheButtons) {
    TFileDialog dialog(nullptr, TFileDialogMode::Open, "", Filter, Folder());
    ShowActive(dialog);
    // FileNameEdit appears again at the end, so the Tab order also has to wrap round from the
    // Cancel button.
    const std::vector<QWidget*> order = {dialog.FileNameEdit, dialog.Entries,      dialog.FileTypes,
                                         dialog.AcceptButton, dialog.CancelButton, dialog.FileNameEdit};
    EXPECT_EQ(QApplication::focusWidget(), order.front());
    for (size_t i = 1; i < order.size(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), order[i])
            << "Tab " << i << " is at " << QApplication::focusWidget()->objectName().toStdString();
    }
}

TEST_F(FileDialogTest, TheFirstArrowPicksTheFirstEntryAndLeavesATypedNameUntilThen) {
    TFileDialog dialog(nullptr, TFileDialogMode::Open, "", Filter, Folder());
    ShowActive(dialog);
    QTest::keyClicks(dialog.FileNameEdit, "typed.txt");
    QTest::keyClick(dialog.FileNameEdit, Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), dialog.Entries);
    EXPECT_EQ(dialog.FileNameEdit->text(), "typed.txt");
    // The first arrow picks row 0 rather than moving past it, and only then does the picked
    // entry's text replace "typed.txt".
    QTest::keyClick(dialog.Entries, Qt::Key_Down);
    EXPECT_EQ(dialog.Entries->currentRow(), 0);
    EXPECT_EQ(dialog.FileNameEdit->text(), "closed");
    QTest::keyClick(dialog.Entries, Qt::Key_Down);
    EXPECT_EQ(dialog.Entries->currentRow(), 1);
    // Enter on a folder goes in; there the first arrow again picks the first entry.
    QTest::keyClick(dialog.Entries, Qt::Key_Down);
    QTest::keyClick(dialog.Entries, Qt::Key_Return);
    ASSERT_EQ(dialog.Folder(), Folder() + WindowsFolder + "/");
    QTest::keyClick(dialog.Entries, Qt::Key_Up);
    EXPECT_EQ(dialog.Entries->currentRow(), 0);
    QTest::keyClick(dialog.Entries, Qt::Key_Return);
    EXPECT_EQ(dialog.Chosen(), Folder() + WindowsFolder + "/inner.txt");
}

// ---------------------------------------------------------------- the run's folder

TEST_F(FileDialogTest, TheFolderOfTheLastChoiceIsWhereTheNextDialogsStart) {
    // The runner set here makes the next file dialog pick "inner.txt" in that folder; it is
    // cleared just after, so the dialogs below are built without being driven.
    kv_test::PickInOpenDialog(Folder() + WindowsFolder, "inner.txt");
    kv::TQtPrompts qt;
    ASSERT_EQ(qt.OpenFileName(nullptr, {"", Filter, "", ""}), Folder() + WindowsFolder + "/inner.txt");
    kv::SetModalRunner(nullptr);

    // An empty start path starts in the folder of the last choice this run.
    TFileDialog open(nullptr, TFileDialogMode::Open, "", Filter, "");
    EXPECT_EQ(open.Folder(), Folder() + WindowsFolder + "/");
    // A start path of a bare name also starts in that folder, with the name kept in the field.
    TFileDialog save(nullptr, TFileDialogMode::Save, "", Filter, "16.12.2026.dat");
    EXPECT_EQ(save.Folder(), Folder() + WindowsFolder + "/");
    EXPECT_EQ(save.FileNameEdit->text(), "16.12.2026.dat");
    // A start that names its folder keeps it.
    TFileDialog named(nullptr, TFileDialogMode::Open, "", Filter, Folder() + "Шоу/home.txt");
    EXPECT_EQ(named.Folder(), Folder() + "Шоу/");
    // A cancelled dialog leaves the run's folder as it was.
    open.ShowFolder(Folder());
    open.reject();
    EXPECT_EQ(TFileDialog(nullptr, TFileDialogMode::Open, "", Filter, "").Folder(), Folder() + WindowsFolder + "/");
}

// ---------------------------------------------------------------- saving

TEST_F(FileDialogTest, SavingTakesANewNameInTheFolderShown) {
    // The start path names a file that does not exist yet; accepting takes it as it is, with no
    // question.
    TFileDialog dialog(nullptr, TFileDialogMode::Save, "", Filter, Folder() + WindowsFolder + "/16.12.2026.dat");
    dialog.AcceptButton->click();
    EXPECT_EQ(dialog.Chosen(), Folder() + WindowsFolder + "/16.12.2026.dat");
    EXPECT_EQ(Told(), std::vector<std::string>{});
}

TEST_F(FileDialogTest, SavingOverAFileAsksAndNoStaysInTheDialog) {
    TFileDialog dialog(nullptr, TFileDialogMode::Save, "", Filter, Folder());
    const std::string question = "\"" + Folder() + "Салют.txt\"\n" + Texts.Replace;
    // The scripted answer No leaves the dialog open, with nothing chosen.
    prompts.Answers = {kv::PromptNo};
    Type(dialog, "Салют.txt");
    ASSERT_EQ(Told(), std::vector<std::string>{question});
    EXPECT_EQ(prompts.Asked.back().Buttons, kv::PromptYes | kv::PromptNo);
    EXPECT_FALSE(dialog.Chosen());
    EXPECT_NE(dialog.result(), QDialog::Accepted);

    // Picked in the list, the same file: asked again; Yes takes its bytes.
    prompts.Answers = {kv::PromptYes};
    // Picking the same file in the list asks the same question. The question names it by its shown
    // name, while Chosen() gives its Windows-1251 bytes.
    emit dialog.Entries->itemActivated(dialog.Entries->findItems("Салют.txt", Qt::MatchExactly).front());
    EXPECT_EQ(Told(), (std::vector<std::string>{question, question}));
    EXPECT_EQ(dialog.Chosen(), Folder() + WindowsName);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

TEST_F(FileDialogTest, ThePromptsOpenAndSaveThroughIt) {
    kv::TQtPrompts qt;
    kv_test::PickInOpenDialog(Folder(), "Салют.txt");
    EXPECT_EQ(qt.OpenFileName(nullptr, {"", "Текстовые файлы|*.txt", "", ""}), Folder() + WindowsName);
    kv_test::PickInOpenDialog(Folder(), "missing.txt");
    // A name that does not exist is refused, so the prompt returns nullopt.
    EXPECT_EQ(qt.OpenFileName(nullptr, {"", "Текстовые файлы|*.txt", "", ""}), std::nullopt);

    QStringList listed;
    // The Yes answers the replace question that picking the existing "Салют.txt" raises in the
    // save below.
    prompts.Answers = {kv::PromptYes};
    kv_test::PickInOpenDialog(Folder(), "Салют.txt", &listed);
    EXPECT_EQ(qt.SaveFileName(nullptr, {"", "Текстовые файлы|*.txt", "", "a.txt"}), Folder() + WindowsName);
    EXPECT_TRUE(listed.contains("Салют.txt")) << listed.join(", ").toStdString();
    kv::SetModalRunner([this](QDialog& Dialog) {
        auto* dialog = qobject_cast<TFileDialog*>(&Dialog);
        // Any dialog other than a file dialog that reaches this runner is rejected.
        if (!dialog) return static_cast<int>(QDialog::Rejected);
        EXPECT_EQ(dialog->FileNameEdit->text(), "a.txt");
        EXPECT_EQ(dialog->AcceptButton->text().toStdString(), Texts.Save);
        // Goes to the test's folder, where "a.txt" does not exist, so saving raises no question.
        dialog->ShowFolder(Folder());
        dialog->AcceptButton->click();
        return dialog->result();
    });
    EXPECT_EQ(qt.SaveFileName(nullptr, {"", "Текстовые файлы|*.txt", "", "a.txt"}), Folder() + "a.txt");
}

// ---------------------------------------------------------------- texts

// The texts of every label, button and hint of a dialog, and its title.
QStringList DialogWords(TFileDialog& Dialog) {
    QStringList words{Dialog.windowTitle()};
    for (auto* label : Dialog.findChildren<QLabel*>()) words << label->text();
    for (auto* button : Dialog.findChildren<QAbstractButton*>()) words << button->text() << button->toolTip();
    // Drops the empty texts, such as buttons without a tooltip, so only shown words are compared.
    words.removeAll(QString());
    return words;
}

TEST_F(FileDialogTest, SpeaksInTheTextsTheProgramGives) {
    // The texts are positional: open, save, cancel, the three labels, the up hint, home, then the
    // box reasons and the replace question.
    kv::TFileDialogTexts english{
        "Open", "Save",       "Cancel",   "Folder:",    "File name:",  "Files of type:", "Up (Alt+Up)",
        "Home", "No folder.", "No file.", "No access.", "Unreadable.", "No writing.",    "Replace it?"};
    // The texts are taken when a dialog is built: the two dialogs below keep the English ones
    // after the reset with nullptr.
    kv::SetFileDialogTexts([&english] { return english; });
    TFileDialog save(nullptr, TFileDialogMode::Save, "", Filter, Folder());
    TFileDialog open(nullptr, TFileDialogMode::Open, "", Filter, Folder());
    kv::SetFileDialogTexts(nullptr);
    // Without a title of its own, the dialog takes the word of its mode as its title.
    EXPECT_EQ(DialogWords(save), (QStringList{"Save", "Folder:", "File name:", "Files of type:", "Up (Alt+Up)", "Home",
                                              "Save", "Cancel"}));
    EXPECT_EQ(DialogWords(open).front(), "Open");
    Type(open, "nothing.txt");
    Type(save, "Фейерверк.txt");
    EXPECT_EQ(Told(), (std::vector<std::string>{"\"" + Folder() + "nothing.txt\"\nNo file.",
                                                "\"" + Folder() + "Фейерверк.txt\"\nReplace it?"}));
    // The box's caption is the dialog's title, "Open" here.
    EXPECT_EQ(prompts.Asked.front().Caption, "Open");
    // Without texts of a program: the built-in Russian ones.
    TFileDialog builtIn(nullptr, TFileDialogMode::Open, "Сценарий", Filter, Folder());
    // The Up hint is compared through Texts, the built-in value.
    EXPECT_EQ(DialogWords(builtIn),
              (QStringList{"Сценарий", "Папка:", "Имя файла:", "Тип файлов:", QString::fromStdString(Texts.Up),
                           "Домашняя папка", "Открыть", "Отмена"}));
}

}  // namespace

// The viewer's window on files written the way the station writes them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QHeaderView>
#include <QMenu>
#include <QTableWidget>
#include <QTreeWidget>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "blackbox/Main.h"
#include "core/BlackBox.h"
#include "tests/UnreadableFile.h"
#include "tests/ui/QtLanguageCheck.h"
#include "ui/Prompts.h"
#include "ui/QtTranslations.h"
#include "utils/Localizer.h"
#include "utils/Logs.h"

namespace {

namespace fs = std::filesystem;

QApplication& App() {
    static int Argc = 1;
    static char Name[] = "blackbox_tests";
    static char* Argv[] = {Name, nullptr};
    static QApplication* Application = QCoreApplication::instance() ? qApp : new QApplication(Argc, Argv);
    return *Application;
}

std::vector<uint8_t> Encode(const std::vector<TBlackBoxRecord>& Records, size_t Tail = 0) {
    std::vector<uint8_t> Bytes(Records.size() * BlackBoxRecordSize + Tail, 0x5A);
    for (size_t i = 0; i < Records.size(); ++i)
        EncodeBlackBoxRecord(Records[i],
                             std::span<uint8_t>(Bytes).subspan(i * BlackBoxRecordSize).first<BlackBoxRecordSize>());
    return Bytes;
}

TBlackBoxRecord Console(uint8_t Number, int32_t Version, int32_t Channels, int32_t WriteAddress) {
    TBlackBoxRecord Record;
    Record.Number = Number;
    Record.Version = Version;
    Record.ChannelCount = Channels;
    Record.WriteAddress = WriteAddress;
    return Record;
}

std::string Cell(const QTableWidget& Grid, int Row, int Column) {
    const QTableWidgetItem* Item = Grid.item(Row, Column);
    return Item ? Item->text().toStdString() : std::string("<none>");
}

std::vector<std::string> ListRow(const QTreeWidget& List, int Index) {
    const QTreeWidgetItem* Item = List.topLevelItem(Index);
    return {Item->text(0).toStdString(), Item->text(1).toStdString(), Item->text(2).toStdString()};
}

class ViewerWindow : public ::testing::Test {
protected:
    void SetUp() override {
        App();
        ResetLocalizerForTests();
        LanguageFileName = (Dir / "kvblackbox.lng").string();  // none: built-in texts
        fs::create_directories(Dir);
    }
    void TearDown() override {
        ResetLocalizerForTests();
        fs::permissions(Dir, fs::perms::owner_all, fs::perm_options::add);
        fs::remove_all(Dir);
    }

    std::string File(const std::string& Name, const std::vector<uint8_t>& Records) {
        const std::string Path = (Dir / Name).string();
        WriteBlackBoxFile(Path, Records);
        return Path;
    }
    std::string RawFile(const std::string& Name, const std::string& Bytes) {
        const std::string Path = (Dir / Name).string();
        std::ofstream(Path, std::ios::binary) << Bytes;
        return Path;
    }
    // Opens Path through the window's "Open..." command.
    void Open(TMainForm& Form, const std::string& Path) {
        Prompts.FileAnswers.push_back(Path);
        Form.N4->trigger();
    }

    const fs::path Dir = fs::temp_directory_path() / ("kvblackbox_test_" + std::to_string(::getpid()));
    kv::TScriptedPrompts Prompts;
};

TEST_F(ViewerWindow, OpensAtShowListsConsolesAndShowsTheSelectedOne) {
    TBlackBoxRecord First = Console(3, 0x148, 24, 0x1000);
    First.Entries[(0x1000 - 0x400) / 4] = {'D', 0x15, 0x06, 0x09};
    First.Entries[(0x1004 - 0x400) / 4] = {'T', 0x21, 0x30, 0x00};
    First.Entries[(0x1008 - 0x400) / 4] = {'A', 12, 0x01, 0x2C};
    TBlackBoxRecord Second = Console(7, 0x46B, 48, 0x400);
    Second.Entries[0] = {'t', 0x08, 0x00, 0x00};
    Second.Entries[BlackBoxEntryCount - 1] = {'|', 3, 0x00, 0x2D};
    // Two records and a cut third one: the tail is ignored.
    Prompts.FileAnswers.push_back(File("two.dat", Encode({First, Second}, 100)));

    TMainForm Form;
    Form.show();

    ASSERT_EQ(Prompts.Asked.size(), 1u);
    EXPECT_EQ(Prompts.Asked[0].Kind, kv::TScriptedPrompts::TAsked::Open);
    EXPECT_EQ(Form.DataSize(), size_t(2 * BlackBoxRecordSize + 100));
    ASSERT_EQ(Form.List->topLevelItemCount(), 2);
    EXPECT_EQ(ListRow(*Form.List, 0), (std::vector<std::string>{"3", "24", "148"}));
    EXPECT_EQ(ListRow(*Form.List, 1), (std::vector<std::string>{"7", "48", "46B"}));
    ASSERT_EQ(Form.List->selectedItems().size(), 1);
    EXPECT_EQ(Form.List->selectedItems().front(), Form.List->topLevelItem(0));

    const QTableWidget& Grid = *Form.Grid;
    ASSERT_EQ(Grid.rowCount(), BlackBoxEntryCount);
    ASSERT_EQ(Grid.columnCount(), 6);
    EXPECT_EQ(Grid.horizontalHeaderItem(0)->text().toStdString(), "Адрес");
    EXPECT_EQ(Grid.horizontalHeaderItem(4)->text().toStdString(), "Режим");
    EXPECT_EQ(Grid.horizontalHeaderItem(5)->text().toStdString(), "");
    EXPECT_EQ(Cell(Grid, 0, 0), "1000h");
    EXPECT_EQ(Cell(Grid, 0, 1), "44h 15h 06h 09h");
    EXPECT_EQ(Cell(Grid, 0, 5), "Дата: 15.06.2009");
    EXPECT_EQ(Cell(Grid, 1, 2), "15.06.2009");
    EXPECT_EQ(Cell(Grid, 1, 3), "21:30:00");
    EXPECT_EQ(Cell(Grid, 1, 4), "ПУСК");
    EXPECT_EQ(Cell(Grid, 2, 5), "Запуск канала [12] - 0:00:30.00 (автомат)");
    EXPECT_EQ(Cell(Grid, 2, 3), "");
    EXPECT_EQ(Cell(Grid, BlackBoxEntryCount - 1, 0), "0FFCh");
    EXPECT_EQ(Cell(Grid, BlackBoxEntryCount - 1, 4), "ПУСК");
    ASSERT_EQ(Grid.selectionModel()->selectedRows().size(), 1);
    EXPECT_EQ(Grid.selectionModel()->selectedRows().front().row(), BlackBoxEntryCount - 1);

    // Selecting the second console refills the grid from its record.
    Form.List->setCurrentItem(Form.List->topLevelItem(1));
    EXPECT_EQ(Cell(Grid, 0, 0), "0400h");
    EXPECT_EQ(Cell(Grid, 0, 4), "ТЕСТ");
    EXPECT_EQ(Cell(Grid, 0, 2), "");
    EXPECT_EQ(Cell(Grid, BlackBoxEntryCount - 1, 0), "7FFCh");
    EXPECT_EQ(Cell(Grid, BlackBoxEntryCount - 1, 5), "R[3] = 4,5 Ом");
    EXPECT_TRUE(std::none_of(Prompts.Asked.begin(), Prompts.Asked.end(),
                             [](const auto& Asked) { return Asked.Kind == kv::TScriptedPrompts::TAsked::Message; }));
}

TEST_F(ViewerWindow, TakesItsTextsFromTheLanguageFile) {
    LanguageFileName = KV_TEST_DATA "/lng/kvblackbox.lng";
    TBlackBoxRecord Record = Console(1, 0x165, 8, 0x400);
    Record.Entries[0] = {'T', 0x10, 0x00, 0x00};
    Prompts.FileAnswers.push_back(File("one.dat", Encode({Record})));

    TMainForm Form;
    Form.show();

    EXPECT_EQ(Form.N1->title().toStdString(), "File");
    EXPECT_EQ(Form.List->headerItem()->text(1).toStdString(), "Channels");
    EXPECT_EQ(Form.OpenDialog->property("filter").toString().toStdString(), "Data files|*.dat");
    EXPECT_EQ(Form.Grid->horizontalHeaderItem(0)->text().toStdString(), "Address");
    EXPECT_EQ(Cell(*Form.Grid, 0, 4), "LAUNCH");
    EXPECT_EQ(Cell(*Form.Grid, 0, 5), "Launch mode: 10:00:00");
}

// A language file that is a folder, fails with an I/O error or is empty: the
// viewer comes up in its built-in texts, and its log (the debugger output;
// the viewer keeps no log file) names the file.
TEST_F(ViewerWindow, ALanguageFileThatCannotBeReadLeavesTheBuiltInTexts) {
    std::vector<std::string> Logged;
    kv::SetDebugOutputSink([&Logged](const std::string& Message) { Logged.push_back(Message); });
    const bool FileLogging = !LogDisabled.exchange(true);
    for (const std::optional<kv_test::TUnreadable> Kind :
         {std::optional(kv_test::TUnreadable::Folder), std::optional(kv_test::TUnreadable::IoError),
          std::optional<kv_test::TUnreadable>()}) {
        SCOPED_TRACE(Kind ? kv_test::UnreadableName(*Kind) : "Empty");
        ResetLocalizerForTests();
        LanguageFileName = (Dir / "kvblackbox.lng").string();
        if (Kind)
            kv_test::MakeUnreadable(LanguageFileName, *Kind);
        else
            RawFile("kvblackbox.lng", "");
        Logged.clear();
        TBlackBoxRecord Record = Console(1, 0x165, 8, 0x400);
        Record.Entries[0] = {'T', 0x10, 0x00, 0x00};
        Prompts.FileAnswers.push_back(File("one.dat", Encode({Record})));
        TMainForm Form;
        Form.show();
        EXPECT_EQ(Form.N1->title().toStdString(), "Файл");
        EXPECT_EQ(Form.Grid->horizontalHeaderItem(0)->text().toStdString(), "Адрес");
        EXPECT_EQ(Cell(*Form.Grid, 0, 4), "ПУСК");
        if (Kind)
            EXPECT_EQ(Logged, std::vector<std::string>{"Ошибка чтения файла \"" + LanguageFileName +
                                                       "\": " + kv_test::UnreadableReason(*Kind)});
        else
            EXPECT_TRUE(Logged.empty());
        fs::remove_all(LanguageFileName);
    }
    LogDisabled = !FileLogging;
    kv::SetDebugOutputSink(nullptr);
}

// Short, cut and unreadable files: the window never crashes, shows the error
// and keeps what it had.
TEST_F(ViewerWindow, ShortAndBrokenFilesAreHandled) {
    TMainForm Form;
    Form.show();  // the first dialog is cancelled
    ASSERT_EQ(Prompts.Asked.size(), 1u);
    EXPECT_EQ(Form.List->topLevelItemCount(), 0);
    EXPECT_EQ(Form.Grid->rowCount(), 0);
    // No headings before a console is shown.
    for (int c = 0; c < 6; ++c) {
        const QString Heading = Form.Grid->model()->headerData(c, Qt::Horizontal).toString();
        EXPECT_TRUE(Heading.isEmpty()) << c << ": " << Heading.toStdString();
    }

    // Only the mark: no console, and the viewer says so without an error.
    Open(Form, File("empty.dat", {}));
    EXPECT_EQ(Form.List->topLevelItemCount(), 0);
    ASSERT_EQ(Prompts.Asked.size(), 3u);
    EXPECT_EQ(Prompts.Asked.back().Text, "В файле нет ни одной полной записи пульта.");
    EXPECT_EQ(Prompts.Asked.back().Icon, kv::TPromptIcon::Warning);

    TBlackBoxRecord Record = Console(9, 0x36B, 16, 0x2000);
    Record.Entries[(0x2000 - 0x400) / 4] = {'K', 5, 0x05, 0x12};
    Open(Form, File("good.dat", Encode({Record})));
    ASSERT_EQ(Form.List->topLevelItemCount(), 1);
    EXPECT_EQ(Cell(*Form.Grid, 0, 3), "--.05:12");

    // Shorter than the mark, missing, a folder or a device: the viewer's own
    // words, the file's name and the system's reason; the loaded file stays.
    const struct {
        std::string Name;
        std::string Reason;
    } Unreadable[] = {
        {RawFile("short.dat", "\x01\x00"), "файл короче метки файла черного ящика (4 байта)"},
        {(Dir / "missing.dat").string(), std::generic_category().message(ENOENT)},
        {Dir.string(), std::generic_category().message(EISDIR)},
        {"/dev/zero", "это не обычный файл"},
    };
    for (const auto& Case : Unreadable) {
        SCOPED_TRACE(Case.Name);
        const size_t Before = Prompts.Asked.size();
        Open(Form, Case.Name);
        ASSERT_EQ(Prompts.Asked.size(), Before + 2);
        const auto& Box = Prompts.Asked.back();
        EXPECT_EQ(Box.Kind, kv::TScriptedPrompts::TAsked::Message);
        EXPECT_EQ(Box.Icon, kv::TPromptIcon::Error);
        EXPECT_EQ(Box.Text, "Ошибка чтения файла \"" + Case.Name + "\": " + Case.Reason);
    }
    ASSERT_EQ(Form.List->topLevelItemCount(), 1);
    EXPECT_EQ(Form.DataSize(), size_t(BlackBoxRecordSize));
    Form.List->setCurrentItem(nullptr);
    Form.List->setCurrentItem(Form.List->topLevelItem(0));
    EXPECT_EQ(Cell(*Form.Grid, 0, 5), "Запуск канала [5] - --.05:12 (прямой)");

    // A file the viewer may only read opens: viewing needs no write access.
    const size_t Asked = Prompts.Asked.size();
    const std::string ReadOnly = File("readonly.dat", Encode({Record, Record}));
    fs::permissions(ReadOnly, fs::perms::owner_read);
    Open(Form, ReadOnly);
    EXPECT_EQ(Form.List->topLevelItemCount(), 2);
    EXPECT_EQ(Prompts.Asked.size(), Asked + 1);
}

// A good file, then a cut one: the title names the file shown, the old events
// leave the grid, and the viewer says why nothing is listed.
TEST_F(ViewerWindow, ACutFileAfterAGoodOneClearsTheGridAndSaysSo) {
    TBlackBoxRecord Record = Console(9, 0x36B, 16, 0x2000);
    Record.Entries[(0x2000 - 0x400) / 4] = {'K', 5, 0x05, 0x12};
    const std::string Good = File("good.dat", Encode({Record}));
    Prompts.FileAnswers.push_back(Good);
    TMainForm Form;
    Form.show();
    EXPECT_EQ(Form.windowTitle().toStdString(), "Просмотр показаний черного ящика - " + Good);
    ASSERT_EQ(Form.Grid->rowCount(), BlackBoxEntryCount);

    std::vector<uint8_t> Cut = Encode({Record});
    Cut.resize(BlackBoxRecordSize - 1);
    const std::string CutFile = File("cut.dat", Cut);
    Open(Form, CutFile);
    EXPECT_EQ(Form.windowTitle().toStdString(), "Просмотр показаний черного ящика - " + CutFile);
    EXPECT_EQ(Form.List->topLevelItemCount(), 0);
    EXPECT_EQ(Form.Grid->rowCount(), 0);
    EXPECT_TRUE(Form.Grid->model()->headerData(0, Qt::Horizontal).toString().isEmpty());
    ASSERT_EQ(Prompts.Asked.size(), 3u);
    EXPECT_EQ(Prompts.Asked[2].Kind, kv::TScriptedPrompts::TAsked::Message);
    EXPECT_EQ(Prompts.Asked[2].Text, "В файле нет ни одной полной записи пульта.");

    // A file that cannot be read leaves the title on the file still shown.
    Open(Form, (Dir / "missing.dat").string());
    EXPECT_EQ(Form.windowTitle().toStdString(), "Просмотр показаний черного ящика - " + CutFile);
}

// A file of another kind renamed .dat (a program here) lists what can be read
// as records, and the viewer says it holds nothing a black box writes.
TEST_F(ViewerWindow, AForeignFileIsListedWithAWarning) {
    std::string Foreign(2 * BlackBoxRecordSize + 4, '\0');
    for (size_t i = 0; i < Foreign.size(); ++i) Foreign[i] = static_cast<char>((i * 7919 + 13) % 251);
    Prompts.FileAnswers.push_back(RawFile("ls.dat", Foreign));
    TMainForm Form;
    Form.show();
    EXPECT_EQ(Form.List->topLevelItemCount(), 2);
    ASSERT_EQ(Prompts.Asked.size(), 2u);
    EXPECT_EQ(Prompts.Asked[1].Text, "В файле нет записей, которые пишет черный ящик: это не файл черного ящика.");
    EXPECT_EQ(Prompts.Asked[1].Icon, kv::TPromptIcon::Warning);

    // Records a station could have written, whatever their reserved bytes
    // hold (a station need not write them): no warning.
    std::vector<uint8_t> Genuine = Encode({Console(4, 0x165, 32, 0x400), Console(9, 0x46B, 512, 0x1000)});
    for (int r = 0; r < 2; ++r)
        for (int i = 0; i < BlackBoxReservedSize; ++i)
            Genuine[static_cast<size_t>(4 + r * BlackBoxRecordSize + BlackBoxReservedOffset + i)] =
                static_cast<uint8_t>(0xA5 ^ i);
    Open(Form, File("genuine.dat", Genuine));
    EXPECT_EQ(Form.List->topLevelItemCount(), 2);
    EXPECT_EQ(Prompts.Asked.size(), 3u);

    // One record as the station writes it among foreign ones: no warning.
    std::vector<uint8_t> Mixed = Encode({Console(4, 0x165, 32, 0x400)});
    Mixed.insert(Mixed.end(), Foreign.begin() + 4, Foreign.begin() + 4 + BlackBoxRecordSize);
    Open(Form, File("mixed.dat", Mixed));
    EXPECT_EQ(Form.List->topLevelItemCount(), 2);
    EXPECT_EQ(Prompts.Asked.size(), 4u);
}

// The viewer's dialogs on a Russian desktop: the open dialog it shows at
// start, in its own texts, and a Yes/No box of the prompts, in Qt's.
TEST_F(ViewerWindow, TheStandardDialogsSpeakRussianOnARussianDesktop) {
    kv_test::ExpectInLanguage(
        "ru_RU.UTF-8",
        [this] {
            kv::SetPrompts(nullptr);  // Qt's dialogs
            kv::LoadQtTranslations(*qApp);
            std::optional<TMainForm> Form;
            return kv_test::DialogsShowTheirTexts({
                {"open", [&Form] { Form.emplace().show(); }, {"Открыть", "Отмена"}, kv_test::EnglishTexts},
                {"yes/no",
                 [&Form] {
                     kv::Prompts().MessageBox(&*Form, "?", "", kv::TPromptIcon::None, kv::PromptYes | kv::PromptNo);
                 },
                 {"Да", "Нет"},
                 kv_test::EnglishTexts},
            });
        },
        [this] { fs::remove_all(Dir); });
}

TEST_F(ViewerWindow, CloseEndsTheWindow) {
    TMainForm Form;
    Form.show();
    ASSERT_TRUE(Form.isVisible());
    Form.N2->trigger();
    EXPECT_FALSE(Form.isVisible());
}

}  // namespace

// Memory operations of the control station: the checks before writing, the
// progress window with its cancel, the result boxes and log lines, the
// black-box file, and the remote control's write, run through the real
// buttons and actions against simulated consoles and a simulated remote
// control on a line in virtual time.
#include <QAction>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>

#include "StationFixture.h"
#include "core/BlackBox.h"
#include "core/CommonFiles.h"
#include "core/kv_controls.h"
#include "core/kv_encodings.h"
#include "core/kv_players.h"
#include "platform/Clock.h"
#include "platform/MainThread.h"
#include "sim/ScriptedEndpoint.h"
#include "sim/SimDevices.h"
#include "station/MemoryForms.h"
#include "station/PresentWarningForms.h"
#include "station/WarningForms.h"
#include "ui/EndSignals.h"
#include "ui/KeyFilter.h"
#include "ui/Modal.h"
#include "ui/Prompts.h"
#include "utils/FormatSettings.h"

namespace station_test {
namespace {

// Records the file questions (the proposed name included) and leaves the
// answers to the scripted prompts.
class TFileQuestionRecorder final : public kv::IPrompts {
public:
    explicit TFileQuestionRecorder(kv::TScriptedPrompts& Inner) : inner_(Inner) { kv::SetPrompts(this); }
    ~TFileQuestionRecorder() override { kv::SetPrompts(&inner_); }

    int MessageBox(QWidget* Parent, const std::string& Text, const std::string& Caption, kv::TPromptIcon Icon,
                   int Buttons) override {
        return inner_.MessageBox(Parent, Text, Caption, Icon, Buttons);
    }
    std::optional<std::string> OpenFileName(QWidget* Parent, const kv::TFileQuestion& Question) override {
        return inner_.OpenFileName(Parent, Question);
    }
    std::optional<std::string> SaveFileName(QWidget* Parent, const kv::TFileQuestion& Question) override {
        Saves.push_back(Question);
        return inner_.SaveFileName(Parent, Question);
    }

    // The memory operations ask for no text; written without `override` so
    // that it fits the prompts with and without their input query.
    std::optional<std::string> InputQuery(QWidget*, const std::string&, const std::string&, const std::string&) {
        ADD_FAILURE() << "no input query expected";
        return std::nullopt;
    }

    std::vector<kv::TFileQuestion> Saves;

private:
    kv::TScriptedPrompts& inner_;
};

// What the present warning showed each time it came up.
struct TWarningShown {
    std::string Reason;
    std::string Numbers;
};

// The station started as the program starts it; then its port is replaced by
// one on a line in virtual time, with the port thread not started, so that a
// black-box reading of 7936 exchanges per console costs no real time.
class MemoryTest : public StationTest {
protected:
    MemoryTest() {
        Start();
        delete PortProto;  // ends the station's port thread
        converter = vdriver.AddConverter();
        segment = vdriver.Segment(converter);
        PortProto = new TPortProto(16, &vdriver, &pumped);
        PortProto->Timeout = 70;
        PortProto->Reconnect();
        // Wired as the station's own port.
        MainForm->UsePort(*PortProto);
        scopedClock.emplace(clock);
        kv::SetModalRunner([this](QDialog& Dialog) {
            EXPECT_EQ(&Dialog, PresentWarningForm);
            warnings.push_back({PresentWarningForm->Label1->text().toStdString(),
                                PresentWarningForm->Memo->toPlainText().toStdString()});
            EXPECT_FALSE(MainForm->IdleTimer->Enabled());
            const bool goOn = continueAnswers.empty() || continueAnswers.front();
            if (!continueAnswers.empty()) continueAnswers.pop_front();
            (goOn ? PresentWarningForm->Button1 : PresentWarningForm->Button2)->click();
            return Dialog.result();
        });
    }
    ~MemoryTest() override {
        kv::SetModalRunner(nullptr);
        StopStation();  // frees the port while its driver lives
        started = false;
        scopedClock.reset();
    }

    kv::TSimConsole& AddConsole(int Number, int Version = 0x165, int Channels = 16,
                                kv::TSimConsoleKind Kind = kv::TSimConsoleKind::Ordinary) {
        consoles.push_back(std::make_unique<kv::TSimConsole>(vline, segment, Number, Kind, Version, Channels));
        EXPECT_NE(ControlList->AddDevice(Number, converter), nullptr);
        return *consoles.back();
    }
    kv::TSimRemoteControl& AddRemote(int Version) {
        remote = std::make_unique<kv::TSimRemoteControl>(vline, segment, Version);
        EXPECT_NE(ControlList->AddDevice(0, converter), nullptr);
        return *remote;
    }
    // A fire cue of the current slot; Channel is 1-based.
    static void AddCue(int TimeMs, int Console, int Channel) {
        TProjectItem cue;
        cue.Time = TimeMs;
        cue.Console = Console;
        cue.Channel = Channel - 1;
        MainForm->Projects->GetProject(MainForm->ProjectIndex).Add(cue);
    }
    // From here on only what the operation sends is seen.
    void StartRecording() {
        vline.ClearFrames();
        prompts.Asked.clear();
    }
    // Frames the PC sent, by their code byte (0: every code).
    int SentCount(uint8_t Code = 0) {
        int count = 0;
        for (const auto& frame : vline.Frames())
            if (frame.Sender == vdriver.EndpointId(converter) && (Code == 0 || frame.Bytes[0] == Code)) ++count;
        return count;
    }
    // The message boxes asked, as "caption|text".
    std::vector<std::string> Boxes() const {
        std::vector<std::string> boxes;
        for (const auto& asked : prompts.Asked)
            if (asked.Kind == kv::TScriptedPrompts::TAsked::Message) boxes.push_back(asked.Caption + "|" + asked.Text);
        return boxes;
    }
    // Runs Fn from inside the running operation, at its first progress step.
    static void DuringOperation(std::function<void()> Fn) {
        QMetaObject::invokeMethod(qApp, std::move(Fn), Qt::QueuedConnection);
    }

    kv::TVirtualClock clock{100000};
    kv::TSimLine vline{clock};
    kv::TSimConverterDriver vdriver{vline};
    kv::TPumpedMainThread pumped;
    std::optional<kv::TScopedClock> scopedClock;
    int converter = 0, segment = 0;
    std::vector<std::unique_ptr<kv::TSimConsole>> consoles;
    std::unique_ptr<kv::TSimRemoteControl> remote;
    kv::TScriptedPrompts prompts;
    std::deque<bool> continueAnswers;  // "Продолжить" (true) or "Отмена" for each present warning
    std::vector<TWarningShown> warnings;
};

const std::string Success = "Сообщение|Операция успешно завершена";
const std::string EraseAndWriteAgain = "Удалите сценарий в пультах (Ctrl+F8) и запишите его снова.";
const std::string WriteAgain = "Запишите сценарий снова.";
const std::string MissingReason = "В сценарии обнаружены неподключенные пульты...";
const std::string OrderReason = "Сценарий может быть воспроизведен некорректно...";

TEST_F(MemoryTest, WithEveryConsolePresentWritesAtOnceAndVerifies) {
    kv::TSimConsole& first = AddConsole(1);
    kv::TSimConsole& second = AddConsole(2, 0x150);
    AddCue(1000, 1, 3);
    AddCue(2000, 2, 1);
    AddCue(2500, 1, 4);
    MainForm->IdleTimer->SetEnabled(true);
    StartRecording();

    MainForm->SaveBtn->click();
    EXPECT_TRUE(warnings.empty());
    EXPECT_EQ(Boxes(), (std::vector<std::string>{Success}));
    EXPECT_EQ(prompts.Asked[0].Icon, kv::TPromptIcon::None);
    EXPECT_TRUE(Logged("Запись сценария в пульты... Успешно"));
    // Two cues then the filler in the first, one cue then the filler in the second.
    ASSERT_EQ(first.Records.size(), 16u);
    ASSERT_EQ(second.Records.size(), 16u);
    // Byte 3 of a record is the 1-based channel.
    EXPECT_EQ(first.Records[0][2], 3);
    EXPECT_EQ(first.Records[1][2], 4);
    EXPECT_EQ(second.Records[0][2], 1);
    EXPECT_FALSE(MemoryForm->isVisible());
    EXPECT_TRUE(MainForm->IdleTimer->Enabled());
    // The final progress call leaves the window full and without a console.
    EXPECT_EQ(MemoryForm->Gauge->value(), 100);
    EXPECT_EQ(MemoryForm->Label1->text().toStdString(), "");

    StartRecording();
    MainForm->CheckBtn->click();
    EXPECT_EQ(Boxes(), (std::vector<std::string>{Success}));
    EXPECT_TRUE(Logged("Проверка сценария в пультах... Успешно"));

    // The scenario changed after the write: the consoles no longer hold it.
    MainForm->Projects->GetProject(0).GetItem(0).Time = 1200;
    StartRecording();
    MainForm->CheckBtn->click();
    // The box and the log name the console, the record, what it holds and what was asked.
    const std::string differs =
        "Пульт 1, запись 1: хранится время 1 с, канал 3; по сценарию время 1,2 с, канал 3. " + EraseAndWriteAgain;
    EXPECT_EQ(Boxes(), (std::vector<std::string>{"Сообщение|Несовпадение сценария в пультах.\n" + differs}));
    EXPECT_TRUE(Logged("Проверка сценария в пультах... Несовпадение сценария в пультах. " + differs));
}

TEST_F(MemoryTest, MissingConsolesAreListedOnceEachInIncreasingOrder) {
    kv::TSimConsole& present = AddConsole(1);
    AddCue(500, 1, 1);
    for (int i = 0; i < 5; ++i) AddCue(1000 + 100 * i, 17, i + 1);
    AddCue(3000, 3, 1);
    AddCue(3100, 3, 2);
    // Numbers no bus number carries are listed as written, not looked up in a table.
    AddCue(4000, 300, 1);
    AddCue(4100, -5, 1);

    continueAnswers = {false};
    StartRecording();
    MainForm->SaveBtn->click();
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].Reason, MissingReason);
    EXPECT_EQ(warnings[0].Numbers, "-5, 3, 17, 300");
    EXPECT_EQ(SentCount(), 0);  // refused: nothing written
    EXPECT_TRUE(Boxes().empty());
    EXPECT_TRUE(MainForm->IdleTimer->Enabled());

    // Going on writes the consoles that are there; the check of the verify is the same.
    warnings.clear();
    continueAnswers = {true};
    MainForm->SaveBtn->click();
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(Boxes(), (std::vector<std::string>{Success}));
    EXPECT_EQ(present.Records.size(), 16u);

    warnings.clear();
    continueAnswers = {false};
    StartRecording();
    MainForm->CheckBtn->click();
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].Numbers, "-5, 3, 17, 300");
    EXPECT_EQ(SentCount(), 0);
}

struct TOrderCase {
    bool GoOn;
    bool Written;
};
class MemoryOrderTest : public MemoryTest, public ::testing::WithParamInterface<TOrderCase> {};

TEST_P(MemoryOrderTest, ACueAtZeroMarksItsConsoleOnCurrentFirmware) {
    kv::TSimConsole& console = AddConsole(5, 0x46B);
    AddConsole(6, 0x46B);
    AddCue(0, 5, 1);
    AddCue(1000, 5, 2);
    AddCue(1000, 6, 1);
    continueAnswers = {GetParam().GoOn};
    MainForm->SaveBtn->click();
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].Reason, OrderReason);
    EXPECT_EQ(warnings[0].Numbers, "5");
    EXPECT_EQ(console.Records.empty(), !GetParam().Written);
    EXPECT_EQ(Boxes(), GetParam().Written ? std::vector<std::string>{Success} : std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Answers, MemoryOrderTest, ::testing::Values(TOrderCase{true, true}, TOrderCase{false, false}));

// How the operator cancels a running write.
enum class TCancel { Button, Escape, Enter };
std::string CancelName(const ::testing::TestParamInfo<TCancel>& Info) {
    switch (Info.param) {
        case TCancel::Button: return "Button";
        case TCancel::Escape: return "Escape";
        case TCancel::Enter: break;
    }
    return "Enter";
}
class MemoryCancelTest : public MemoryTest, public ::testing::WithParamInterface<TCancel> {};

TEST_P(MemoryCancelTest, CancelDuringAWriteStopsItAtTheNextStep) {
    kv::TSimConsole& console = AddConsole(7);
    for (int i = 0; i < 10; ++i) AddCue(1000 * (i + 1), 7, i + 4);
    DuringOperation([] {
        switch (GetParam()) {
            case TCancel::Button: MemoryForm->Button1->click(); break;
            case TCancel::Escape:
            case TCancel::Enter: {
                QKeyEvent press(QEvent::KeyPress, GetParam() == TCancel::Escape ? Qt::Key_Escape : Qt::Key_Return,
                                Qt::NoModifier);
                QApplication::sendEvent(MemoryForm, &press);
                break;
            }
        }
    });
    MainForm->SaveBtn->click();
    EXPECT_TRUE(MemoryForm->Aborted);
    EXPECT_EQ(Boxes(), (std::vector<std::string>{"Сообщение|Операция прервана."}));
    EXPECT_TRUE(Logged("Запись сценария в пульты... Операция прервана."));
    // The press came during the first cue's step: the second cue was the last one sent.
    EXPECT_EQ(console.Records.size(), 2u);
    EXPECT_EQ(MemoryForm->Label1->text().toStdString(), "Пульт: 7, канал: 5");
    EXPECT_FALSE(MemoryForm->isVisible());
    EXPECT_TRUE(MainForm->IdleTimer->Enabled());

    // A cancel of the last operation does not reach the next one.
    StartRecording();
    MainForm->CheckBtn->click();
    EXPECT_FALSE(MemoryForm->Aborted);
    EXPECT_EQ(Boxes(), (std::vector<std::string>{"Сообщение|Несовпадение сценария в пультах.\nПульт 7, запись 3: "
                                                 "хранится пустая запись; по сценарию время 3 с, канал 6. " +
                                                 EraseAndWriteAgain}));
}

INSTANTIATE_TEST_SUITE_P(Ways, MemoryCancelTest, ::testing::Values(TCancel::Button, TCancel::Escape, TCancel::Enter),
                         CancelName);

TEST_F(MemoryTest, WhileAnOperationRunsTheMainWindowTakesNoShortcut) {
    AddConsole(1);
    AddCue(1000, 1, 1);
    AddCue(2000, 1, 2);
    bool taken = true;
    bool shownModal = false;
    DuringOperation([&] {
        shownModal = MemoryForm->isVisible() && QApplication::activeModalWidget() == MemoryForm &&
                     !MainForm->IdleTimer->Enabled() &&
                     MemoryForm->TextLabel->text().toStdString() == "Запись сценария в пульты...";
        taken = MainForm->KeyFilter->Dispatch(kv::vk::F1 + 7, kv::CtrlKey);  // Ctrl+F8, the erase
        // Whatever reaches a handler starts nothing inside the running write.
        MainForm->ReadMemLogActionExecute();
        MainForm->SaveBtnClick();
        shownModal = shownModal && !MainForm->IdleTimer->Enabled();
    });
    MainForm->SaveBtn->click();
    EXPECT_TRUE(shownModal);
    EXPECT_FALSE(taken);
    EXPECT_EQ(Boxes(), (std::vector<std::string>{Success}));  // no erase question, no second result
    EXPECT_EQ(SentCount(0x8E) + SentCount(0x94), 0);          // no black-box reading
}

TEST_F(MemoryTest, FirmwareTooOldIsReportedAsAFailure) {
    AddConsole(9, 0x160, 4, kv::TSimConsoleKind::Motor);
    TProjectItem cue;
    cue.Time = 1000;
    cue.Console = 9;
    cue.Channel = NoChannel;
    cue.Kind = KindMotorCentre;
    cue.Param1 = 10;
    MainForm->Projects->GetProject(0).Add(cue);
    MainForm->SaveBtn->click();
    const std::string text = "Прошивка пульта не поддерживает эту операцию.";
    const std::string where = "Пульт 9, запись 1: прошивка не поддерживает операцию";
    EXPECT_EQ(Boxes(), (std::vector<std::string>{"Сообщение|" + text + "\n" + where}));
    EXPECT_TRUE(Logged("Запись сценария в пульты... " + text + " " + where));
    EXPECT_FALSE(Logged("Запись сценария в пульты... Успешно"));
}

TEST_F(MemoryTest, EveryResultCodeHasItsText) {
    const std::vector<std::pair<int, std::string>> cases = {
        {0, "Успешно"},
        {-1, "Ошибка устройства."},
        {-2, "Ошибка передачи данных."},
        {-3, "Ошибка передачи данных (истекло время ожидания)."},
        {-100, "Несовпадение сценария в пультах."},
        {-101, "Операция прервана."},
        {-11, "Сценарий отклонен: в устройства ничего не записано."},
        {-7, "Ошибка устройства."},  // a code the table does not know is no success
    };
    MemoryForm->TextLabel->setText("Операция");
    for (const auto& [code, text] : cases) {
        prompts.Asked.clear();
        EXPECT_EQ(MemoryForm->ShowResult(code), code);
        EXPECT_EQ(LogMessages().back(), "Операция " + text) << code;
        EXPECT_EQ(Boxes(), (std::vector<std::string>{code == 0 ? Success : "Сообщение|" + text})) << code;
    }
}

TEST_F(MemoryTest, TheBlackBoxOfThreeConsolesGoesIntoOneFile) {
    TFileQuestionRecorder recorder(prompts);
    for (int number : {4, 2, 9}) {
        kv::TSimConsole& console = AddConsole(number);
        console.EventMemory[0] = static_cast<uint8_t>(0x10 + number);
        console.EventMemory.back() = static_cast<uint8_t>(0x20 + number);
    }
    const std::string chosen = Folder() + "box";
    prompts.FileAnswers = {chosen};
    MainForm->ReadMemLogAction->trigger();

    ASSERT_EQ(recorder.Saves.size(), 1u);
    const auto today = kv::NowLocal();
    EXPECT_EQ(recorder.Saves[0].FileName, kv::DateToStr(today.Year, today.Month, today.Day) + ".dat");
    EXPECT_EQ(recorder.Saves[0].Filter, "Файлы данных|*.dat");
    EXPECT_EQ(Boxes(), (std::vector<std::string>{Success}));
    EXPECT_TRUE(Logged("Чтение показаний \"черного ящика\"... Успешно"));

    std::ifstream file(chosen + ".DAT", std::ios::binary);
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(file), {}};
    ASSERT_EQ(bytes.size(), 95707u);
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 4), (std::vector<uint8_t>{1, 0, 0, 0}));
    ASSERT_EQ(ControlList->Count(), 3);
    for (int record = 0; record < 3; ++record) {  // in the order of the device list
        const int number = ControlList->GetItem(record)->Number;
        const size_t at = 4 + static_cast<size_t>(record) * BlackBoxRecordSize;
        EXPECT_EQ(bytes[at], number);
        EXPECT_EQ(bytes[at + BlackBoxEntriesOffset], 0x10 + number);
        EXPECT_EQ(bytes[at + BlackBoxRecordSize - 1], 0x20 + number);
    }
    EXPECT_TRUE(MainForm->IdleTimer->Enabled());
}

TEST_F(MemoryTest, ACancelledSaveDialogWritesNoFileAndStillReportsTheRead) {
    AddConsole(1);
    MainForm->ReadMemLogActionExecute();  // no file answer: the dialog is cancelled
    EXPECT_EQ(Boxes(), (std::vector<std::string>{Success}));
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        EXPECT_FALSE(entry.is_regular_file()) << entry.path();
}

// The longest title, the black-box read's, shows whole in the fixed window.
TEST_F(MemoryTest, TheProgressTitleFitsTheWindow) {
    prompts.FileAnswers = {std::nullopt};
    MainForm->ReadMemLogActionExecute();
    const QLabel& title = *MemoryForm->TextLabel;
    ASSERT_EQ(title.text().toStdString(), "Чтение показаний \"черного ящика\"...");
    const QMargins margins = MemoryForm->Panel1->layout()->contentsMargins();
    EXPECT_LE(QFontMetrics(title.font()).horizontalAdvance(title.text()),
              MemoryForm->width() - margins.left() - margins.right());
    EXPECT_TRUE(title.font().bold());
    EXPECT_GT(title.font().pointSize(), MemoryForm->font().pointSize());  // still a title
}

TEST_F(MemoryTest, ACancelledBlackBoxReadAsksForNoFile) {
    AddConsole(1);
    AddConsole(2);
    DuringOperation([] { MemoryForm->Button1->click(); });
    MainForm->ReadMemLogActionExecute();
    EXPECT_EQ(Boxes(), (std::vector<std::string>{"Сообщение|Операция прервана."}));
    EXPECT_EQ(prompts.Asked.size(), 1u);  // no save dialog
    EXPECT_EQ(MemoryForm->Label1->text().toStdString(), "Пульт: 1");
}

TEST_F(MemoryTest, TheBlackBoxFileGetsDatUnlessItEndsSo) {
    // Without a console the file holds only its mark.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"a", "a.DAT"}, {"b.dat", "b.dat"}, {"c.Dat", "c.Dat"}, {"d.txt", "d.txt.DAT"}};
    for (const auto& [typed, saved] : cases) {
        prompts.FileAnswers = {Folder() + typed};
        MainForm->ReadMemLogActionExecute();
        EXPECT_EQ(std::filesystem::file_size(folder / saved), 4u) << typed;
    }
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 5);  // the four and "logs"
}

TEST_F(MemoryTest, AFileThatCannotBeCreatedShowsTheErrorAndNoSuccess) {
    prompts.FileAnswers = {Folder() + "missing/box"};
    MainForm->ReadMemLogActionExecute();
    ASSERT_EQ(prompts.Asked.size(), 2u);
    const auto& box = prompts.Asked[1];
    EXPECT_EQ(box.Caption, "Kolvane");
    EXPECT_EQ(box.Icon, kv::TPromptIcon::Error);
    EXPECT_EQ(box.Text,
              "Ошибка записи файла \"" + Folder() + "missing/box.DAT\": " + std::generic_category().message(ENOENT));
    EXPECT_FALSE(Logged("Чтение показаний \"черного ящика\"... Успешно"));
    EXPECT_FALSE(MemoryForm->isVisible());
    EXPECT_TRUE(MainForm->IdleTimer->Enabled());
}

// The operator at the remote control: switches it into write mode when the
// box asks for it (or leaves it as it is), and answers every box as scripted.
// With Signal, the station gets SIGTERM while that box is still open.
class TOperatorAtTheRemote final : public kv::IPrompts {
public:
    TOperatorAtTheRemote(kv::TScriptedPrompts& Inner, kv::TSimRemoteControl& Remote, bool Switches, bool Signal = false)
        : inner_(Inner), remote_(Remote), switches_(Switches), signal_(Signal) {
        kv::SetPrompts(this);
    }
    ~TOperatorAtTheRemote() override { kv::SetPrompts(&inner_); }

    int MessageBox(QWidget* Parent, const std::string& Text, const std::string& Caption, kv::TPromptIcon Icon,
                   int Buttons) override {
        if (Text == "Переведите ПДУР в режим записи и нажмите <ОК>.") {
            if (switches_) remote_.WriteMode = true;
            if (signal_) ::raise(SIGTERM);
        }
        return inner_.MessageBox(Parent, Text, Caption, Icon, Buttons);
    }
    std::optional<std::string> OpenFileName(QWidget* Parent, const kv::TFileQuestion& Question) override {
        return inner_.OpenFileName(Parent, Question);
    }
    std::optional<std::string> SaveFileName(QWidget* Parent, const kv::TFileQuestion& Question) override {
        return inner_.SaveFileName(Parent, Question);
    }
    std::optional<std::string> InputQuery(QWidget* Parent, const std::string& Caption, const std::string& Prompt,
                                          const std::string& Initial) override {
        return inner_.InputQuery(Parent, Caption, Prompt, Initial);
    }

private:
    kv::TScriptedPrompts& inner_;
    kv::TSimRemoteControl& remote_;
    bool switches_;
    bool signal_;
};

// The box closed by the program's end is no "OK": nothing is written.
TEST_F(MemoryTest, ASignalAtTheWriteModePromptWritesNothing) {
    kv::TSimRemoteControl& sim = AddRemote(0x145);
    AddCue(1000, 12, 3);
    kv::TEndSignals ends([](int) {});
    TOperatorAtTheRemote atTheRemote(prompts, sim, true, true);
    StartRecording();
    MainForm->SavePDUAction->trigger();
    EXPECT_TRUE(sim.Cues.empty());
    EXPECT_EQ(Boxes(), (std::vector<std::string>{"Подтверждение|Переведите ПДУР в режим записи и нажмите <ОК>.",
                                                 "Сообщение|Операция прервана."}));
    EXPECT_TRUE(Logged("Запись сценария в ПДУ(Р)... Операция прервана."));
}

struct TRemoteCase {
    int Version;
    bool Switched;  // the operator switches it into write mode when asked (older firmware)
    std::vector<std::string> Boxes;
    int Erases;
    bool Written;
    int Pings;  // the verify's (from 0x146) and the one after a good write
};
class MemoryRemoteTest : public MemoryTest, public ::testing::WithParamInterface<TRemoteCase> {};

TEST_P(MemoryRemoteTest, WritesTheRemoteControlByItsFirmware) {
    const TRemoteCase& c = GetParam();
    kv::TSimRemoteControl& sim = AddRemote(c.Version);
    TOperatorAtTheRemote atTheRemote(prompts, sim, c.Switched);
    AddCue(1000, 12, 3);
    AddCue(2000, 14, 1);
    StartRecording();
    MainForm->SavePDUAction->trigger();
    EXPECT_EQ(Boxes(), c.Boxes);
    EXPECT_EQ(SentCount(0x8A), c.Erases);
    EXPECT_EQ(sim.Cues.size(), c.Written ? 2u : 0u);
    // A good write is read back; after a failed one nothing more is sent.
    EXPECT_EQ(SentCount(0x92), c.Written ? 3 + (c.Version < FwRemoteEraseFirst ? 1 : 0) : 1);
    EXPECT_EQ(SentCount(0x8F), c.Pings);
    if (c.Written) {
        StartRecording();
        MainForm->CheckPDUAction->trigger();
        EXPECT_EQ(Boxes(), (std::vector<std::string>{Success}));
        EXPECT_TRUE(Logged("Проверка сценария в ПДУ(Р)... Успешно"));
    }
}

const std::string ModeOn = "Подтверждение|Переведите ПДУР в режим записи и нажмите <ОК>.";
const std::string ModeOff = "Подтверждение|Переведите ПДУР из режима записи и нажмите <ОК>.";
INSTANTIATE_TEST_SUITE_P(Versions, MemoryRemoteTest,
                         ::testing::Values(TRemoteCase{0x145, true, {ModeOn, ModeOff, Success}, 0, true, 1},
                                           TRemoteCase{0x146, false, {Success}, 1, true, 2},
                                           // Not switched into write mode: the failure, no prompt after it, no ping.
                                           TRemoteCase{
                                               0x145,
                                               false,
                                               {ModeOn,
                                                "Сообщение|Ошибка передачи данных (истекло время ожидания).\nПДУ(Р), "
                                                "запись 1: нет ответа. Запишите сценарий снова."},
                                               0,
                                               false,
                                               0}));

TEST_F(MemoryTest, ConnectedConsolesStopARemoteWriteBeforeAnythingIsSent) {
    kv::TSimConsole& console = AddConsole(1, 0x150);
    kv::TSimRemoteControl& sim = AddRemote(0x146);
    AddCue(1000, 1, 3);
    MainForm->IdleTimer->SetEnabled(true);
    StartRecording();
    MainForm->SavePDUActionExecute();
    const std::string reason =
        "Необходимо выключить подключенные пульты. Выключите их и выполните поиск устройств (F10) заново.";
    EXPECT_EQ(Boxes(), (std::vector<std::string>{"Ошибка|" + reason}));
    // Neither the remote control nor the console got a record, nor an erase.
    EXPECT_EQ(SentCount(), 0);
    EXPECT_TRUE(sim.Cues.empty());
    EXPECT_TRUE(console.Records.empty());
    EXPECT_TRUE(Logged("Запись сценария в ПДУ(Р)... " + reason));
    EXPECT_FALSE(Logged("Запись сценария в ПДУ(Р)... Успешно"));
    EXPECT_TRUE(MainForm->IdleTimer->Enabled());
}

const std::string NothingWritten = ". Сценарий отклонен: в устройства ничего не записано.";

// The remote control keeps its previous scenario when the new one is refused,
// whether it would be erased first or switched by hand.
class MemoryRemoteRefusalTest : public MemoryTest, public ::testing::WithParamInterface<int> {};

TEST_P(MemoryRemoteRefusalTest, ARefusedScenarioLeavesTheRemoteControlUntouched) {
    kv::TSimRemoteControl& sim = AddRemote(GetParam());
    sim.Cues.push_back({{0x00, 0x0A, 0x01, 0x00}, 4});  // the previous show
    AddCue(1000, 4, 1);
    AddCue(2000, 230, 2);
    StartRecording();
    MainForm->SavePDUAction->trigger();
    const std::string refusal = "ПДУ(Р), команда 2 (время 2 с, канал 2): номер пульта вне 1..199" + NothingWritten;
    EXPECT_EQ(Boxes(), (std::vector<std::string>{"Сообщение|" + refusal}));  // no mode prompt either
    EXPECT_EQ(SentCount(), 0);
    EXPECT_EQ(sim.Cues.size(), 1u);
    EXPECT_TRUE(Logged("Запись сценария в ПДУ(Р)... " + refusal));
}

INSTANTIATE_TEST_SUITE_P(Versions, MemoryRemoteRefusalTest, ::testing::Values(0x145, 0x146));

TEST_F(MemoryTest, ARefusedConsoleScenarioNamesTheCueAndSendsNothing) {
    kv::TSimConsole& console = AddConsole(1, 0x150);
    AddCue(1000, 1, 3);
    AddCue(2500, 1, 17);
    StartRecording();
    MainForm->SaveBtn->click();
    const std::string refusal = "Пульт 1, команда 2 (время 2,5 с, канал 17): каналов в пульте: 16" + NothingWritten;
    EXPECT_EQ(Boxes(), (std::vector<std::string>{"Сообщение|" + refusal}));
    EXPECT_TRUE(Logged("Запись сценария в пульты... " + refusal));
    EXPECT_EQ(SentCount(0x91), 0);
    EXPECT_TRUE(console.Records.empty());
}

// A time finer than the console's 10 ms steps would fire at another time:
// refused before any packet, the box naming the console, the cue and the step.
TEST_F(MemoryTest, ATimeFinerThanTheConsoleHoldsIsRefusedBeforeAnyPacket) {
    for (const int version : {0x147, 0x150}) {
        ControlList->Clear();
        MainForm->Projects->GetProject(MainForm->ProjectIndex).Clear();
        kv::TSimConsole& console = AddConsole(version == 0x147 ? 3 : 4, version);
        AddCue(10005, console.Number, 2);
        StartRecording();
        MainForm->SaveBtn->click();
        EXPECT_EQ(Boxes(), (std::vector<std::string>{"Сообщение|Пульт " + std::to_string(console.Number) +
                                                     ", команда 1 (время 10,005 с, канал 2): время точнее шага "
                                                     "памяти устройства: 10 мс" +
                                                     NothingWritten}));
        EXPECT_EQ(SentCount(), 0);

        MainForm->Projects->GetProject(MainForm->ProjectIndex).GetItem(0).Time = 10000;
        StartRecording();
        MainForm->SaveBtn->click();
        EXPECT_EQ(Boxes(), (std::vector<std::string>{Success}));
    }
}

// A console that takes its records without a reply and is switched off after
// the search: the write fails with its text and the log names the console.
TEST_F(MemoryTest, ASilentConsoleThatNeverAcknowledgesFailsTheWrite) {
    kv::TSimConsole& console = AddConsole(5, 0x147);
    AddCue(1000, 5, 3);
    console.Faults.Silent = true;
    StartRecording();
    MainForm->SaveBtn->click();
    const std::string text = "Ошибка передачи данных (истекло время ожидания).";
    const std::string failure = "Пульт 5: нет ответа. " + WriteAgain;
    EXPECT_EQ(Boxes(), (std::vector<std::string>{"Сообщение|" + text + "\n" + failure}));
    EXPECT_TRUE(Logged("Запись сценария, пульт: 5, ошибка: -3. " + failure));
    EXPECT_TRUE(Logged("Запись сценария в пульты... " + text + " " + failure));
    EXPECT_EQ(SentCount(0x91), 0);
}

// F8 against the faults of a real line: a slot that differs never ends in
// the success box; the box names the console and, for record memory, says
// to erase and write again.
struct TFaultCase {
    const char* Name;
    int Version;
    int LinkTag;
    void (*Fault)(kv::TSimConsole&);
    const char* Box;  // how the failure box starts
};
class MemoryFaultTest : public MemoryTest, public ::testing::WithParamInterface<TFaultCase> {};

TEST_P(MemoryFaultTest, AWriteWithASlotThatDiffersIsNeverASuccess) {
    const TFaultCase& c = GetParam();
    auto sim = std::make_unique<kv::TSimConsole>(vline, segment, 8, kv::TSimConsoleKind::Ordinary, c.Version, 16);
    sim->LinkTag = c.LinkTag;
    ASSERT_NE(ControlList->AddDevice(8, converter), nullptr);
    for (int k = 1; k <= 5; ++k) AddCue(1000 * k, 8, k);
    c.Fault(*sim);
    StartRecording();
    MainForm->SaveBtn->click();
    const auto boxes = Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_TRUE(boxes[0].starts_with(std::string("Сообщение|") + c.Box)) << boxes[0];
    EXPECT_NE(boxes[0].find("\nПульт 8, "), std::string::npos) << boxes[0];
    const bool erase = boxes[0].ends_with(EraseAndWriteAgain);
    EXPECT_EQ(erase, c.Version >= FwSequentialCues) << boxes[0];
    EXPECT_FALSE(Logged("Запись сценария в пульты... Успешно"));
}

const char* const Differs = "Записанное не совпадает со сценарием.";
INSTANTIATE_TEST_SUITE_P(
    Faults, MemoryFaultTest,
    ::testing::Values(
        TFaultCase{"LostAcknowledgementResent", 0x165, 42, [](kv::TSimConsole& S) { S.RecordFaults.LoseEchoOf = 2; },
                   Differs},
        TFaultCase{"LostRecord", 0x150, -1, [](kv::TSimConsole& S) { S.LoseRecord = 2; }, Differs},
        TFaultCase{"SilentAfterRecord2", 0x150, -1, [](kv::TSimConsole& S) { S.RecordFaults.SilentAfter = 2; },
                   "Ошибка передачи данных (истекло время ожидания)."},
        TFaultCase{"OtherTime", 0x147, -1, [](kv::TSimConsole& S) { S.RecordFaults.OtherTimeOf = 1; }, Differs},
        TFaultCase{"AcknowledgedOtherTime", 0x165, -1, [](kv::TSimConsole& S) { S.RecordFaults.OtherTimeOf = 3; },
                   Differs}),
    [](const auto& info) { return std::string(info.param.Name); });

// A remote control below 0x146 is never erased: after 16 cues and then 5,
// no record past the fifth holds a time.
TEST_F(MemoryTest, AShorterScenarioLeavesNoOldCueInTheRemoteControl) {
    kv::TSimRemoteControl& sim = AddRemote(0x145);
    TOperatorAtTheRemote atTheRemote(prompts, sim, true);
    for (int k = 1; k <= 16; ++k) AddCue(1000 * k, 5, k);
    MainForm->SavePDUAction->trigger();
    ASSERT_EQ(sim.Cues.size(), 16u);
    TProjectList& slot = MainForm->Projects->GetProject(MainForm->ProjectIndex);
    std::vector<TProjectItem> first5;
    for (int k = 0; k < 5; ++k) first5.push_back(slot.GetItem(k));
    slot.Assign(first5);
    StartRecording();
    MainForm->SavePDUAction->trigger();
    EXPECT_EQ(Boxes(), (std::vector<std::string>{ModeOn, ModeOff, Success}));
    for (size_t k = 5; k < sim.Cues.size(); ++k) EXPECT_EQ(sim.Cues[k].Record[0], 0xFF) << k;
}

// An earlier black box is the record of an incident: the name as typed gets
// ".DAT", and the file of that name is not replaced without the question.
// "Нет" asks for another name; "Отмена" in the dialog gives up the save.
TEST_F(MemoryTest, TheBlackBoxSaveAsksBeforeReplacingTheFileItWrites) {
    {
        std::ofstream earlier(folder / "show.DAT", std::ios::binary);
        earlier << "incident";
    }
    const std::string question = "Подтверждение|\"" + Folder() + "show.DAT\"\nФайл уже существует. Заменить его?";
    prompts.FileAnswers = {Folder() + "show", Folder() + "other"};
    prompts.Answers = {kv::PromptNo};
    MainForm->ReadMemLogActionExecute();
    EXPECT_EQ(Boxes(), (std::vector<std::string>{question, Success}));
    ASSERT_EQ(prompts.Asked.size(), 4u);
    EXPECT_EQ(prompts.Asked[2].Kind, kv::TScriptedPrompts::TAsked::Save);
    EXPECT_EQ(prompts.Asked[2].Initial, Folder() + "show");  // the dialog again, at the name refused
    EXPECT_EQ(std::filesystem::file_size(folder / "show.DAT"), 8u);
    EXPECT_EQ(std::filesystem::file_size(folder / "other.DAT"), 4u);  // no console: the mark alone

    StartRecording();
    prompts.FileAnswers = {Folder() + "show"};
    prompts.Answers = {kv::PromptNo};
    MainForm->ReadMemLogActionExecute();  // the second dialog is cancelled
    EXPECT_EQ(Boxes(), (std::vector<std::string>{question, Success}));
    EXPECT_EQ(prompts.Asked.size(), 4u);
    EXPECT_EQ(std::filesystem::file_size(folder / "show.DAT"), 8u);

    StartRecording();
    prompts.FileAnswers = {Folder() + "show"};
    prompts.Answers = {kv::PromptYes};
    MainForm->ReadMemLogActionExecute();
    EXPECT_EQ(Boxes(), (std::vector<std::string>{question, Success}));
    EXPECT_EQ(std::filesystem::file_size(folder / "show.DAT"), 4u);  // no console: the mark alone
}

TEST_F(MemoryTest, TheEraseComesOnlyAfterYes) {
    AddConsole(1, 0x150);
    AddConsole(2, 0x46B);
    const std::string question = "Подтверждение|Вы действительно хотите удалить сценарий во всех пультах?";

    StartRecording();
    prompts.Answers = {kv::PromptNo};
    MainForm->ClearMemAction->trigger();
    EXPECT_EQ(Boxes(), (std::vector<std::string>{question}));
    EXPECT_EQ(prompts.Asked[0].Buttons, kv::PromptYes | kv::PromptNo);
    EXPECT_EQ(SentCount(), 0);

    StartRecording();
    prompts.Answers = {kv::PromptYes};
    MainForm->ClearMemAction->trigger();
    EXPECT_EQ(Boxes(), (std::vector<std::string>{question, Success}));
    EXPECT_EQ(SentCount(0x8A), 1);  // the older console
    EXPECT_EQ(SentCount(0x95), 1);  // the fast erase
    EXPECT_TRUE(Logged("Удаление сценария в пультах... Успешно"));
}

// Ctrl+F8 against a console whose erase did not reach every record: the box
// names the console and the record, and says to erase again.
TEST_F(MemoryTest, AnEraseThatLeftACueIsNeverASuccess) {
    kv::TSimConsole& console = AddConsole(1, 0x150);
    for (int k = 1; k <= 5; ++k) AddCue(1000 * k, 1, k);
    MainForm->SaveBtn->click();
    console.EraseKeepsFrom = 5;
    StartRecording();
    prompts.Answers = {kv::PromptYes};
    MainForm->ClearMemAction->trigger();
    const std::string failure =
        "Сценарий в пультах удален не полностью.\nПульт 1, запись 5: хранится время 5 с, канал 5; после удаления "
        "должна быть пустая запись. Удалите сценарий в пультах снова (Ctrl+F8).";
    EXPECT_EQ(Boxes().back(), "Сообщение|" + failure);
    EXPECT_FALSE(Logged("Удаление сценария в пультах... Успешно"));
}

// A black-box read that a console stops answering says which console and page.
TEST_F(MemoryTest, AFailedBlackBoxReadNamesTheConsoleAndPage) {
    kv::TSimConsole& console = AddConsole(4);
    DuringOperation([&] { console.Faults.Silent = true; });
    MainForm->ReadMemLogActionExecute();
    EXPECT_EQ(Boxes(), (std::vector<std::string>{"Сообщение|Ошибка передачи данных (истекло время ожидания).\nПульт "
                                                 "4, страница 2: нет ответа. Прочитайте \"черный ящик\" снова "
                                                 "(Ctrl+F9)."}));
    for (const auto& asked : prompts.Asked) EXPECT_NE(asked.Kind, kv::TScriptedPrompts::TAsked::Save);
}

// A stop from the line during a long step is acted on within 200 ms, also
// where the step raises no progress (the read-back of a 512-record write,
// the erase's): the station relays it and warns, and the operation sends
// nothing more and ends as cancelled.
enum class TLongStep { WriteReadBack, Verify, EraseReadBack };
struct TLongStepCase {
    const char* Name;
    TLongStep Step;
    const char* LogLine;
};
class MemoryStopTest : public MemoryTest, public ::testing::WithParamInterface<TLongStepCase> {
protected:
    static bool IsStop(const kv::TSimFrame& Frame) {
        return Frame.Bytes.size() == 7 && Frame.Bytes[0] == enc::CodeTimeCode && Frame.Bytes[3] == 0;
    }
};

TEST_P(MemoryStopTest, AStopFromTheLineIsActedOnWithin200Ms) {
    AddConsole(1, 0x268, 512);
    for (int k = 0; k < 512; ++k) AddCue(1000 + 10 * k, 1, k % 256 + 1);  // what a record can carry
    const TLongStep step = GetParam().Step;
    if (step == TLongStep::Verify) {
        MainForm->SaveBtn->click();
        ASSERT_EQ(Boxes(), (std::vector<std::string>{Success}));
    }
    // The remote control's stop, 2 ms after the 100th read of the step.
    kv::TScriptedEndpoint remoteControl(vline, segment, "remote control");
    remoteControl.RequestCode = 0x92;
    for (int i = 1; i < 100; ++i) remoteControl.Answer(kv::TScriptedAnswer::Silence());
    remoteControl.Answer(kv::TScriptedAnswer::Raw(kv::SimFrame(req::StopTimeCode(0)), 2000));
    StartRecording();
    switch (step) {
        case TLongStep::WriteReadBack: MainForm->SaveBtn->click(); break;
        case TLongStep::Verify: MainForm->CheckBtn->click(); break;
        case TLongStep::EraseReadBack:
            prompts.Answers = {kv::PromptYes};
            MainForm->ClearMemAction->trigger();
            break;
    }

    uint64_t stopEnd = 0, relayed = 0;
    int readsAfter = 0;
    for (const kv::TSimFrame& frame : vline.Frames()) {
        const bool fromStation = frame.Sender == vdriver.EndpointId(converter);
        if (IsStop(frame) && frame.Sender == remoteControl.Id() && stopEnd == 0)
            stopEnd = frame.EndUs;
        else if (IsStop(frame) && fromStation && stopEnd != 0 && relayed == 0)
            relayed = frame.StartUs;
        else if (relayed != 0 && fromStation && frame.Bytes[0] == 0x92)
            ++readsAfter;
    }
    ASSERT_NE(stopEnd, 0u);
    ASSERT_NE(relayed, 0u) << "the stop was not relayed";
    EXPECT_LT(relayed - stopEnd, 200000u);
    EXPECT_EQ(readsAfter, 0);
    EXPECT_EQ(Boxes().back(), "Сообщение|Операция прервана.");
    EXPECT_TRUE(Logged(GetParam().LogLine));
    EXPECT_TRUE(Logged("Получена внешняя команда остановки"));
    EXPECT_EQ(WarningForm->Panel1->text().toStdString(), "Экстренная остановка!");
}

INSTANTIATE_TEST_SUITE_P(Steps, MemoryStopTest,
                         ::testing::Values(TLongStepCase{"WriteReadBack", TLongStep::WriteReadBack,
                                                         "Запись сценария в пульты... Операция прервана."},
                                           TLongStepCase{"Verify", TLongStep::Verify,
                                                         "Проверка сценария в пультах... Операция прервана."},
                                           TLongStepCase{"EraseReadBack", TLongStep::EraseReadBack,
                                                         "Удаление сценария в пультах... Операция прервана."}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

}  // namespace
}  // namespace station_test

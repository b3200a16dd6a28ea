// The launch view of the control station: project slots loaded from scenario
// and soundtrack files, the slot strip, the cue list, the time panel, start,
// stop and the return to the beginning, the player's events and the manual
// panel, on a running station with console models on the simulated line.
#include <QLabel>
#include <QToolButton>
#include <QTreeView>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>

#include "StationFixture.h"
#include "core/BassFiles.h"
#include "core/CommonFiles.h"
#include "core/kv_controls.h"
#include "core/kv_players.h"
#include "sim/SimDevices.h"
#include "ui/Prompts.h"
#include "ui/Shape.h"

namespace station_test {
namespace {

// The tone's 1500 ms length is the figure the soundtrack tests compare SoundLengths against. It is
// also the length the 1400 ms seek counts down from, leaving 100 ms of play.
const std::string ShortTone = std::string(KV_TEST_DATA) + "/sound/tone-u8-mono-22050.wav";  // 1.5 s

// Reads the WindowText role of the label's palette, so the comparison is with the colour the form
// set on the palette rather than with any style sheet.
QColor TextColor(const QLabel* Label) { return Label->palette().color(QPalette::WindowText); }
// Plain RGB colours the slot strip and manual keys are compared against, for shades that
// kv::colors does not name here.
QColor Navy() { return QColor(0, 0, 128); }
QColor Blue() { return QColor(0, 0, 255); }
QColor DarkGrey() { return QColor(63, 63, 63); }
QColor Grey() { return QColor(128, 128, 128); }
QColor LightGrey() { return QColor(166, 166, 166); }

// Reads the first four columns of a row as UTF-8: time text, console, channel and name, as the
// expectations below show. Any further columns are ignored.
std::vector<std::string> RowTexts(const QTreeView& List, int Row) {
    std::vector<std::string> texts;
    for (int column = 0; column < 4; ++column)
        texts.push_back(List.model()->index(Row, column).data().toString().toStdString());
    return texts;
}

int RowCount(const QTreeView& List) { return List.model()->rowCount(); }

// Each test runs on a started station with one converter and the main window shown. The helpers
// drive the window the way the operator would: scripted file answers are queued before a button
// press, and the log, the line's frames and the console models are read back afterwards.
class ShowOperationTest : public StationTest {
protected:
    // The converter must exist before Start, because consoles and the scripted device sit on
    // segment 0. The form is taken from MainForm only once the station runs.
    void SetUp() override {
        AddConverters(1);
        Start();
        MainForm->show();
        form = MainForm;
    }

    // A console model on the line, taken into the device list as a search does.
    kv::TSimConsole& AddConsole(int Number, int Channels = 64) {
        // The model is kept in consoles so it outlives the test body. AddDevice must return a
        // device, as a search would. The sort keeps the list in number order, which IndexOf's
        // positions then reflect. The returned model lets a test read Fires or set ohms under the
        // line's mutex.
        consoles.push_back(std::make_unique<kv::TSimConsole>(line, driver.Segment(0), Number,
                                                             kv::TSimConsoleKind::Ordinary, 0x268, Channels));
        EXPECT_NE(ControlList->AddDevice(Number, 0), nullptr);
        ControlList->SortByNumber();
        return *consoles.back();
    }

    // The number must be in the list as a TCommonControl, because the cast result is dereferenced
    // unchecked.
    TCommonControl& Console(int Number) { return *dynamic_cast<TCommonControl*>(ControlList->FindByNumber(Number)); }
    // Gives the list position of a console number by linear search, or -1 if absent; tests feed it
    // to ManualIndex.
    int IndexOf(int Number) {
        for (int i = 0; i < ControlList->Count(); ++i)
            if (ControlList->GetItem(i)->Number == Number) return i;
        return -1;
    }

    // The operator picks File in the scenario dialog of the current slot.
    void LoadScenario(const std::string& File) {
        // The answer is queued before the click, since the dialog takes it from FileAnswers when
        // the button opens it. A press with nothing queued acts as a cancelled dialog, as the
        // cancel case below relies on.
        prompts.FileAnswers.push_back(File);
        form->ProjectBtn->click();
    }
    // WriteFile stores the text converted to CP1251, the scenario files' encoding. The full path
    // comes from Folder's trailing slash.
    std::string WriteScenario(const std::string& Name, const std::string& Utf8Text) {
        WriteFile(Name, Utf8Text);
        return Folder() + Name;
    }
    void LoadSound(const std::string& File) {
        prompts.FileAnswers.push_back(File);
        form->SoundBtn->click();
    }

    // Sets the work state directly, then calls UpdateButtons so the buttons are refreshed from the
    // new state before a test presses start.
    void Arm() {
        MainForm->Player->WorkState = WorkArmed;
        form->UpdateButtons();
    }

    // The log lines from the last one equal to First on.
    static std::vector<std::string> LogFrom(const std::string& First) {
        const auto lines = LogMessages();
        for (size_t i = lines.size(); i-- > 0;)
            if (lines[i] == First) return std::vector<std::string>(lines.begin() + static_cast<long>(i), lines.end());
        return {};
    }

    // The packets with Code that the PC put on the line.
    int SentCount(uint8_t Code) {
        int count = 0;
        for (const kv::TSimFrame& frame : line.Frames())
            if (frame.Sender == driver.EndpointId(0) && !frame.Bytes.empty() && frame.Bytes[0] == Code) ++count;
        return count;
    }

    // Waits (the window's events running) until the console model has heard
    // Count fires.
    bool WaitForFires(const kv::TSimConsole& Model, size_t Count) {
        return PumpUntil([&] {
            std::lock_guard lock(line.Mutex());
            return Model.Fires.size() >= Count;
        });
    }

    TMainForm* form = nullptr;
    // Queues the answers for the file dialogs and records each dialog and message asked, in order;
    // Asked is what the tests count.
    kv::TScriptedPrompts prompts;
    // Owns the console models so they stay on the line until the fixture goes.
    std::vector<std::unique_ptr<kv::TSimConsole>> consoles;
};

// An empty line is skipped and cues are shown sorted by time. The two 3 s cues keep their file
// order, #C#50 is shown as "ЦЕНТР", #RT#1.5#50 as "П. ВРАЩ.", and a line without a name gets an
// empty name column.
TEST_F(ShowOperationTest, LoadsAScenarioIntoTheCurrentSlotAndClearsItOnTheNextPress) {
    const std::string file = WriteScenario("show.txt",
                                           "0:00:02.5\t5\t3\tФонтан\r\n"
                                           "0:00:01\t5\t1\tПервый\r\n"
                                           "\r\n"
                                           "0:00:03\t7\t#C#50\tМотор\r\n"
                                           "0:00:03\t7\t#RT#1.5#50\r\n");
    LoadScenario(file);

    // Only the open dialog was asked: a good load shows no message.
    ASSERT_EQ(prompts.Asked.size(), 1u);
    EXPECT_EQ(prompts.Asked[0].Kind, kv::TScriptedPrompts::TAsked::Open);
    EXPECT_EQ(form->OpenDialog->property("filter").toString().toStdString(), "Текстовые файлы|*.txt");
    ASSERT_EQ(RowCount(*form->List), 4);
    EXPECT_EQ(RowTexts(*form->List, 0), (std::vector<std::string>{"0:00:01", "5", "1", "Первый"}));
    EXPECT_EQ(RowTexts(*form->List, 1), (std::vector<std::string>{"0:00:02.5", "5", "3", "Фонтан"}));
    EXPECT_EQ(RowTexts(*form->List, 2), (std::vector<std::string>{"0:00:03", "7", "ЦЕНТР", "Мотор"}));
    EXPECT_EQ(RowTexts(*form->List, 3), (std::vector<std::string>{"0:00:03", "7", "П. ВРАЩ.", ""}));
    EXPECT_EQ(form->ProjectName->text().toStdString(), "show.txt");
    // The slot label shows the last cue's time in whole seconds. Label53 shows time remaining in
    // tenths: 3000 ms to the last cue minus position 0 gives 0:00:03.0.
    EXPECT_EQ(form->PLabel[0]->text().toStdString(), "0:00:03");
    EXPECT_EQ(form->Label53->text().toStdString(), "0:00:03.0");
    EXPECT_EQ(form->TimeLabel->text().toStdString(), "0:00:00.0");

    // The slot strip: the current slot lime with black texts, the others
    // button face with navy texts and, never loaded, no duration.
    EXPECT_EQ(form->PLed[0]->BrushColor(), kv::colors::Lime());
    EXPECT_EQ(TextColor(form->PLabel[0]), kv::colors::Black());
    EXPECT_EQ(TextColor(form->SLabel[0]), kv::colors::Black());
    // Every other slot, from 1 to SlotCount-1, keeps the idle look.
    for (int slot = 1; slot < TMainForm::SlotCount; ++slot) {
        EXPECT_EQ(form->PLed[slot]->BrushColor(), kv::colors::BtnFace());
        EXPECT_EQ(TextColor(form->PLabel[slot]), Navy());
        EXPECT_EQ(TextColor(form->SLabel[slot]), Navy());
        EXPECT_TRUE(form->PLabel[slot]->text().isEmpty());
    }

    // A second press empties the slot without asking for a file.
    form->ProjectBtn->click();
    // Asked stays at one, so clearing opens no dialog.
    EXPECT_EQ(prompts.Asked.size(), 1u);
    EXPECT_EQ(RowCount(*form->List), 0);
    EXPECT_EQ(form->Projects->GetProject(0).Count(), 0);
    EXPECT_TRUE(form->ProjectName->text().isEmpty());
    EXPECT_TRUE(form->PLabel[0]->text().isEmpty());
    EXPECT_EQ(form->Label53->text().toStdString(), "0:00:00.0");
}

// The file's channels are 1-based and ChannelUsed is 0-based. Channel 3 marks index 2, and 64
// marks index 63, the last of a 64-channel console. Index 0, unused by the file, stays false.
TEST_F(ShowOperationTest, MarksTheChannelsTheScenarioUses) {
    AddConsole(5);
    LoadScenario(WriteScenario("show.txt", "1\t5\t3\r\n2\t5\t64\r\n"));
    const TCommonControl& console = Console(5);
    EXPECT_TRUE(console.ChannelUsed[2]);
    EXPECT_TRUE(console.ChannelUsed[63]);
    EXPECT_FALSE(console.ChannelUsed[0]);
}

TEST_F(ShowOperationTest, AFailedOrCancelledLoadLeavesTheSlotEmpty) {
    // A line that does not read: the loader's own message, an empty slot.
    LoadScenario(WriteScenario("bad.txt", "1\t5\t3\r\nзавтра\t5\t4\r\n"));
    ASSERT_EQ(prompts.Asked.size(), 2u);
    EXPECT_EQ(prompts.Asked[1].Text, "Ошибка загрузки сценария (строка: 2).");
    EXPECT_EQ(form->Projects->GetProject(0).Count(), 0);
    EXPECT_TRUE(form->PLabel[0]->text().isEmpty());
    EXPECT_TRUE(form->ProjectName->text().isEmpty());

    // A file that cannot be read is reported in the station's words, by its
    // name, with the system's reason.
    const struct {
        std::string Name;
        std::string Reason;
    } unreadable[] = {
        {Folder() + "missing.txt", std::generic_category().message(ENOENT)},
        {Folder(), std::generic_category().message(EISDIR)},
        {"/dev/zero", "это не обычный файл"},
    };
    for (const auto& c : unreadable) {
        SCOPED_TRACE(c.Name);
        // Asked is cleared for each case so that index 1 is this case's message.
        prompts.Asked.clear();
        LoadScenario(c.Name);
        ASSERT_EQ(prompts.Asked.size(), 2u);
        EXPECT_EQ(prompts.Asked[1].Kind, kv::TScriptedPrompts::TAsked::Message);
        EXPECT_EQ(prompts.Asked[1].Caption, "Ошибка");
        EXPECT_EQ(prompts.Asked[1].Icon, kv::TPromptIcon::Error);
        EXPECT_EQ(prompts.Asked[1].Text, "Ошибка чтения файла \"" + c.Name + "\": " + c.Reason);
        EXPECT_EQ(form->Projects->GetProject(0).Count(), 0);
    }

    // A cancelled dialog changes nothing.
    form->Player->Position = 1200;
    form->ProjectBtn->click();
    // Three entries: the last loop case's two and this open dialog. The cancel itself adds no
    // message.
    EXPECT_EQ(prompts.Asked.size(), 3u);
    EXPECT_EQ(form->Projects->GetProject(0).Count(), 0);
    EXPECT_EQ(form->Player->Position, 0);
}

TEST_F(ShowOperationTest, SoundtrackLoadsAndUnloadsPerSlot) {
    LoadSound(ShortTone);
    ASSERT_EQ(prompts.Asked.size(), 1u);
    EXPECT_EQ(form->OpenSoundDialog->property("filter").toString().toStdString(),
              "Аудиофайлы|*.wav; *.mp3; *.wma; *.ogg");
    EXPECT_TRUE(form->Player->Sound->Opened);
    // The length is kept in ms. SLabel shows it in whole seconds, so 1500 ms reads 0:00:01.
    EXPECT_EQ(form->SoundLengths[0], 1500);
    EXPECT_EQ(form->SoundFiles[0], ShortTone);
    EXPECT_EQ(form->SoundName->text().toStdString(), "tone-u8-mono-22050.wav");
    EXPECT_EQ(form->SLabel[0]->text().toStdString(), "0:00:01");

    // The timer handler is called directly instead of waiting for the tick. Label90 shows elapsed
    // time and Label88 remaining time, so at 500 ms they read 0.5 and 1500-500 = 1.0 s.
    form->SoundTimerTimer();
    EXPECT_EQ(form->Label90->text().toStdString(), "0:00:00.0");
    EXPECT_EQ(form->Label88->text().toStdString(), "0:00:01.5");
    form->Player->Sound->SetPositionMs(500);
    form->SoundTimerTimer();
    EXPECT_EQ(form->Label90->text().toStdString(), "0:00:00.5");
    EXPECT_EQ(form->Label88->text().toStdString(), "0:00:01.0");

    // Another slot holds no soundtrack; coming back opens this one again.
    form->SelectProjectSlot(1);
    EXPECT_FALSE(form->Player->Sound->Opened);
    EXPECT_TRUE(form->SoundName->text().isEmpty());
    EXPECT_EQ(form->SLabel[0]->text().toStdString(), "0:00:01");
    EXPECT_TRUE(form->SLabel[1]->text().isEmpty());
    // With nothing open, both soundtrack labels read zero.
    form->SoundTimerTimer();
    EXPECT_EQ(form->Label90->text().toStdString(), "0:00:00.0");
    EXPECT_EQ(form->Label88->text().toStdString(), "0:00:00.0");
    form->SelectProjectSlot(0);
    EXPECT_TRUE(form->Player->Sound->Opened);
    EXPECT_EQ(form->SoundName->text().toStdString(), "tone-u8-mono-22050.wav");

    // The press on an open soundtrack unloads it.
    form->SoundBtn->click();
    EXPECT_EQ(prompts.Asked.size(), 1u);
    EXPECT_FALSE(form->Player->Sound->Opened);
    EXPECT_EQ(form->SoundLengths[0], 0);
    EXPECT_TRUE(form->SoundFiles[0].empty());
    EXPECT_TRUE(form->SLabel[0]->text().isEmpty());
}

// A copy is loaded so it can be removed while slot 1 is current. Reopening on the return to slot 0
// fails, which brings the message and clears all of slot 0's soundtrack data.
TEST_F(ShowOperationTest, ASoundtrackGoneWhileItsSlotWasLeftIsDropped) {
    const std::string copy = Folder() + "music.wav";
    std::filesystem::copy_file(ShortTone, copy);
    LoadSound(copy);
    ASSERT_EQ(form->SoundLengths[0], 1500);
    form->SelectProjectSlot(1);
    std::filesystem::remove(copy);
    form->SelectProjectSlot(0);
    ASSERT_EQ(prompts.Asked.size(), 2u);
    EXPECT_EQ(prompts.Asked[1].Text, "Ошибка загрузки фонограммы");
    EXPECT_EQ(form->SoundLengths[0], 0);
    EXPECT_TRUE(form->SoundFiles[0].empty());
    EXPECT_TRUE(form->SLabel[0]->text().isEmpty());
    EXPECT_TRUE(form->SoundName->text().isEmpty());
}

TEST_F(ShowOperationTest, ASlotSwitchSavesAndRestoresTheModes) {
    LoadScenario(WriteScenario("show.txt", "1\t5\t3\r\n4\t5\t4\r\n"));
    // The modes, position and tempo are changed on slot 0 so the switch shows which are kept per
    // slot and which are shared.
    form->Player->LaunchMode = LaunchAutomaticAndManual;
    form->Player->ControlMode = AutonomousControl;
    form->Player->Position = 3000;
    form->Player->SetTempo(1010);

    form->SelectProjectSlot(1);
    EXPECT_EQ(form->ProjectIndex, 1);
    EXPECT_EQ(form->Player->Scenario, &form->Projects->GetProject(1));
    // A slot that was never used gets the automatic launch and direct control with position 0, so
    // the manual panel is hidden and Panel25 shown.
    EXPECT_EQ(form->Player->LaunchMode, LaunchAutomatic);
    EXPECT_EQ(form->Player->ControlMode, DirectControl);
    EXPECT_EQ(form->Player->Position, 0);
    EXPECT_EQ(form->Player->Tempo, 1010);  // shared by every slot
    EXPECT_TRUE(form->ManualPanel->isHidden());
    EXPECT_FALSE(form->Panel25->isHidden());
    EXPECT_EQ(RowCount(*form->List), 0);
    EXPECT_TRUE(form->ProjectName->text().isEmpty());
    EXPECT_EQ(form->PLed[1]->BrushColor(), kv::colors::Lime());
    EXPECT_EQ(form->PLed[0]->BrushColor(), kv::colors::BtnFace());
    EXPECT_EQ(TextColor(form->PLabel[0]), Navy());
    // The slot left behind shows its last cue, at 4 s, in whole seconds.
    EXPECT_EQ(form->PLabel[0]->text().toStdString(), "0:00:04");

    // Returning restores slot 0's saved modes, and with them the manual panels and its two cues.
    form->SelectProjectSlot(0);
    EXPECT_EQ(form->Player->LaunchMode, LaunchAutomaticAndManual);
    EXPECT_EQ(form->Player->ControlMode, AutonomousControl);
    EXPECT_FALSE(form->ManualPanel->isHidden());
    EXPECT_FALSE(form->ManualPanel2->isHidden());
    EXPECT_TRUE(form->Panel25->isHidden());
    EXPECT_EQ(RowCount(*form->List), 2);
    EXPECT_EQ(form->ProjectName->text().toStdString(), "show.txt");
}

TEST_F(ShowOperationTest, NoSlotSwitchWhileArmedOrRunning) {
    LoadScenario(WriteScenario("show.txt", "600\t5\t3\r\n"));
    // Once armed the switch is refused and the current slot stays 0.
    Arm();
    form->SelectProjectSlot(1);
    EXPECT_EQ(form->ProjectIndex, 0);

    form->StartBtn->click();
    ASSERT_TRUE(form->Player->IsRunning());
    // The state is put back to waiting while the show runs, to show that the running show alone
    // blocks the switch.
    MainForm->Player->WorkState = WorkWaiting;  // even then: the show runs
    form->SelectProjectSlot(1);
    EXPECT_EQ(form->ProjectIndex, 0);
    EXPECT_EQ(form->Player->Scenario, &form->Projects->GetProject(0));
    // Stopping ends the show so the fixture's teardown does not meet a running player.
    form->StopBtn->click();
}

TEST_F(ShowOperationTest, AShowFiresOnTheConsolesAndEndsArmed) {
    kv::TSimConsole& model = AddConsole(5);
    // Cues at 0.1 s and 0.2 s on channels 3 and 4 of console 5. The model records them 0-based as
    // 2 and 3, and the log names them 1-based.
    LoadScenario(WriteScenario("show.txt", "0.1\t5\t3\r\n0.2\t5\t4\r\n"));
    Arm();
    form->StartBtn->click();
    // The device poll pauses for the show and is expected to resume once it ends.
    EXPECT_FALSE(form->IdleTimer->Enabled());  // no device poll during the show
    ASSERT_TRUE(PumpUntil([&] { return !form->Player->IsRunning(); }));
    ASSERT_TRUE(WaitForFires(model, 2));
    {
        std::lock_guard lock(line.Mutex());
        EXPECT_EQ(model.Fires[0].Channel, 2);
        EXPECT_EQ(model.Fires[1].Channel, 3);
    }
    EXPECT_TRUE(Logged("Запуск, пульт: 5, канал: 3"));
    EXPECT_TRUE(Logged("Запуск, пульт: 5, канал: 4"));
    EXPECT_TRUE(Logged("Остановка проекта"));
    // A show that runs to its end leaves the station armed for the next start.
    EXPECT_EQ(MainForm->Player->WorkState, WorkArmed);
    EXPECT_TRUE(form->IdleTimer->Enabled());
    // The last report is the last cue's time; nothing is left to its end.
    EXPECT_EQ(form->TimeLabel->text().toStdString(), "0:00:00.2");
    EXPECT_EQ(form->Label53->text().toStdString(), "0:00:00.0");
}

// A soundtrack that ends by itself leaves "Стоп" with nothing to stop: it is
// disabled at the next soundtrack tick, and neither it nor F6 sends a stop.
TEST_F(ShowOperationTest, StopIsDisabledOnceTheSoundtrackEndsByItself) {
    LoadScenario(WriteScenario("show.txt", "600\t5\t3\r\n"));
    LoadSound(ShortTone);
    Arm();
    form->StartBtn->click();
    // With a 600 s show, the first press stops only the show, so the soundtrack keeps playing and
    // Stop stays enabled.
    form->StopBtn->click();
    ASSERT_TRUE(form->Player->Sound->IsPlaying());
    ASSERT_TRUE(form->StopBtn->isEnabled());

    form->Player->Sound->SetPositionMs(1400);  // 100 ms before its end
    ASSERT_TRUE(PumpUntil([this] { return !form->Player->Sound->IsPlaying(); }));
    // The tick is what notices the ended soundtrack and disables the button.
    form->SoundTimerTimer();
    EXPECT_FALSE(form->StopBtn->isEnabled());
    // The count is taken before the presses, so any stop sent by the button or F6 would show as a
    // difference.
    const int stopCodes = SentCount(0x11);
    form->StopBtn->click();
    QTest::keyClick(form, Qt::Key_F6);
    EXPECT_EQ(SentCount(0x11), stopCodes);
    EXPECT_EQ(MainForm->Player->WorkState, WorkArmed);
}

TEST_F(ShowOperationTest, StopFirstEndsTheShowThenTheSoundtrack) {
    LoadScenario(WriteScenario("show.txt", "600\t5\t3\r\n"));
    LoadSound(ShortTone);
    Arm();
    form->StartBtn->click();
    ASSERT_TRUE(form->Player->IsRunning());
    ASSERT_TRUE(form->Player->Sound->IsPlaying());
    // Baseline for the three stop messages counted at the end.
    const int stopCodesBefore = SentCount(0x11);

    // The first press ends only the show; the soundtrack keeps playing.
    form->StopBtn->click();
    EXPECT_FALSE(form->Player->IsRunning());
    EXPECT_TRUE(form->Player->Sound->IsPlaying());
    EXPECT_EQ(LogMessages().back(), "Остановка проекта");
    EXPECT_EQ(MainForm->Player->WorkState, WorkArmed);

    // A start while the soundtrack plays starts from its position, without
    // restarting it; its show-started message announces it all the same.
    const int startedBefore = SentCount(0x10);
    // Waits until the soundtrack has moved on at least 100 ms, so the restart has a nonzero
    // position to take over.
    ASSERT_TRUE(PumpUntil([this] { return form->Player->Sound->GetPositionMs() >= 100; }));
    form->StartBtn->click();
    ASSERT_TRUE(form->Player->IsRunning());
    const auto lines = LogFrom("Запуск проекта");
    // The start logs six lines. The last names the start point from the soundtrack, in whole
    // seconds, which is 0:00:00 for a position near 100 ms.
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[5], "Точка запуска: по фонограмме 0:00:00");
    EXPECT_GE(form->Player->Position, 100);
    EXPECT_GE(startedBefore, 1);
    EXPECT_EQ(SentCount(0x10), startedBefore + 1);
    EXPECT_TRUE(form->Player->Sound->IsPlaying());

    // Again the first press stops the show and the second the soundtrack.
    form->StopBtn->click();
    EXPECT_TRUE(form->Player->Sound->IsPlaying());
    form->StopBtn->click();
    EXPECT_FALSE(form->Player->Sound->IsPlaying());
    // Each press logs the stop; the log counts the repeat.
    EXPECT_EQ(LogMessages().back(), "Остановка проекта ( X 2 )");
    EXPECT_EQ(MainForm->Player->WorkState, WorkArmed);
    // The three presses counted are the first stop and the two after the restart.
    EXPECT_EQ(SentCount(0x11), stopCodesBefore + 3);  // every press sends the show-stopped message
}

TEST_F(ShowOperationTest, BeginReturnsToTheStartAndRewindsAStoppedSoundtrack) {
    LoadScenario(WriteScenario("show.txt", "1\t5\t1\r\n2\t5\t2\r\n3\t5\t3\r\n"));
    LoadSound(ShortTone);
    // The player is placed as if mid-show, at 2500 ms with cue index 2 next, and the position is
    // redrawn.
    form->Player->Position = 2500;
    form->Player->NextIndex = 2;
    form->DoPlayerPosition(2500);
    EXPECT_EQ(form->TimeLabel->text().toStdString(), "0:00:02.5");
    form->Player->Sound->SetPositionMs(1000);

    form->BeginBtn->click();
    EXPECT_EQ(form->Player->Position, 0);
    EXPECT_EQ(form->Player->NextIndex, 0);
    EXPECT_EQ(form->TimeLabel->text().toStdString(), "0:00:00.0");
    // After the return, the time left is the last cue's 3000 ms minus 0, the first row is
    // selected, and the stopped soundtrack is rewound to 0.
    EXPECT_EQ(form->Label53->text().toStdString(), "0:00:03.0");
    EXPECT_EQ(form->List->currentIndex().row(), 0);
    EXPECT_EQ(form->Player->Sound->GetPositionMs(), 0);
}

TEST_F(ShowOperationTest, LargeListShowsEveryCueAndFollowsTheSlot) {
    // 100000 cues are added straight to slot 0's list without the loader, then ShowProject draws
    // them.
    TProjectList& big = form->Projects->GetProject(0);
    for (int i = 0; i < 100000; ++i) {
        TProjectItem cue;
        cue.Time = i * 10;
        cue.TimeText = std::to_string(i);
        cue.Console = 1 + i % 60;
        cue.Channel = i % 512;
        big.Add(cue);
    }
    form->ShowProject();
    ASSERT_EQ(RowCount(*form->List), 100000);
    // Row 99999 shows console 1 + 99999 % 60 = 40 and channel 99999 % 512 = 159, shown 1-based as
    // 160, with the time text "99999" and no name.
    EXPECT_EQ(RowTexts(*form->List, 99999), (std::vector<std::string>{"99999", "40", "160", ""}));

    // The last cue stays selected and in view at the end of the list.
    form->Player->NextIndex = 99999;
    // 999990 ms is the last cue's time, 99999 × 10.
    form->DoPlayerPosition(999990);
    EXPECT_EQ(form->List->currentIndex().row(), 99999);
    EXPECT_TRUE(
        form->List->viewport()->rect().intersects(form->List->visualRect(form->List->model()->index(99999, 0))));

    // Another slot shows its own cues, and the cleared list shows none.
    form->SelectProjectSlot(1);
    EXPECT_EQ(RowCount(*form->List), 0);
    form->SelectProjectSlot(0);
    EXPECT_EQ(RowCount(*form->List), 100000);
    // A press on the loaded slot clears it, and the list empties.
    form->ProjectBtn->click();
    EXPECT_EQ(RowCount(*form->List), 0);
}

TEST_F(ShowOperationTest, PositionShowsTimeRemainingAndTheNextCue) {
    std::string text;
    // Sixty cues, one per second from 1 s to 60 s, on channels 1 to 60.
    for (int i = 1; i <= 60; ++i) text += std::to_string(i) + "\t5\t" + std::to_string(i) + "\r\n";
    LoadScenario(WriteScenario("show.txt", text));

    form->Player->NextIndex = 40;
    // At 40500 ms the time left is 60000 - 40500 = 19500 ms, shown as 0:00:19.5. Row 40 is the
    // next cue, at 41 s, selected and scrolled into view.
    form->DoPlayerPosition(40500);
    EXPECT_EQ(form->TimeLabel->text().toStdString(), "0:00:40.5");
    EXPECT_EQ(form->Label53->text().toStdString(), "0:00:19.5");
    EXPECT_EQ(form->List->currentIndex().row(), 40);
    const QRect shown = form->List->viewport()->rect();
    EXPECT_TRUE(shown.intersects(form->List->visualRect(form->List->model()->index(40, 0))));

    // A negative position is shown as zero, and one past the last cue leaves no negative time
    // remaining.
    form->DoPlayerPosition(-250);
    EXPECT_EQ(form->TimeLabel->text().toStdString(), "0:00:00.0");
    form->DoPlayerPosition(61000);
    EXPECT_EQ(form->Label53->text().toStdString(), "0:00:00.0");
}

TEST_F(ShowOperationTest, ALaunchModeCycleShowsTheManualPanel) {
    EXPECT_TRUE(form->ManualPanel->isHidden());
    // Each trigger steps Automatic, then Manual, then AutomaticAndManual, then back to Automatic.
    // Both manual modes show the manual panels and hide Panel25.
    form->ModeAction->trigger();
    EXPECT_EQ(form->Player->LaunchMode, LaunchManual);
    EXPECT_FALSE(form->ManualPanel->isHidden());
    EXPECT_FALSE(form->ManualPanel2->isHidden());
    EXPECT_TRUE(form->Panel25->isHidden());
    form->ModeAction->trigger();
    EXPECT_EQ(form->Player->LaunchMode, LaunchAutomaticAndManual);
    EXPECT_FALSE(form->ManualPanel->isHidden());
    form->ModeAction->trigger();
    EXPECT_EQ(form->Player->LaunchMode, LaunchAutomatic);
    EXPECT_TRUE(form->ManualPanel->isHidden());
    EXPECT_FALSE(form->Panel25->isHidden());
}

TEST_F(ShowOperationTest, ManualKeysShowTheConsolesChannelsPageByPage) {
    AddConsole(3);
    TCommonControl& console = Console(3);
    ASSERT_EQ(console.ChannelCount, 64);
    // Channels 41, 42 and 43 get the three states, and 42 is marked fired; unlisted channels keep
    // their initial state.
    console.ChannelState[40] = ChannelConnected;
    console.ChannelState[41] = ChannelNotConnected;
    console.ChannelState[42] = ChannelError;
    console.ChannelFired[41] = 1;

    // No console chosen: every key blank.
    form->ModeAction->trigger();
    EXPECT_TRUE(form->Label43->isHidden());
    EXPECT_TRUE(form->Label45->text().isEmpty());
    for (int i = 0; i < TMainForm::ManualKeyCount; ++i) {
        EXPECT_EQ(form->Key[i]->BrushColor(), LightGrey());
        EXPECT_TRUE(form->LKey[i]->text().isEmpty());
        EXPECT_EQ(TextColor(form->BKey[i]), Grey());
    }
    // Even on a blank key, the key's own text label keeps its text.
    EXPECT_EQ(form->BKey[29]->text().toStdString(), ";");

    // The console and page are set directly, then ShowManualKeys redraws. Page 1 shows the
    // console's number and 2, its page counted from 1.
    form->ManualIndex = IndexOf(3);
    form->ManualPage = 1;
    form->ShowManualKeys();
    EXPECT_FALSE(form->Label43->isHidden());
    EXPECT_FALSE(form->Label41->isHidden());
    EXPECT_EQ(form->Label45->text().toStdString(), "3");
    EXPECT_EQ(form->Label47->text().toStdString(), "2");
    struct TKey {
        int Index;
        const char* Cap;
        QColor Brush, CapText, KeyText;
    };
    // Page 1 starts at the 41st channel, so key 0 is channel 41 and key 23 is channel 64, the
    // last. Keys 24 to 39 are past the console and blank. Lime, blue and red mark the three
    // states, with DarkGrey key text for the fired channel 42 on key 1.
    for (const TKey& k : {TKey{0, "41", kv::colors::Lime(), kv::colors::Black(), kv::colors::Black()},
                          TKey{1, "42", Blue(), kv::colors::White(), DarkGrey()},
                          TKey{2, "43", kv::colors::Red(), kv::colors::White(), kv::colors::Black()},
                          TKey{23, "64", kv::colors::BtnFace(), kv::colors::Black(), kv::colors::Black()},
                          TKey{24, "", LightGrey(), kv::colors::Black(), Grey()},
                          TKey{39, "", LightGrey(), kv::colors::Black(), Grey()}}) {
        SCOPED_TRACE(k.Index);
        EXPECT_EQ(form->Key[k.Index]->BrushColor(), k.Brush);
        EXPECT_EQ(form->LKey[k.Index]->text().toStdString(), k.Cap);
        // A blank key has no caption, so its caption colour is not checked.
        if (*k.Cap) {
            EXPECT_EQ(TextColor(form->LKey[k.Index]), k.CapText);
        }
        EXPECT_EQ(TextColor(form->BKey[k.Index]), k.KeyText);
    }

    // In automatic mode the panel is hidden and only its labels are cleared.
    form->ModeAction->trigger();
    form->ModeAction->trigger();
    EXPECT_TRUE(form->Label43->isHidden());
    EXPECT_TRUE(form->Label45->text().isEmpty());
    EXPECT_EQ(form->LKey[0]->text().toStdString(), "41");
}

TEST_F(ShowOperationTest, AManualFireAndItsReMeasurementRedrawTheKey) {
    kv::TSimConsole& model = AddConsole(5);
    {
        std::lock_guard lock(line.Mutex());
        // The ohms are set under the mutex because the model is read from the line's side.
        model.SetChannelOhms(2, 10.0);  // connected with the default bounds
    }
    form->ModeAction->trigger();
    form->ManualIndex = IndexOf(5);
    form->ManualPage = 0;
    form->ShowManualKeys();
    ASSERT_EQ(form->Key[2]->BrushColor(), kv::colors::BtnFace());
    ASSERT_EQ(TextColor(form->BKey[2]), kv::colors::Black());

    // The fire is sent as from the manual panel. The fired mark turns the key text DarkGrey, while
    // the brush waits for a re-measurement.
    form->Player->FireChannel(5, 2, TFireAction::Send, TFireSource::Manual);
    ASSERT_TRUE(WaitForFires(model, 1));
    {
        std::lock_guard lock(line.Mutex());
        EXPECT_EQ(model.Fires[0].Channel, 2);
    }
    EXPECT_EQ(TextColor(form->BKey[2]), DarkGrey());
    EXPECT_EQ(form->Key[2]->BrushColor(), kv::colors::BtnFace());

    QTest::qWait(250);  // the check waits 200 ms after the last fire
    // PollNow runs the channel check at once. Index 2 is logged as channel 3, and the key turns
    // lime for connected.
    form->Player->PollNow();
    EXPECT_EQ(Console(5).ChannelState[2], ChannelConnected);
    EXPECT_TRUE(Logged("Тест канала, пульт: 5, канал: 3, состояние: подключен"));
    EXPECT_EQ(form->Key[2]->BrushColor(), kv::colors::Lime());
    EXPECT_EQ(TextColor(form->BKey[2]), DarkGrey());
}

TEST_F(ShowOperationTest, ChannelEventsRedrawOnlyTheShownPage) {
    AddConsole(5);
    AddConsole(6);
    form->ModeAction->trigger();
    form->ManualIndex = IndexOf(5);
    form->ManualPage = 1;
    form->ShowManualKeys();
    // Console 5 has 64 channels, so key 30 on page 1 would be channel 71, past its end, and is
    // blank.
    ASSERT_EQ(form->Key[30]->BrushColor(), LightGrey());

    Console(5).ChannelFired[45] = 1;
    Console(6).ChannelFired[41] = 1;
    // Only console 5's shown page is redrawn. Key 1 stays black for console 6, and index 5 lies on
    // page 0.
    form->DoChannelFired(6, 41);  // another console
    EXPECT_EQ(TextColor(form->BKey[1]), kv::colors::Black());
    form->DoChannelFired(5, 5);  // another page
    // Index 45 on page 1 is key 45 - 40 = 5.
    form->DoChannelFired(5, 45);
    EXPECT_EQ(TextColor(form->BKey[5]), DarkGrey());
    // Index 70 falls on key 30 and turns it from LightGrey to Grey.
    form->DoChannelFired(5, 70);  // beyond the console's channels: a darker blank
    EXPECT_EQ(form->Key[30]->BrushColor(), Grey());

    // A bus number outside the device list writes no log line.
    const auto before = LogMessages();
    form->DoChannelChecked(99, 0);
    EXPECT_EQ(LogMessages(), before);
    Console(5).ChannelState[44] = ChannelError;
    // Index 44 is key 4 and is logged as channel 45.
    form->DoChannelChecked(5, 44);
    EXPECT_EQ(LogMessages().back(), "Тест канала, пульт: 5, канал: 45, состояние: ошибка");
    EXPECT_EQ(form->Key[4]->BrushColor(), kv::colors::Red());
}

// The stop ends the search, which hands the line back to the poll as every
// end of a search does.
TEST_F(ShowOperationTest, AStopFromTheLineDuringASearchEndsItAndThePollResumes) {
    // The button is checked and its handler called directly, which starts a search and pauses the
    // poll.
    form->SearchBtn->setChecked(true);
    form->SearchBtnClick();
    ASSERT_FALSE(form->IdleTimer->Enabled());
    ASSERT_EQ(MainForm->Player->WorkState, WorkWaiting);

    // The scripted device on segment 0 sends this frame as a command from elsewhere on the line.
    TPacket stop;
    BytesToPacket({0x90, 0, 0, 0, 0, 7}, stop);
    devices[0]->Send(kv::SimFrame(stop));
    ASSERT_TRUE(PumpUntil([] { return Logged("Получена внешняя команда остановки"); }));
    // The search has ended and the poll timer runs again.
    EXPECT_FALSE(form->Searching);
    EXPECT_TRUE(form->IdleTimer->Enabled());
    EXPECT_EQ(MainForm->Player->WorkState, WorkWaiting);  // a stop arms nothing
}

// Another station's autonomous show on the line: this station, waiting, does
// not answer its running time codes (the answer would stop that show), logs
// them once, and the stop at the show's end leaves it waiting.
TEST_F(ShowOperationTest, AnotherStationsShowLeavesAWaitingStationWaiting) {
    ASSERT_EQ(MainForm->Player->WorkState, WorkWaiting);
    // The start message of the other station's show, followed by four running time codes 300 ms
    // apart.
    devices[0]->Send(kv::SimFrame({0x10, 0x00, 0x00, 0x33, 0x00, 0xFF}));  // station 0x33's show starts
    for (int second = 0; second < 4; ++second) {
        devices[0]->Send(kv::SimFrame({0x90, 0x00, static_cast<uint8_t>(10 * (second + 1)), 0x80, 0x00, 0x00}));
        QTest::qWait(300);
    }
    devices[0]->Send(kv::SimFrame({0x90, 0x00, 0x32, 0x00, 0x00, 0x00}));
    ASSERT_TRUE(PumpUntil([] { return Logged("Получена внешняя команда остановки"); }));
    const auto lines = LogMessages();
    // Four running time codes come in, but they are logged only once.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Внешняя команда запуска - отменено"), 1);
    EXPECT_EQ(MainForm->Player->WorkState, WorkWaiting);
    EXPECT_FALSE(form->Player->IsRunning());
    int runAnswers = 0, stops = 0;
    for (const kv::TSimFrame& frame : line.Frames()) {
        // Only the station's own 0x90 frames are counted; the third byte tells a stop at position
        // 0 apart from a running answer.
        if (frame.Sender != driver.EndpointId(0) || frame.Bytes[0] != 0x90) continue;
        if (frame.Bytes[2] == 0x00)
            ++stops;  // its own stop time code, at its position 0
        else
            ++runAnswers;
    }
    EXPECT_EQ(runAnswers, 0);
    EXPECT_EQ(stops, 1);  // its relay of the stop
}

// Saves PATH on construction and restores it in the destructor, or unsets it if it was unset, so
// one test's PATH does not reach the next.
class MixerTest : public ShowOperationTest {
protected:
    MixerTest() {
        if (const char* path = std::getenv("PATH")) savedPath = path;
    }
    ~MixerTest() override {
        if (savedPath)
            ::setenv("PATH", savedPath->c_str(), 1);
        else
            ::unsetenv("PATH");
    }
    std::optional<std::string> savedPath;
};

TEST_F(MixerTest, TheMixerButtonStartsTheFirstMixerFound) {
    // A script named like the mixer program, in a folder that becomes the whole of PATH, records
    // the arguments it is started with in the marker file.
    const auto bin = folder / "bin";
    std::filesystem::create_directories(bin);
    const auto marker = folder / "mixer-ran";
    {
        std::ofstream script(bin / "gnome-control-center");
        script << "#!/bin/sh\necho \"$@\" > '" << marker.string() << "'\n";
    }
    // owner_all gives the script the execute permission it needs to be started.
    std::filesystem::permissions(bin / "gnome-control-center", std::filesystem::perms::owner_all);
    ::setenv("PATH", bin.c_str(), 1);

    form->SoundVolBtnClick();  // the button of the test view
    // The started program writes the marker on its own time, so the test waits until the file is
    // there and not empty.
    ASSERT_TRUE(PumpUntil([&] { return std::filesystem::exists(marker) && std::filesystem::file_size(marker) > 0; }));
    std::ifstream ran(marker);
    std::string arguments;
    std::getline(ran, arguments);
    EXPECT_EQ(arguments, "sound");
    // No message box comes up when the mixer starts.
    EXPECT_TRUE(prompts.Asked.empty());
}

TEST_F(MixerTest, WithoutAMixerTheLogTellsItAndNoBoxComesUp) {
    // An empty folder as the only PATH entry, so neither mixer program can be found.
    const auto empty = folder / "empty";
    std::filesystem::create_directories(empty);
    ::setenv("PATH", empty.c_str(), 1);
    form->SoundVolBtnClick();  // the button of the test view
    EXPECT_TRUE(prompts.Asked.empty());
    EXPECT_TRUE(Logged("Не удалось открыть микшер громкости (pavucontrol или gnome-control-center)."));
}

}  // namespace
}  // namespace station_test

// The main window's keyboard map, driven through the real key filter on a
// station with simulated consoles: what each key does in either view, which
// keys it leaves to go on, and what reaches the consoles and the log.
#include <QAction>
#include <QItemSelectionModel>
#include <QLabel>
#include <QToolButton>
#include <QTreeView>
#include <mutex>
#include <string>
#include <utility>

#include "StationFixture.h"
#include "core/CommonFiles.h"
#include "core/kv_controls.h"
#include "core/kv_players.h"
#include "sim/SimDevices.h"
#include "station/WarningForms.h"
#include "ui/KeyFilter.h"
#include "ui/Prompts.h"
#include "utils/FormatSettings.h"

namespace station_test {
namespace {

namespace vk = kv::vk;

// Text with ',' standing for the system decimal separator.
std::string WithSeparator(std::string Text) {
    std::replace(Text.begin(), Text.end(), ',', kv::DecimalSeparator);
    return Text;
}

class KeyboardMapTest : public StationTest {
protected:
    void SetUp() override {
        AddConverters(1);
        Start();
        MainForm->show();
        MainForm->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(MainForm));
    }

    ~KeyboardMapTest() override {
        // The port thread ends before the consoles leave the line.
        if (started) StopStation();
        started = false;
    }

    // A console on the line, taken into the device list as a search does.
    kv::TSimConsole& AddConsole(int Number, int Channels) {
        consoles.push_back(std::make_unique<kv::TSimConsole>(line, driver.Segment(0), Number,
                                                             kv::TSimConsoleKind::Ordinary, 0x268, Channels));
        EXPECT_NE(ControlList->AddDevice(Number, 0), nullptr);
        ControlList->SortByNumber();
        return *consoles.back();
    }

    static int IndexOf(int Number) {
        for (int i = 0; i < ControlList->Count(); ++i)
            if (ControlList->GetItem(i)->Number == Number) return i;
        return -1;
    }

    static bool Press(uint16_t Key, uint8_t Shift = 0) { return MainForm->KeyFilter->Dispatch(Key, Shift); }

    std::vector<int> Fired(kv::TSimConsole& Console) {
        std::lock_guard lock(line.Mutex());
        std::vector<int> channels;
        for (const auto& fire : Console.Fires) channels.push_back(fire.Channel);
        return channels;
    }

    uint8_t SimForcingOff(kv::TSimConsole& Console) {
        std::lock_guard lock(line.Mutex());
        return Console.ForcingOff;
    }

    static void AddCue(int32_t Time, int32_t Console, int32_t Channel, int32_t Kind = KindFire) {
        TProjectItem cue;
        cue.Time = Time;
        cue.Console = Console;
        cue.Channel = Kind == KindFire ? Channel : NoChannel;
        cue.Kind = Kind;
        MainForm->Projects->GetProject(MainForm->ProjectIndex).Add(cue);
    }

    // The cue list's rows, one per cue, as the launch view shows them.
    static void ShowCues() { MainForm->ShowProject(); }

    static int SelectedRow() {
        const auto selected = MainForm->List->selectionModel()->selectedRows();
        return selected.size() == 1 ? selected[0].row() : -1;
    }

    // Selects Row as a click on it does.
    static void SelectRow(int Row) {
        MainForm->List->selectionModel()->select(MainForm->List->model()->index(Row, 0),
                                                 QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }

    // A show running from 0 in LaunchMode, the system armed as a start leaves it.
    static void RunShow(uint8_t LaunchMode) {
        MainForm->Player->LaunchMode = LaunchMode;
        MainForm->Player->Play(0);
        MainForm->Player->WorkState = WorkRunning;
        ASSERT_TRUE(MainForm->Player->IsRunning());
    }

    static size_t CountLogged(const std::string& Prefix) {
        size_t count = 0;
        for (const auto& message : LogMessages())
            if (message.rfind(Prefix, 0) == 0) ++count;
        return count;
    }

    std::vector<std::unique_ptr<kv::TSimConsole>> consoles;
    kv::TScriptedPrompts prompts;  // every dialog cancelled, every box its escape button
};

// ---------------------------------------------------------------- manual fire

TEST_F(KeyboardMapTest, AManualKeyFiresItsChannelOfThePanelConsoleDuringAManualShow) {
    kv::TSimConsole& console12 = AddConsole(12, 64);
    kv::TSimConsole& console13 = AddConsole(13, 48);
    RunShow(LaunchManual);
    MainForm->ManualIndex = IndexOf(12);
    MainForm->ManualPage = 1;

    QTest::keyClick(MainForm, Qt::Key_Q);  // position 10 of page 1: channel 51
    ASSERT_TRUE(PumpUntil([&] { return !Fired(console12).empty(); }));
    EXPECT_EQ(Fired(console12), std::vector<int>{50});
    EXPECT_TRUE(Logged("Ручной запуск, пульт: 12, канал: 51"));
    EXPECT_FALSE(Logged("Запуск, пульт: 12, канал: 51"));
    ASSERT_EQ(MainForm->Player->JournalCount, 1);  // journaled and re-measured like a show fire
    EXPECT_EQ(MainForm->Player->Journal[0].Console, 12);
    EXPECT_EQ(MainForm->Player->Journal[0].Channel, 50);

    // On a 48-channel console the same key is past its channels.
    MainForm->ManualIndex = IndexOf(13);
    EXPECT_FALSE(Press('Q'));
    // The keys of the other rows, the punctuation among them, by position.
    MainForm->ManualPage = 0;
    for (uint16_t key : {uint16_t{'0'}, uint16_t{vk::Oem1}, uint16_t{'Z'}, uint16_t{vk::Oem2}}) EXPECT_TRUE(Press(key));
    ASSERT_TRUE(PumpUntil([&] { return Fired(console13).size() == 4; }));
    EXPECT_EQ(Fired(console13), (std::vector<int>{9, 29, 30, 39}));
    EXPECT_EQ(Fired(console12), std::vector<int>{50});
}

TEST_F(KeyboardMapTest, ManualKeysFireNothingOutsideAManualShowOrWithoutAPanelConsole) {
    kv::TSimConsole& console = AddConsole(12, 64);
    MainForm->ManualIndex = IndexOf(12);
    MainForm->Player->LaunchMode = LaunchManual;
    EXPECT_FALSE(Press('W'));  // no show
    RunShow(LaunchAutomatic);
    EXPECT_FALSE(Press('W'));  // automatic launch
    MainForm->Player->LaunchMode = LaunchAutomaticAndManual;
    MainForm->ManualIndex = -1;
    EXPECT_FALSE(Press('W'));  // no console on the panel
    MainForm->ManualIndex = IndexOf(12);
    EXPECT_TRUE(Press('W'));
    ASSERT_TRUE(PumpUntil([&] { return !Fired(console).empty(); }));
    EXPECT_EQ(Fired(console), std::vector<int>{11});
    EXPECT_EQ(CountLogged("Ручной запуск"), 1u);
}

// A held key repeats; the repeats are taken but fire nothing, so one press is
// one fire and one step.
TEST_F(KeyboardMapTest, AHeldFireKeyFiresOnceAndAHeldStepKeyStepsOnce) {
    kv::TSimConsole& console = AddConsole(12, 64);
    AddCue(1000, 12, 0);
    AddCue(2000, 12, 1);
    AddCue(3000, 12, 2);
    ShowCues();
    MainForm->Player->NextIndex = 0;
    MainForm->ManualIndex = IndexOf(12);
    RunShow(LaunchManual);

    QTest::sendKeyEvent(QTest::KeyAction::Press, MainForm, Qt::Key_F7, QString(), Qt::NoModifier);
    for (int repeat = 0; repeat < 3; ++repeat) {
        QKeyEvent held(QEvent::KeyPress, Qt::Key_F7, Qt::NoModifier, QString(), true);
        QApplication::sendEvent(MainForm, &held);
        EXPECT_TRUE(held.isAccepted());
    }
    ASSERT_TRUE(PumpUntil([&] { return !Fired(console).empty(); }));
    EXPECT_EQ(MainForm->Player->NextIndex, 1);

    EXPECT_TRUE(MainForm->KeyFilter->Dispatch('W', 0));
    for (int repeat = 0; repeat < 3; ++repeat) EXPECT_TRUE(MainForm->KeyFilter->Dispatch('W', 0, true));
    ASSERT_TRUE(PumpUntil([&] { return Fired(console).size() == 2; }));
    QTest::qWait(50);
    EXPECT_EQ(Fired(console), (std::vector<int>{0, 11}));
    EXPECT_EQ(CountLogged("Ручной запуск"), 1u);
    EXPECT_EQ(CountLogged("Пошаговый запуск"), 1u);
}

// A fire or step key held with Ctrl or Alt is a shortcut, enabled or not:
// it fires and steps nothing. Shift does not change the key.
TEST_F(KeyboardMapTest, FireAndStepKeysWithCtrlOrAltFireNothingAndWithShiftActAsPlain) {
    kv::TSimConsole& console = AddConsole(12, 64);
    AddCue(1000, 12, 50);
    AddCue(2000, 12, 51);
    ShowCues();
    MainForm->Player->NextIndex = 0;
    MainForm->ManualIndex = IndexOf(12);
    RunShow(LaunchManual);

    std::vector<uint16_t> keys(TMainForm::ManualKeys.begin(), TMainForm::ManualKeys.end());
    keys.push_back(vk::F(7));
    for (uint8_t chord : {uint8_t{kv::CtrlKey}, uint8_t{kv::AltKey}, uint8_t{kv::CtrlKey | kv::AltKey}})
        for (uint16_t key : keys) Press(key, chord);
    // Two chords as Qt delivers them: Ctrl+S, and Ctrl+Alt+X (exit, disabled
    // while a show runs).
    QTest::keyClick(MainForm, Qt::Key_S, Qt::ControlModifier);
    QTest::keyClick(MainForm, Qt::Key_X, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_EQ(MainForm->Player->NextIndex, 0);

    // Shift leaves each key as it is. The line keeps the order of the fires,
    // so a fire of a chord above would have come before these.
    for (uint16_t key : keys) EXPECT_TRUE(Press(key, kv::ShiftKey));
    std::vector<int> expected;
    for (int channel = 0; channel < TMainForm::ManualKeyCount; ++channel) expected.push_back(channel);
    expected.push_back(50);  // the step
    ASSERT_TRUE(PumpUntil([&] { return Fired(console).size() >= expected.size(); }));
    EXPECT_EQ(Fired(console), expected);
    EXPECT_EQ(MainForm->Player->NextIndex, 1);
    EXPECT_EQ(CountLogged("Ручной запуск"), expected.size() - 1);
    EXPECT_EQ(CountLogged("Пошаговый запуск"), 1u);
    EXPECT_TRUE(MainForm->Player->IsRunning());
}

// ---------------------------------------------------------------- step fire

// The step key goes on from the start point of each show, not from where an
// earlier show or scenario left the index.
TEST_F(KeyboardMapTest, TheStepKeyStartsFromTheStartPointAfterASlotSwitchOrAReload) {
    kv::TSimConsole& console = AddConsole(5, 64);
    auto load = [&](const std::string& Name, int FirstChannel) {
        std::string text;
        for (int i = 0; i < 4; ++i) text += std::to_string(i + 1) + "\t5\t" + std::to_string(FirstChannel + i) + "\r\n";
        WriteFile(Name, text);
        prompts.FileAnswers.push_back(Folder() + Name);
        MainForm->ProjectBtnClick();
        ASSERT_EQ(MainForm->Projects->GetProject(MainForm->ProjectIndex).Count(), 4);
    };
    // Arms in manual launch, starts with the start key, steps Steps times and
    // stops; the channels fired by the steps, 0-based.
    auto show = [&](int Steps) {
        MainForm->Player->LaunchMode = LaunchManual;
        EXPECT_TRUE(Press(vk::F(1)));
        EXPECT_TRUE(Press(static_cast<uint16_t>(MainForm->StartKey)));
        EXPECT_TRUE(MainForm->Player->IsRunning());
        const size_t before = Fired(console).size();
        for (int step = 0; step < Steps; ++step) EXPECT_TRUE(Press(vk::F(7)));
        EXPECT_TRUE(PumpUntil([&] { return Fired(console).size() >= before + static_cast<size_t>(Steps); }));
        EXPECT_TRUE(Press(vk::F(6)));
        EXPECT_TRUE(Press(vk::Escape));  // disarm
        const auto fired = Fired(console);
        return std::vector<int>(fired.begin() + static_cast<long>(before), fired.end());
    };

    load("one.txt", 1);
    EXPECT_EQ(show(3), (std::vector<int>{0, 1, 2}));

    EXPECT_TRUE(Press('2'));
    EXPECT_EQ(MainForm->Player->NextIndex, 0);
    load("two.txt", 11);
    EXPECT_EQ(show(2), (std::vector<int>{10, 11}));

    MainForm->ProjectBtnClick();  // unloads
    load("three.txt", 21);
    EXPECT_EQ(MainForm->Player->NextIndex, 0);
    EXPECT_EQ(show(1), std::vector<int>{20});

    // A start point in the middle: the steps go on from its cue.
    MainForm->ShowProject();
    MainForm->SelectCueRow(2);
    EXPECT_TRUE(Press(vk::Return));
    EXPECT_EQ(MainForm->Player->Position, 3000);
    EXPECT_EQ(show(2), (std::vector<int>{22, 23}));
    EXPECT_TRUE(Logged("Точка запуска: 0:00:03"));
}

// ---------------------------------------------------------------- tempo and offset

struct TTempoCase {
    int32_t From;
    uint16_t Key;
    int Presses;
    int32_t Tempo;
    const char* Label;
    const char* Logged;
};

class KeyboardTempoTest : public KeyboardMapTest, public ::testing::WithParamInterface<TTempoCase> {};

TEST_P(KeyboardTempoTest, TempoKeysStepByOnePerMilleAndShowThePercentage) {
    const TTempoCase& c = GetParam();
    MainForm->Player->SetTempo(c.From);
    for (int i = 0; i < c.Presses; ++i) EXPECT_TRUE(Press(c.Key));
    EXPECT_EQ(MainForm->Player->Tempo, c.Tempo);
    EXPECT_EQ(MainForm->Label55->text().toStdString(), WithSeparator(c.Label));
    EXPECT_EQ(LogMessages().back(), WithSeparator(std::string("Изменение темпа: ") + c.Logged));
}

INSTANTIATE_TEST_SUITE_P(Cases, KeyboardTempoTest,
                         ::testing::Values(TTempoCase{1000, vk::Multiply, 5, 1005, "+0,5%", "101,0%"},
                                           TTempoCase{1000, vk::Divide, 1, 999, "-0,1%", "99,9%"},
                                           TTempoCase{1000, vk::Multiply, 1, 1001, "+0,1%", "100,0%"},
                                           TTempoCase{1001, vk::Divide, 1, 1000, "100%", "100,0%"},
                                           TTempoCase{1, vk::Divide, 2, -1, "-100,0%", "-0,1%"},
                                           TTempoCase{10094, vk::Multiply, 1, 10095, "+910,0%", "1010,0%"}));

TEST_F(KeyboardMapTest, TempoKeysChangeTheRateOfARunningShowFromWhereItIs) {
    RunShow(LaunchManual);
    QTest::keyClick(MainForm, Qt::Key_Asterisk, Qt::KeypadModifier);
    EXPECT_EQ(MainForm->Player->Tempo, 1001);
    EXPECT_TRUE(MainForm->Player->IsRunning());
}

TEST_F(KeyboardMapTest, OffsetKeysStepBy50MsAndShowTheDistanceOfSound) {
    struct TStep {
        uint16_t Key;
        int32_t Offset;
        const char* Ms;
        const char* Metres;
    };
    for (const TStep& step :
         {TStep{vk::Add, 50, "50 мс", "~17 м"}, TStep{vk::Subtract, 0, "0 мс", "~0 м"},
          TStep{vk::OemMinus, -50, "-50 мс", "~17 м"}, TStep{vk::OemMinus, -100, "-100 мс", "~33 м"},
          TStep{vk::OemPlus, -50, "-50 мс", "~17 м"}}) {
        EXPECT_TRUE(Press(step.Key));
        EXPECT_EQ(MainForm->Player->Offset, step.Offset);
        EXPECT_EQ(MainForm->Label42->text().toStdString(), step.Ms);
        EXPECT_EQ(MainForm->Label49->text().toStdString(), step.Metres);
        EXPECT_EQ(LogMessages().back(), "Изменение смещения: " + std::to_string(step.Offset) + " ms");
    }
}

// ---------------------------------------------------------------- launch view table

TEST_F(KeyboardMapTest, EnterSetsTheStartPointFromTheSelectedRowButNotDuringAShow) {
    AddCue(0, 12, 0);
    AddCue(1000, 12, 1);
    AddCue(2500, 12, 2);
    ShowCues();
    MainForm->List->clearSelection();
    EXPECT_TRUE(Press(vk::Return));  // consumed, nothing else
    EXPECT_EQ(MainForm->Player->Position, 0);
    EXPECT_EQ(CountLogged("Установка точки начала"), 0u);

    SelectRow(2);
    EXPECT_TRUE(Press(vk::Return));
    EXPECT_EQ(MainForm->Player->Position, 2500);
    EXPECT_EQ(MainForm->Player->NextIndex, 2);
    EXPECT_EQ(LogMessages().back(), "Установка точки начала: 2500 ms");

    RunShow(LaunchManual);
    const int32_t next = MainForm->Player->NextIndex;
    MainForm->List->clearSelection();
    SelectRow(1);
    EXPECT_FALSE(Press(vk::Return));
    EXPECT_EQ(MainForm->Player->NextIndex, next);
    EXPECT_NE(next, 1);
}

TEST_F(KeyboardMapTest, F1ArmsAndDisarmsOnlyWhenNothingRunsAndEscDisarms) {
    EXPECT_TRUE(Press(vk::F(1)));
    EXPECT_EQ(MainForm->Player->WorkState, WorkArmed);
    EXPECT_TRUE(Press(vk::F(1)));
    EXPECT_EQ(MainForm->Player->WorkState, WorkWaiting);
    EXPECT_FALSE(Press(vk::Escape));  // nothing to end

    EXPECT_TRUE(Press(vk::F(1)));
    EXPECT_TRUE(Press(vk::Escape));
    EXPECT_EQ(MainForm->Player->WorkState, WorkWaiting);

    MainForm->Testing = true;  // keys reach the handler during a channel test
    EXPECT_FALSE(Press(vk::F(1)));
    EXPECT_EQ(MainForm->Player->WorkState, WorkWaiting);
    MainForm->Testing = false;
    MainForm->Searching = true;
    EXPECT_FALSE(Press(vk::F(1)));
    EXPECT_EQ(MainForm->Player->WorkState, WorkWaiting);
    MainForm->Searching = false;
    MainForm->Player->WorkState = 7;  // a state the key does not move
    EXPECT_FALSE(Press(vk::F(1)));
    EXPECT_EQ(MainForm->Player->WorkState, 7);
}

TEST_F(KeyboardMapTest, EscEndsASearchAndStopsAShow) {
    MainForm->SearchBtn->setChecked(true);
    MainForm->Searching = true;
    EXPECT_TRUE(Press(vk::Escape));
    EXPECT_FALSE(MainForm->SearchBtn->isChecked());
    MainForm->Searching = false;

    AddCue(600000, 12, 0);
    RunShow(LaunchAutomatic);
    EXPECT_TRUE(Press(vk::Escape));
    EXPECT_FALSE(MainForm->Player->IsRunning());
}

TEST_F(KeyboardMapTest, ShiftF1TogglesTheControlModeWhileWaitingAndActsAsF1WhileArmed) {
    EXPECT_TRUE(Press(vk::F(1), kv::ShiftKey));
    EXPECT_EQ(MainForm->Player->ControlMode, AutonomousControl);
    EXPECT_EQ(MainForm->Player->WorkState, WorkWaiting);
    EXPECT_TRUE(Press(vk::F(1), kv::ShiftKey));
    EXPECT_EQ(MainForm->Player->ControlMode, DirectControl);

    MainForm->Player->WorkState = WorkArmed;
    MainForm->ControlAction->setEnabled(false);  // as the enabling rules have it while armed
    EXPECT_TRUE(Press(vk::F(1), kv::ShiftKey));
    EXPECT_EQ(MainForm->Player->WorkState, WorkWaiting);
    EXPECT_EQ(MainForm->Player->ControlMode, DirectControl);
}

TEST_F(KeyboardMapTest, DigitsSwitchTheSlotOnlyWhileWaiting) {
    MainForm->Player->WorkState = WorkArmed;
    EXPECT_FALSE(Press('3'));
    EXPECT_EQ(MainForm->ProjectIndex, 0);
    MainForm->Player->WorkState = WorkWaiting;
    EXPECT_FALSE(Press('9'));  // eight slots
    MainForm->Launch->SlotModes[2] = {WorkWaiting, LaunchManual, AutonomousControl};
    EXPECT_TRUE(Press('3'));
    EXPECT_EQ(MainForm->ProjectIndex, 2);
    EXPECT_EQ(MainForm->Player->LaunchMode, LaunchManual);
    EXPECT_EQ(MainForm->Player->ControlMode, AutonomousControl);
    EXPECT_EQ(MainForm->Player->Scenario, &MainForm->Projects->GetProject(2));
    EXPECT_TRUE(Press('1'));  // the modes of the slot left are kept for it
    EXPECT_EQ(MainForm->Player->LaunchMode, LaunchAutomatic);
    EXPECT_EQ(MainForm->Launch->SlotModes[2].LaunchMode, LaunchManual);
}

TEST_F(KeyboardMapTest, ArrowsMoveTheManualPanelOverConsolesAndPages) {
    MainForm->Player->LaunchMode = LaunchAutomatic;
    EXPECT_FALSE(Press(vk::Left));  // the cue list's own keys then

    MainForm->Player->LaunchMode = LaunchManual;
    MainForm->ManualIndex = 3;
    MainForm->ManualPage = 2;
    EXPECT_TRUE(Press(vk::Right));  // no console at all
    EXPECT_EQ(MainForm->ManualIndex, -1);
    EXPECT_EQ(MainForm->ManualPage, 0);

    AddConsole(12, 64);
    AddConsole(13, 48);
    struct TStep {
        uint16_t Key;
        int Console;  // bus number on the panel, 0 for none
        int Page;
    };
    for (const TStep& step :
         {TStep{vk::Right, 0, 0}, TStep{vk::Up, 0, 0}, TStep{vk::Down, 12, 0}, TStep{vk::Right, 12, 1},
          TStep{vk::Right, 12, 1}, TStep{vk::Left, 12, 0}, TStep{vk::Left, 12, 0}, TStep{vk::Right, 12, 1},
          TStep{vk::Down, 13, 0}, TStep{vk::Right, 13, 1}, TStep{vk::Right, 13, 1}, TStep{vk::Down, 13, 1},
          TStep{vk::Up, 12, 0}, TStep{vk::Up, 12, 0}}) {
        EXPECT_TRUE(Press(step.Key));
        EXPECT_EQ(MainForm->ManualIndex, step.Console ? IndexOf(step.Console) : -1) << step.Key;
        EXPECT_EQ(MainForm->ManualPage, step.Page) << step.Key;
    }
}

TEST_F(KeyboardMapTest, InsAndDelSwitchTheForcingOfTheConsoleInView) {
    kv::TSimConsole& console = AddConsole(12, 64);
    MainForm->Player->LaunchMode = LaunchManual;
    MainForm->ManualIndex = -1;
    EXPECT_FALSE(Press(vk::Insert));  // no console on the panel
    MainForm->ManualIndex = IndexOf(12);
    EXPECT_TRUE(Press(vk::Insert));
    EXPECT_EQ(SimForcingOff(console), 0);
    EXPECT_EQ(LogMessages().back(), "Включение форсирования, пульт: 12");
    MainForm->Player->LaunchMode = LaunchAutomatic;
    EXPECT_FALSE(Press(vk::Delete));

    // The test view acts on the selected device; a running channel test
    // keeps the command off the line, the log line is written all the same.
    MainForm->TestBtn->setChecked(true);
    MainForm->TestIndex = -1;
    EXPECT_FALSE(Press(vk::Delete));
    MainForm->TestIndex = IndexOf(12);
    MainForm->Testing = true;
    EXPECT_TRUE(Press(vk::Delete));
    EXPECT_EQ(SimForcingOff(console), 0);
    EXPECT_EQ(LogMessages().back(), "Выключение форсирования, пульт: 12");
    MainForm->Testing = false;
    EXPECT_TRUE(Press(vk::Delete));
    EXPECT_EQ(SimForcingOff(console), 1);
    EXPECT_EQ(LogMessages().back(), "Выключение форсирования, пульт: 12 ( X 2 )");  // the log's repeat count
}

TEST_F(KeyboardMapTest, ButtonKeysRunOnlyWhileTheirButtonIsEnabled) {
    MainForm->ProjectBtn->setEnabled(false);
    EXPECT_FALSE(Press(vk::F(2)));
    MainForm->ProjectBtn->setEnabled(true);
    EXPECT_TRUE(Press(vk::F(2)));
    ASSERT_EQ(prompts.Asked.size(), 1u);  // the scenario file dialog
    EXPECT_EQ(prompts.Asked[0].Kind, kv::TScriptedPrompts::TAsked::Open);
    MainForm->CheckBtn->setEnabled(false);
    EXPECT_FALSE(Press(vk::F(9)));

    // The test view has keys of its own for the same codes.
    MainForm->TestBtn->setChecked(true);
    MainForm->TestAllBtn->setEnabled(false);
    EXPECT_FALSE(Press(vk::F(2)));
    MainForm->TestAllBtn->setEnabled(true);
    EXPECT_TRUE(Press(vk::F(2)));
    EXPECT_FALSE(Press(vk::F(4)));  // no console to report
    EXPECT_FALSE(Press(vk::F(5)));  // no soundtrack open
    EXPECT_FALSE(Press('Z'));
}

TEST_F(KeyboardMapTest, TheStartKeyStartsOnlyWhenItIsNoKeyOfTheLaunchTable) {
    MainForm->StartBtn->setEnabled(false);
    EXPECT_FALSE(Press(vk::F(5)));
    MainForm->StartKey = 'Z';
    MainForm->StartBtn->setEnabled(true);
    EXPECT_FALSE(Press(vk::F(5)));  // the start key no longer
    // A start key that is a key of the table does what the table says.
    MainForm->StartKey = vk::F(2);
    MainForm->ProjectBtn->setEnabled(false);
    EXPECT_FALSE(Press(vk::F(2)));
    MainForm->StartKey = vk::Escape;
    EXPECT_FALSE(Press(vk::Escape));
    EXPECT_FALSE(MainForm->Player->IsRunning());
    MainForm->StartKey = 'Z';
    AddCue(600000, 12, 0);
    // The key is taken while its button is enabled, but the launch unit
    // starts nothing unless armed.
    EXPECT_TRUE(Press('Z'));
    EXPECT_FALSE(MainForm->Player->IsRunning());
    MainForm->Player->WorkState = WorkArmed;
    MainForm->StartBtn->setEnabled(true);
    EXPECT_TRUE(Press('Z'));
    EXPECT_TRUE(MainForm->Player->IsRunning());
    EXPECT_TRUE(Logged("Запуск проекта"));
    MainForm->Player->Stop(TSoundOnStop::Stop);
    MainForm->Player->WorkState = WorkWaiting;
}

// ---------------------------------------------------------------- both views

TEST_F(KeyboardMapTest, TabFlipsTheViewAndPageKeysMoveTheSelectedRow) {
    MainForm->TestBtn->setEnabled(false);
    EXPECT_FALSE(Press(vk::Tab));
    MainForm->TestBtn->setEnabled(true);
    EXPECT_TRUE(Press(vk::Tab));
    EXPECT_TRUE(MainForm->TestBtn->isChecked());
    EXPECT_TRUE(Press(vk::Tab));
    EXPECT_FALSE(MainForm->TestBtn->isChecked());

    EXPECT_FALSE(Press(vk::Next));  // no cues
    AddCue(0, 12, 0);
    AddCue(1000, 12, 1);
    ShowCues();
    MainForm->List->clearSelection();
    EXPECT_FALSE(Press(vk::Next));  // no row selected
    SelectRow(0);
    EXPECT_FALSE(Press(vk::Prior));  // the first row
    EXPECT_TRUE(Press(vk::Next));
    EXPECT_EQ(SelectedRow(), 1);
    EXPECT_EQ(MainForm->List->currentIndex().row(), 1);
    EXPECT_FALSE(Press(vk::Next));  // the last row
    EXPECT_TRUE(Press(vk::Prior));
    EXPECT_EQ(SelectedRow(), 0);
}

// The mode keys send to every console while waiting, never during a show,
// and leave the key to go on.
TEST_F(KeyboardMapTest, ModeKeysSendOnlyWhileWaitingAndLeaveTheKeyToGoOn) {
    kv::TSimConsole& console = AddConsole(12, 64);
    auto modesSet = [&] {
        std::lock_guard lock(line.Mutex());
        return console.ModesSet;
    };
    MainForm->Player->Play(0);  // the show's start brings the buttons up to date
    ASSERT_TRUE(MainForm->Player->IsRunning());
    EXPECT_FALSE(Press(vk::F(11)));
    EXPECT_FALSE(Press(vk::F(12)));
    MainForm->Player->Stop(TSoundOnStop::KeepPlaying);
    MainForm->Player->WorkState = WorkWaiting;
    MainForm->UpdateButtons();
    EXPECT_FALSE(Press(vk::F(11)));  // test mode
    EXPECT_FALSE(Press(vk::F(12)));  // launch mode
    // The line keeps the order: a mode sent during the show would come first.
    ASSERT_TRUE(PumpUntil([&] { return modesSet().size() >= 2; }));
    EXPECT_EQ(modesSet(), (std::vector<uint8_t>{1, 3}));

    MainForm->SearchBtn->setEnabled(false);
    EXPECT_FALSE(Press(vk::F(10)));
}

// ---------------------------------------------------------------- warning and active window

TEST_F(KeyboardMapTest, AnyKeyClosesAVisibleWarningWhicheverWindowIsActive) {
    WarningForm->show();
    WarningForm->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(WarningForm));
    EXPECT_FALSE(Press('Z'));
    EXPECT_FALSE(WarningForm->isVisible());

    MainForm->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(MainForm));
    WarningForm->show();  // shown over the active main window
    QTest::keyClick(MainForm, Qt::Key_F1);
    EXPECT_FALSE(WarningForm->isVisible());
}

TEST_F(KeyboardMapTest, KeysDoNothingWhileAnotherWindowIsActive) {
    QWidget other;
    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    EXPECT_FALSE(Press(vk::F(1)));
    EXPECT_EQ(MainForm->Player->WorkState, WorkWaiting);
    EXPECT_FALSE(Press(vk::Multiply));
    EXPECT_EQ(MainForm->Player->Tempo, 1000);
}

// ---------------------------------------------------------------- the key filter

TEST_F(KeyboardMapTest, TheFilterBringsTheActionsUpToDateBeforeMatching) {
    QAction action;
    int fired = 0;
    QObject::connect(&action, &QAction::triggered, [&] { ++fired; });
    kv::TKeyFilter filter;
    filter.AddShortCut(action, vk::F(1), kv::ShiftKey);
    bool allowed = true;
    std::vector<uint16_t> handled;
    filter.OnUpdate = [&] { action.setEnabled(allowed); };
    filter.OnShortCut = [&](uint16_t Key, bool&) { handled.push_back(Key); };
    EXPECT_TRUE(filter.Dispatch(vk::F(1), kv::ShiftKey));
    allowed = false;  // the state changed since the last key: the action is disabled at once
    EXPECT_FALSE(filter.Dispatch(vk::F(1), kv::ShiftKey));
    EXPECT_EQ(fired, 1);
    EXPECT_EQ(handled, std::vector<uint16_t>{vk::F(1)});
    EXPECT_TRUE(MainForm->KeyFilter->OnUpdate);
}

}  // namespace
}  // namespace station_test

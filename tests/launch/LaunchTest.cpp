// The station's launch rules without a window, in virtual time on the
// simulated line: arming, the start and its log, the stop key, a stop from the
// line, the manual fire and step keys, the starts by the clock and by an
// external command. What reaches the line is checked byte by byte.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "station/Launch.h"
#include "tests/core/PlayerRig.h"

namespace {

constexpr uint8_t Fire = 0x84;
constexpr uint8_t TimeCode = 0x90;
constexpr uint8_t ShowStopped = 0x11;

// What the launch rules asked the window to show, in order.
class TRecordingUi : public ILaunchUi {
public:
    std::string Text(int, const std::string& Default) const override { return Default; }
    bool OperationRuns() const override { return Operation; }
    void ShowStartedOrStopped() override { ++StartsAndStops; }
    void ShowLaunchState() override { ++StatesShown; }
    void ShowNextCue(int Index) override { NextCues.push_back(Index); }
    void WarnOfStop(const std::string& Text) override { Warnings.push_back(Text); }
    void EndOperationsForStop() override { ++OperationsEnded; }

    bool Operation = false;  // the test view, a channel test or a search
    int StartsAndStops = 0;
    int StatesShown = 0;
    std::vector<int> NextCues;
    std::vector<std::string> Warnings;
    int OperationsEnded = 0;
};

class LaunchTest : public ::testing::Test {
protected:
    // The log lines from the last one that reads First on.
    std::vector<std::string> LogFrom(const std::string& First) const {
        std::vector<std::string> lines;
        for (const std::string& line : rig.LogLines) {
            if (line == First) lines.clear();
            lines.push_back(line);
        }
        return lines;
    }
    size_t CountLogged(const std::string& Prefix) const {
        size_t count = 0;
        for (const std::string& line : rig.LogLines) count += line.rfind(Prefix, 0) == 0;
        return count;
    }
    // An armed show started in LaunchMode from the start point.
    void StartArmed(uint8_t LaunchMode) {
        player.LaunchMode = LaunchMode;
        player.WorkState = WorkArmed;
        ASSERT_TRUE(launch.Start());
        ASSERT_TRUE(player.IsRunning());
    }
    // An armed show, its one cue 10 minutes in, waiting for an external start
    // while Wait runs (as the window's wait); each start counts in
    // externalStarts, which outlives the wait.
    void ExternalStartArmed(const std::function<void()>& Wait) {
        rig.Cue(600000, 5, 2);
        player.WorkState = WorkArmed;
        launch.ExternalStart(Wait, [this] { ++externalStarts; });
    }

    TPlayerRig rig;
    TExtPlayer& player = *rig.Player;
    TRecordingUi ui;
    TLaunch launch{ui, player};
    int externalStarts = 0;
};

// --- arming ---------------------------------------------------------------

TEST_F(LaunchTest, ArmingKeyTogglesOnlyWhenNothingRuns) {
    struct TCase {
        uint8_t From;
        bool Busy;
        bool Toggled;
        uint8_t To;
    };
    const TCase cases[] = {
        {WorkWaiting, false, true, WorkArmed},
        {WorkArmed, false, true, WorkWaiting},
        {WorkWaiting, true, false, WorkWaiting},  // a channel test or a search runs
        {WorkArmed, true, false, WorkArmed},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "from " << int{c.From} << (c.Busy ? ", busy" : ""));
        player.WorkState = c.From;
        ui.StatesShown = 0;
        EXPECT_EQ(launch.ToggleArmed(c.Busy), c.Toggled);
        EXPECT_EQ(player.WorkState, c.To);
        EXPECT_EQ(ui.StatesShown, c.Busy ? 0 : 1);
    }

    // Never during a show.
    rig.Cue(5000, 5, 0);
    StartArmed(LaunchAutomatic);
    EXPECT_FALSE(launch.ToggleArmed(false));
    EXPECT_EQ(player.WorkState, WorkRunning);
}

TEST_F(LaunchTest, EscapeDisarmsAnArmedStationAndStopsARunningShow) {
    EXPECT_FALSE(launch.EscapeKey());  // waiting: nothing to do
    EXPECT_EQ(player.WorkState, WorkWaiting);

    player.WorkState = WorkArmed;
    EXPECT_TRUE(launch.EscapeKey());
    EXPECT_EQ(player.WorkState, WorkWaiting);
    EXPECT_TRUE(rig.Sent().empty());

    rig.Cue(5000, 5, 0);
    StartArmed(LaunchAutomatic);
    rig.Advance(100);
    rig.ClearSent();
    EXPECT_TRUE(launch.EscapeKey());
    EXPECT_FALSE(player.IsRunning());
    EXPECT_EQ(player.WorkState, WorkArmed);  // a stopped show leaves the station armed
    ASSERT_EQ(rig.Sent(TimeCode).size(), 1u);
    EXPECT_EQ(rig.Sent(TimeCode)[0].Bytes, Wire({0x90, 0, 1, 0, 0, 0}));  // the stop at 100 ms
    EXPECT_EQ(rig.Sent(ShowStopped).size(), 1u);
}

TEST_F(LaunchTest, ASlotKeepsItsModesAndGivesThemBackWhenEnteredAgain) {
    player.LaunchMode = LaunchManual;
    player.ControlMode = AutonomousControl;
    EXPECT_TRUE(launch.SwitchSlot(0, 3));
    EXPECT_EQ(player.WorkState, WorkWaiting);  // slot 3 never used: its defaults
    EXPECT_EQ(player.LaunchMode, LaunchAutomatic);
    EXPECT_EQ(player.ControlMode, DirectControl);

    EXPECT_TRUE(launch.SwitchSlot(3, 0));
    EXPECT_EQ(player.LaunchMode, LaunchManual);
    EXPECT_EQ(player.ControlMode, AutonomousControl);

    EXPECT_FALSE(launch.SwitchSlot(0, TLaunch::SlotCount));  // no such slot: nothing changes
    EXPECT_EQ(player.LaunchMode, LaunchManual);
}

// The slot is left only while waiting with nothing running: an armed
// station, a show or another operation keeps it, and its modes stay as they
// are.
TEST_F(LaunchTest, TheSlotIsLeftOnlyWhileWaitingWithNothingRunning) {
    rig.Cue(600000, 5, 0);
    const struct {
        const char* Name;
        uint8_t Work;
        bool Show;
        bool Operation;
    } cases[] = {
        {"armed", WorkArmed, false, false}, {"show", WorkArmed, true, false}, {"operation", WorkWaiting, false, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        if (c.Show) StartArmed(LaunchManual);
        player.WorkState = c.Work;
        ui.Operation = c.Operation;
        player.LaunchMode = LaunchManual;
        EXPECT_FALSE(launch.CanSwitchSlot());
        EXPECT_FALSE(launch.SwitchSlot(0, 3));
        EXPECT_EQ(player.LaunchMode, LaunchManual);
        EXPECT_EQ(player.WorkState, c.Work);
        launch.Stop();
        ui.Operation = false;
        player.WorkState = WorkWaiting;
    }
    EXPECT_TRUE(launch.CanSwitchSlot());
}

// Every start, by the button or the start key, the clock or an external
// command, goes through one interlock: armed, no show and no other
// operation running, and cues in the slot unless the launch mode is manual.
// A start it refuses sends nothing, and neither waits nor arms.
TEST_F(LaunchTest, EveryStartPathGoesThroughTheInterlock) {
    enum class TPath { Button, Clock, External };
    const struct {
        const char* Name;
        uint8_t Work;
        bool Operation;
        bool Cues;
        uint8_t LaunchMode;
        bool Starts;
    } cases[] = {
        {"armed", WorkArmed, false, true, LaunchAutomatic, true},
        {"waiting", WorkWaiting, false, true, LaunchAutomatic, false},
        {"operation", WorkArmed, true, true, LaunchAutomatic, false},
        {"no cues", WorkArmed, false, false, LaunchAutomaticAndManual, false},
        {"no cues, manual", WorkArmed, false, false, LaunchManual, true},
    };
    for (const TPath path : {TPath::Button, TPath::Clock, TPath::External}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << c.Name << ", path " << static_cast<int>(path));
            rig.Scenario.Clear();
            if (c.Cues) rig.Cue(600000, 5, 0);
            player.WorkState = c.Work;
            ui.Operation = c.Operation;
            player.LaunchMode = c.LaunchMode;
            rig.ClearSent();
            EXPECT_EQ(launch.CanStart(), c.Starts);
            bool waited = false;
            switch (path) {
                case TPath::Button: EXPECT_EQ(launch.Start(), c.Starts); break;
                case TPath::Clock:
                    launch.ClockStart(
                        [&] {
                            waited = true;
                            return true;
                        },
                        [] {});
                    break;
                case TPath::External:
                    launch.ExternalStart(
                        [&] {
                            waited = true;
                            EXPECT_TRUE(player.ExtStartArmed);
                            rig.Hear({0x90, 0x01, 0x2C, 0x80, 0x00, 0x00});  // a running time code at 300 ms
                        },
                        [] {});
                    break;
            }
            EXPECT_EQ(player.IsRunning(), c.Starts);
            EXPECT_EQ(waited, c.Starts && path != TPath::Button);
            if (!c.Starts) {
                EXPECT_EQ(rig.Sent(0x10).size(), 0u);  // no show-started message
                EXPECT_EQ(CountLogged("Запуск проекта"), 0u);
                EXPECT_FALSE(player.ExtStartArmed);
            }
            // A started show is not started again.
            if (c.Starts) {
                EXPECT_FALSE(launch.CanStart());
                EXPECT_FALSE(launch.Start());
            }
            launch.Stop();
            rig.LogLines.clear();
            ui.Operation = false;
            rig.Advance(TStationLine::RunCodeGapMs);
        }
    }
}

// Enter on a cue and F4 set the next start through one operation: the start
// point, the next cue and a soundtrack that does not play; never during a show.
TEST_F(LaunchTest, TheStartPointIsSetOnlyWhileNoShowRuns) {
    ASSERT_TRUE(player.LoadSound(std::string(KV_TEST_DATA) + "/sound/tone-u8-mono-22050.wav"));
    for (int32_t time : {300, 600, 900}) rig.Cue(time, 5, 0);
    EXPECT_TRUE(launch.SetStartPoint(600, 1));
    EXPECT_EQ(player.Position, 600);
    EXPECT_EQ(player.NextIndex, 1);
    EXPECT_EQ(player.Sound->GetPositionMs(), 600);

    StartArmed(LaunchManual);
    rig.Advance(100);
    EXPECT_FALSE(launch.SetStartPoint(0, 0));
    EXPECT_EQ(player.NextIndex, 1);
    EXPECT_GE(player.Position, 600);
    launch.Stop();
    launch.Stop();  // and its soundtrack
    EXPECT_TRUE(launch.SetStartPoint(0, 0));
    EXPECT_EQ(player.Position, 0);
    EXPECT_EQ(player.NextIndex, 0);
    EXPECT_EQ(player.Sound->GetPositionMs(), 0);
}

// --- start and stop -------------------------------------------------------

struct TStartCase {
    const char* Name;
    uint8_t LaunchMode;
    uint8_t ControlMode;
    int32_t Tempo;
    int32_t Offset;
    int32_t StartPoint;
    bool Sound;
    std::vector<std::string> Lines;
};

class LaunchStartLogTest : public LaunchTest, public ::testing::WithParamInterface<TStartCase> {};

TEST_P(LaunchStartLogTest, LogsTheStartLineByLine) {
    const TStartCase& c = GetParam();
    rig.AddConsole(5);
    rig.Cue(30000, 5, 0);
    rig.Cue(323500, 5, 2);
    if (c.Sound) {
        ASSERT_TRUE(player.LoadSound(std::string(KV_TEST_DATA) + "/sound/tone-u8-mono-22050.wav"));
    }
    player.LaunchMode = c.LaunchMode;
    player.ControlMode = c.ControlMode;
    player.SetTempo(c.Tempo);
    player.Offset = c.Offset;
    player.Position = c.StartPoint;
    player.WorkState = WorkArmed;

    launch.Start();
    EXPECT_TRUE(player.IsRunning());
    EXPECT_EQ(player.WorkState, WorkRunning);
    EXPECT_EQ(LogFrom("Запуск проекта"), c.Lines);
    launch.Stop();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LaunchStartLogTest,
    ::testing::Values(TStartCase{"Automatic",
                                 LaunchAutomatic,
                                 DirectControl,
                                 1000,
                                 0,
                                 0,
                                 false,
                                 {"Запуск проекта", "Проект: 0:05:23", "Режимы: автомат, прямое управление",
                                  "Темп: 100,0%, смещение: 0 ms", "Точка запуска: 0:00:00"}},
                      TStartCase{"ManualFromAStartPoint",
                                 LaunchManual,
                                 AutonomousControl,
                                 1004,
                                 -150,
                                 10000,
                                 false,
                                 {"Запуск проекта", "Режимы: ручной, автономный", "Темп: 100,0%, смещение: -150 ms",
                                  "Точка запуска: 0:00:10"}},
                      TStartCase{"WithASoundtrack",
                                 LaunchAutomaticAndManual,
                                 DirectControl,
                                 955,
                                 50,
                                 0,
                                 true,
                                 {"Запуск проекта", "Проект: 0:05:23", "Фонограмма: tone-u8-mono-22050.wav [0:00:01]",
                                  "Режимы: автомат, ручной, прямое управление", "Темп: 95,5%, смещение: 50 ms",
                                  "Точка запуска: 0:00:00"}},
                      TStartCase{"TempoRoundedToThreeDigits",
                                 LaunchAutomatic,
                                 AutonomousControl,
                                 1005,
                                 0,
                                 0,
                                 false,
                                 {"Запуск проекта", "Проект: 0:05:23", "Режимы: автомат, автономный",
                                  "Темп: 101,0%, смещение: 0 ms", "Точка запуска: 0:00:00"}}),
    [](const auto& Info) { return std::string(Info.param.Name); });

TEST_F(LaunchTest, AStartedShowFiresItsCuesAndEndsArmed) {
    rig.AddConsole(5);
    rig.Cue(100, 5, 2);
    rig.Cue(200, 5, 3);
    player.WorkState = WorkArmed;
    rig.ClearSent();
    launch.Start();
    EXPECT_EQ(player.WorkState, WorkRunning);
    ASSERT_TRUE(rig.RunShow(5000));
    const auto fires = rig.Sent(Fire);
    ASSERT_EQ(fires.size(), 2u);
    EXPECT_EQ(fires[0].Bytes, Wire({0x84, 3, 0, 0x80, 0, 5}));  // channels from 1 on the line
    EXPECT_EQ(fires[1].Bytes, Wire({0x84, 4, 0, 0x80, 0, 5}));
    EXPECT_EQ(rig.LogLines.back(), "Остановка проекта");
    EXPECT_EQ(player.WorkState, WorkArmed);
}

TEST_F(LaunchTest, TheStopKeyStopsTheShowAndThenTheSoundtrack) {
    ASSERT_TRUE(player.LoadSound(std::string(KV_TEST_DATA) + "/sound/tone-u8-mono-22050.wav"));
    rig.Cue(600000, 5, 2);
    StartArmed(LaunchAutomatic);
    ASSERT_TRUE(player.Sound->IsPlaying());
    rig.ClearSent();

    launch.Stop();
    EXPECT_FALSE(player.IsRunning());
    EXPECT_TRUE(player.Sound->IsPlaying());  // the first press leaves the soundtrack playing
    EXPECT_EQ(player.WorkState, WorkArmed);
    EXPECT_EQ(rig.Sent(TimeCode).size(), 1u);
    EXPECT_EQ(rig.Sent(ShowStopped).size(), 1u);

    launch.Stop();
    EXPECT_FALSE(player.Sound->IsPlaying());
    EXPECT_EQ(player.WorkState, WorkArmed);
    EXPECT_EQ(rig.Sent(ShowStopped).size(), 2u);  // every press sends the show-stopped message
}

// --- a stop from the line -------------------------------------------------

TEST_F(LaunchTest, AStopFromTheLineStopsTheShowWarnsLogsAndEndsOperations) {
    rig.Cue(600000, 5, 2);
    StartArmed(LaunchAutomatic);
    rig.Advance(100);
    rig.Hear({0x90, 0, 0, 0, 0, 7});
    EXPECT_FALSE(player.IsRunning());
    ASSERT_GE(rig.LogLines.size(), 2u);
    EXPECT_EQ(rig.LogLines[rig.LogLines.size() - 2], "Остановка проекта");
    EXPECT_EQ(rig.LogLines.back(), "Получена внешняя команда остановки");
    EXPECT_EQ(ui.Warnings, std::vector<std::string>{"Экстренная остановка!"});
    EXPECT_EQ(ui.OperationsEnded, 1);
    EXPECT_EQ(player.WorkState, WorkArmed);
}

// This station's own stop, relayed back by another station while no show
// runs here: logged and acted on, but no emergency to warn of. A stop that
// finds the station waiting arms nothing.
TEST_F(LaunchTest, OwnStopRelayedBackIsLoggedWithoutAWarning) {
    rig.Cue(600000, 5, 2);
    StartArmed(LaunchAutomatic);
    launch.Stop();
    player.WorkState = WorkWaiting;
    rig.Advance(100);
    rig.Hear({0x90, 0, 0, 0, 0, 7});
    EXPECT_EQ(rig.LogLines.back(), "Получена внешняя команда остановки");
    EXPECT_TRUE(ui.Warnings.empty());
    EXPECT_EQ(ui.OperationsEnded, 1);
    EXPECT_EQ(player.WorkState, WorkWaiting);
}

// --- manual fire and step keys --------------------------------------------

TEST_F(LaunchTest, AManualFireKeyFiresOnlyDuringAShowWithTheManualPanel) {
    rig.AddConsole(5, kv::TSimConsoleKind::Ordinary, 0x268, 48);
    auto& console = rig.Device<TCommonControl>(5);
    rig.Cue(600000, 5, 0);

    EXPECT_FALSE(launch.ManualFire(&console, 3, false));  // no show
    StartArmed(LaunchAutomatic);
    EXPECT_FALSE(launch.ManualFire(&console, 3, false));  // no manual panel in automatic launch
    launch.Stop();
    StartArmed(LaunchAutomaticAndManual);
    rig.ClearSent();

    EXPECT_FALSE(launch.ManualFire(nullptr, 3, false));                        // no console on the panel
    EXPECT_FALSE(launch.ManualFire(&console, console.ChannelLimit(), false));  // past its channels
    EXPECT_TRUE(launch.ManualFire(&console, 3, true));  // a held key's repeat: taken, fires nothing
    EXPECT_TRUE(rig.Sent(Fire).empty());

    EXPECT_TRUE(launch.ManualFire(&console, 3, false));
    const auto fires = rig.Sent(Fire);
    ASSERT_EQ(fires.size(), 1u);
    EXPECT_EQ(fires[0].Bytes, Wire({0x84, 4, 0, 0x80, 0, 5}));
    EXPECT_EQ(rig.LogLines.back(), "Ручной запуск, пульт: 5, канал: 4");
    EXPECT_EQ(CountLogged("Запуск, пульт:"), 0u);  // the player leaves a manual fire's line to the window
    ASSERT_EQ(player.JournalCount, 1);             // journaled and re-measured like a show fire
    EXPECT_EQ(player.Journal[0].Channel, 3);
}

// A key's fires are due when the key is taken: a step whose many fires go
// out one after the other logs the late ones with their lateness. A manual
// high-voltage fire is due after its charge and the pause for it.
TEST_F(LaunchTest, AKeysFireWrittenLateCarriesItsLatenessInItsLogLine) {
    rig.AddConsole(12);
    rig.AddConsole(7, kv::TSimConsoleKind::HighVoltage);
    constexpr int Cues = 48;  // each fire's write and echo take about 4 ms
    for (int channel = 0; channel < Cues; ++channel) rig.Cue(1000, 12, channel);
    StartArmed(LaunchAutomaticAndManual);
    player.LaunchMode = LaunchManual;
    const uint32_t pressed = rig.Clock.TickCount();
    EXPECT_TRUE(launch.StepFire(rig.Scenario, false));
    const uint32_t late = rig.Clock.TickCount() - pressed;
    ASSERT_GT(late, FireLateLogMs);
    // The first went out at once.
    EXPECT_TRUE(std::find(rig.LogLines.begin(), rig.LogLines.end(), "Пошаговый запуск, пульт: 12, канал: 1") !=
                rig.LogLines.end());
    const std::string last = "Пошаговый запуск, пульт: 12, канал: " + std::to_string(Cues) + ", опоздание: ";
    EXPECT_EQ(CountLogged(last), 1u);
    EXPECT_EQ(CountLogged("Пошаговый запуск, пульт: 12, канал: 2, "), 0u);

    player.LaunchMode = LaunchAutomaticAndManual;
    EXPECT_TRUE(launch.ManualFire(&rig.Device<TCommonControl>(7), 0, false));
    EXPECT_EQ(rig.LogLines.back(), "Ручной запуск, пульт: 7, канал: 1");
}

TEST_F(LaunchTest, TheStepKeyFiresEveryCueOfTheNextTimeAndShowsTheCueAfter) {
    rig.AddConsole(12);
    rig.Cue(1000, 12, 0);
    rig.Cue(1000, 12, 1);
    rig.MotorCue(1000, 12, KindMotorCentre, 0);  // stepped past, no motor command
    rig.Cue(1000, 12, 2);
    rig.Cue(2000, 12, 5);
    StartArmed(LaunchManual);
    rig.ClearSent();

    EXPECT_TRUE(launch.StepFire(rig.Scenario, true));  // a held key's repeat: taken, steps nothing
    EXPECT_TRUE(rig.Sent().empty());

    EXPECT_TRUE(launch.StepFire(rig.Scenario, false));
    const auto fires = rig.Sent(Fire);
    ASSERT_EQ(fires.size(), 3u);
    for (size_t i = 0; i < fires.size(); ++i)
        EXPECT_EQ(fires[i].Bytes, Wire({0x84, static_cast<uint8_t>(i + 1), 0, 0x80, 0, 12}));
    EXPECT_EQ(rig.Sent().size(), 3u);  // no motor command
    EXPECT_EQ(player.NextIndex, 4);
    EXPECT_EQ(ui.NextCues, (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(CountLogged("Пошаговый запуск, пульт: 12, канал: "), 3u);

    EXPECT_TRUE(launch.StepFire(rig.Scenario, false));  // the last cue: no cue after it to show
    EXPECT_EQ(rig.Sent(Fire).back().Bytes, Wire({0x84, 6, 0, 0x80, 0, 12}));
    EXPECT_EQ(player.NextIndex, 5);
    EXPECT_EQ(ui.NextCues.back(), 4);
    EXPECT_FALSE(launch.StepFire(rig.Scenario, false));  // nothing left

    player.NextIndex = 0;
    player.LaunchMode = LaunchAutomaticAndManual;  // the step key is for manual launch only
    EXPECT_FALSE(launch.StepFire(rig.Scenario, false));
    EXPECT_EQ(rig.Sent(Fire).size(), 4u);
}

// A manual show stopped and started again goes on from the cue the step key
// reached: the cues not yet stepped are neither skipped (the start point
// moved past them while the show ran) nor the stepped ones fired again.
TEST_F(LaunchTest, AManualShowStartedAgainStepsOnFromWhereItStopped) {
    struct TCase {
        const char* Name;
        int StepsBefore;
        uint32_t RunMs;
        std::vector<uint8_t> FiredAfter;  // wire channels the first step after the restart fires
    };
    const TCase cases[] = {
        {"OneStepThenPastThreeCues", 1, 35000, {2}},
        {"EveryCueStepped", 4, 1000, {}},
    };
    rig.AddConsole(5);
    for (int i = 0; i < 4; ++i) rig.Cue((i + 1) * 10000, 5, i);
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        player.NextIndex = 0;  // as a reload leaves it
        player.Position = 0;
        StartArmed(LaunchManual);
        for (int i = 0; i < c.StepsBefore; ++i) EXPECT_TRUE(launch.StepFire(rig.Scenario, false));
        rig.Advance(c.RunMs);
        launch.Stop();
        ASSERT_EQ(player.WorkState, WorkArmed);
        launch.Start();
        ASSERT_TRUE(player.IsRunning());
        rig.ClearSent();

        EXPECT_EQ(launch.StepFire(rig.Scenario, false), !c.FiredAfter.empty());
        std::vector<std::vector<uint8_t>> fired, expected;
        for (const auto& fire : rig.Sent(Fire)) fired.push_back(fire.Bytes);
        for (uint8_t channel : c.FiredAfter) expected.push_back(Wire({0x84, channel, 0, 0x80, 0, 5}));
        EXPECT_EQ(fired, expected);
        launch.Stop();
    }
}

// A fire key's or a step's fire that did not go out whole is logged as the
// player found it, and never as a manual or stepped fire:
// - the console's converter is lost: not sent, nothing on the line, nothing
//   journaled;
// - the converter takes the bytes but their echo does not come back: not
//   confirmed, kept as fired (it may have gone out).
struct TFireFaultCase {
    const char* Name;
    bool Unplugged;  // else the echo is missing
    const char* Logged;
    size_t FiresSent;
    int Journaled;
};

class LaunchFireFaultTest : public LaunchTest, public ::testing::WithParamInterface<TFireFaultCase> {};

TEST_P(LaunchFireFaultTest, AFireOrStepIsLoggedAsWhatBecameOfIt) {
    const TFireFaultCase& c = GetParam();
    rig.AddConsole(12);
    auto& console = rig.Device<TCommonControl>(12);
    rig.Cue(1000, 12, 1);
    StartArmed(LaunchManual);
    if (c.Unplugged)
        rig.Driver.Unplug(rig.Converter);
    else
        rig.Driver.SetFaults(rig.Converter, {.NoEcho = true});
    rig.ClearSent();

    EXPECT_TRUE(launch.ManualFire(&console, 0, false));
    EXPECT_TRUE(launch.StepFire(rig.Scenario, false));
    EXPECT_EQ(CountLogged(std::string(c.Logged) + " пульт: 12, канал: 1"), 1u);
    EXPECT_EQ(CountLogged(std::string(c.Logged) + " пульт: 12, канал: 2"), 1u);
    EXPECT_EQ(CountLogged("Ручной запуск"), 0u);
    EXPECT_EQ(CountLogged("Пошаговый запуск"), 0u);
    EXPECT_EQ(rig.Sent(Fire).size(), c.FiresSent);
    EXPECT_EQ(player.JournalCount, c.Journaled);
}

INSTANTIATE_TEST_SUITE_P(Cases, LaunchFireFaultTest,
                         ::testing::Values(TFireFaultCase{"ConverterLost", true, "Запуск не отправлен,", 0, 0},
                                           TFireFaultCase{"EchoMissing", false, "Запуск не подтверждён,", 2, 2}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// --- starts by the clock and by an external command -----------------------

TEST_F(LaunchTest, AClockStartStartsTheShowWhenItsTimeComesAndAStopFromTheLineCancelsIt) {
    rig.Cue(600000, 5, 2);
    player.WorkState = WorkArmed;
    bool cancelled = false;
    launch.ClockStart([] { return true; }, [&] { cancelled = true; });
    EXPECT_TRUE(player.IsRunning());
    EXPECT_EQ(player.WorkState, WorkRunning);
    EXPECT_EQ(LogFrom("Запуск проекта").size(), 5u);  // as from the start button
    launch.Stop();

    // A stop from the line during the countdown: the wait is told to end, and
    // the show that was due never starts.
    rig.LogLines.clear();
    launch.ClockStart(
        [&] {
            rig.Hear({0x90, 0, 0, 0, 0, 7});
            return !cancelled;
        },
        [&] { cancelled = true; });
    EXPECT_TRUE(cancelled);
    EXPECT_FALSE(player.IsRunning());
    EXPECT_EQ(CountLogged("Запуск проекта"), 0u);
    EXPECT_EQ(rig.LogLines.back(), "Получена внешняя команда остановки");  // the window's handling still runs

    // After the wait a stop from the line is handled as before, and ends no
    // wait that is over.
    ui.OperationsEnded = 0;
    cancelled = false;
    rig.Advance(TStationLine::StopAnswerWindowMs);
    rig.Hear({0x90, 0, 0, 0, 0, 7});
    EXPECT_EQ(ui.OperationsEnded, 1);
    EXPECT_FALSE(cancelled);
}

TEST_F(LaunchTest, AnExternalStartIsArmedOnlyWhileItsWaitRuns) {
    ExternalStartArmed([&] {
        EXPECT_TRUE(player.ExtStartArmed);
        rig.Hear({0x90, 0x01, 0x2C, 0x80, 0x00, 0x00});  // a running time code at 300 ms
    });
    EXPECT_EQ(externalStarts, 1);
    EXPECT_TRUE(player.IsRunning());
    EXPECT_EQ(player.WorkState, WorkRunning);
    EXPECT_FALSE(player.ExtStartArmed);
    launch.Stop();
    EXPECT_EQ(player.WorkState, WorkArmed);

    // Once the wait is over, a running time code starts nothing.
    rig.Advance(TStationLine::RunCodeGapMs);
    rig.Hear({0x90, 0x01, 0x2C, 0x80, 0x00, 0x00});
    EXPECT_FALSE(player.IsRunning());
    EXPECT_EQ(externalStarts, 1);
}

// A stop from the line while the wait runs disarms the external start: a
// running time code after it starts nothing.
TEST_F(LaunchTest, AStopFromTheLineDuringTheExternalWaitDisarmsIt) {
    ExternalStartArmed([&] {
        rig.Hear({0x90, 0, 0, 0, 0, 7});
        rig.Advance(100);
        rig.Hear({0x90, 0x01, 0x2C, 0x80, 0x00, 0x00});
    });
    EXPECT_EQ(externalStarts, 0);
    EXPECT_FALSE(player.IsRunning());
    EXPECT_EQ(player.WorkState, WorkArmed);
    EXPECT_EQ(rig.LogLines.back(), "Внешняя команда запуска - отменено");
}

// A wait that ends by an exception leaves no start armed and the window's
// handlers in place: a later running time code starts nothing, a stop from
// the line is handled as before.
TEST_F(LaunchTest, AWaitThatThrowsLeavesNothingArmed) {
    rig.Cue(600000, 5, 2);
    player.WorkState = WorkArmed;
    const auto fail = [] { throw std::runtime_error("wait window failed"); };
    EXPECT_THROW(launch.ExternalStart(fail, [] {}), std::runtime_error);
    EXPECT_THROW(launch.ClockStart(
                     [&]() -> bool {
                         fail();
                         return true;
                     },
                     [] {}),
                 std::runtime_error);
    EXPECT_FALSE(player.ExtStartArmed);

    rig.Hear({0x90, 0x01, 0x2C, 0x80, 0x00, 0x00});
    EXPECT_FALSE(player.IsRunning());
    rig.Hear({0x90, 0, 0, 0, 0, 7});
    EXPECT_EQ(ui.OperationsEnded, 1);
    EXPECT_EQ(rig.LogLines.back(), "Получена внешняя команда остановки");
}

}  // namespace

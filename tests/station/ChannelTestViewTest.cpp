// The test view of the control station: selecting a console, the header, the
// channel grid, the channel test of one or every console through the simulated
// line, stopping it, and the connected-channels report.
#include <QImage>
#include <QLabel>
#include <QTimer>
#include <QToolButton>
#include <algorithm>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <mutex>
#include <set>

#include "StationFixture.h"
#include "core/kv_controls.h"
#include "core/kv_players.h"
#include "sim/SimDevices.h"
#include "station/WarningForms.h"
#include "ui/KeyFilter.h"
#include "ui/Prompts.h"

namespace station_test {
namespace {

using kv::TSimConsoleKind;

class ChannelTestViewTest : public StationTest {
protected:
    // Every test runs on one converter, whose segment carries all the simulated devices.
    ChannelTestViewTest() { AddConverters(1); }
    ~ChannelTestViewTest() override {
        // Stops the station only when started is set, then clears the flag.
        if (started) StopStation();
        started = false;
    }

    // Each console is attached to converter 0's segment; the objects are held by unique_ptr, so
    // the reference returned stays valid as more consoles are added.
    kv::TSimConsole& AddConsole(int Number, TSimConsoleKind Kind, int Version, int Channels) {
        consoles.push_back(std::make_unique<kv::TSimConsole>(line, driver.Segment(0), Number, Kind, Version, Channels));
        return *consoles.back();
    }

    // Starts the station and has it take up every device on the line, as a
    // search would, ordered by bus number; the window is shown.
    void StartWith(const std::vector<int>& Numbers) {
        Start();
        // Each number must yield a device; a failure names the number.
        for (int number : Numbers) ASSERT_NE(ControlList->AddDevice(number, 0), nullptr) << number;
        // Sorting puts the list, and so TestIndex, in bus-number order.
        ControlList->SortByNumber();
        MainForm->resize(1100, 900);
        MainForm->show();
    }

    void EnterTestView() {
        // The button toggles the view, so it must be unchecked for the click to enter test mode.
        ASSERT_FALSE(MainForm->TestBtn->isChecked());
        MainForm->TestBtn->click();
        ASSERT_TRUE(MainForm->IsTestMode());
    }

    static TCommonControl& Console(int Number) {
        // Throws rather than return null, so a test that looks up a device that is no console
        // fails at once.
        auto* console = dynamic_cast<TCommonControl*>(ControlList->FindByNumber(Number));
        if (!console) throw std::runtime_error("no console " + std::to_string(Number));
        return *console;
    }

    // The channels (1-based, as on the line) of the measurements a console got.
    std::vector<int> MeasuredChannels(const kv::TSimConsole& Device) {
        // The console records requests while the line runs, so the list is read under the line's
        // lock.
        std::lock_guard lock(line.Mutex());
        std::vector<int> channels;
        for (const auto& request : Device.Requests) {
            // Only measurement requests count.
            if (request[0] != 0x83) continue;
            EXPECT_EQ(request[5], Device.Number);
            EXPECT_EQ(request[3], 0);
            EXPECT_EQ(request[4], 0);
            // Bytes 1 and 2 hold the channel, low byte first: 3 and 1 give channel 259.
            channels.push_back(request[1] + 256 * request[2]);
        }
        return channels;
    }

    static std::vector<std::string> TestLogLines() {
        std::vector<std::string> found;
        // rfind from position 0 is a starts-with test.
        for (const auto& message : LogMessages())
            if (message.rfind("Тест каналов", 0) == 0) found.push_back(message);
        return found;
    }

    // While a test runs, Check is called between its channels (the window
    // processes its messages there).
    void WhileTesting(std::function<void()> Check) {
        // An interval of zero fires each time the event loop runs, which is where the window
        // processes its messages between channels.
        watch.setInterval(0);
        QObject::connect(&watch, &QTimer::timeout, [Check = std::move(Check)] {
            // Outside a test the timer still fires but does nothing.
            if (MainForm->Testing) Check();
        });
        watch.start();
    }

    static std::vector<int> Range(int Count) {
        std::vector<int> channels;
        // 1-based, like MeasuredChannels; a count of zero gives an empty list.
        for (int i = 1; i <= Count; ++i) channels.push_back(i);
        return channels;
    }

    std::deque<std::unique_ptr<kv::TSimConsole>> consoles;
    // Lives as long as the fixture; a test that clicks again without its check must stop it first.
    QTimer watch;
};

// An emergency stop from the line while the system waits is warned and logged,
// and leaves it waiting: the view keys that need the waiting state still work.
TEST_F(ChannelTestViewTest, AStopFromTheLineWhileWaitingLeavesTheViewUsable) {
    AddConsole(3, TSimConsoleKind::Ordinary, 0x268, 4);
    StartWith({3});
    EnterTestView();
    ASSERT_EQ(MainForm->Player->WorkState, WorkWaiting);
    // This frame from the line is the stop command the station logs below.
    devices[0]->Send(kv::SimFrame({0x90, 0x00, 0x00, 0x00, 0x00, 0x00}));
    ASSERT_TRUE(PumpUntil([] { return Logged("Получена внешняя команда остановки"); }));
    EXPECT_TRUE(WarningForm->isVisible());
    // The stop leaves the work state as it was.
    EXPECT_EQ(MainForm->Player->WorkState, WorkWaiting);
    EXPECT_TRUE(MainForm->SearchBtn->isEnabled());
    EXPECT_TRUE(MainForm->ControlTestBtn->isEnabled());
    WarningForm->close();
    // The main window is made active again before a key is sent through its filter.
    MainForm->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(MainForm));
    // Tab is handled and leaves the test view.
    EXPECT_TRUE(MainForm->KeyFilter->Dispatch(kv::vk::Tab, 0));
    EXPECT_FALSE(MainForm->IsTestMode());
}

// --- the channel test of the console shown -----------------------------------

TEST_F(ChannelTestViewTest, ClassifiesEveryChannelByTheBoundsAndLogsTheCount) {
    auto& device = AddConsole(3, TSimConsoleKind::Ordinary, 0x268, 8);
    // Channel 0's value is never read, since its reply is dropped below.
    const double ohms[] = {12.0, 0.5, 1.0, 19.9, 20.0, 199.9, 200.0, 12.0};
    for (int i = 0; i < 8; ++i) device.SetChannelOhms(i, ohms[i]);
    StartWith({3});
    EnterTestView();
    TCommonControl& console = Console(3);
    // Marks left over from before, to see which of them the test clears.
    console.ChannelFired[2] = 1;
    console.ChannelUsed[2] = 1;

    device.Faults.IgnoreNext = 1;  // the first channel's reply never comes
    std::set<std::string> seen;
    // Label10 shows the number of the console under test; the set collects every text seen while
    // testing.
    WhileTesting([&] { seen.insert(MainForm->Label10->text().toStdString()); });
    MainForm->ControlTestBtn->click();

    // The dropped reply does not stop the test: every channel is still asked.
    EXPECT_EQ(MeasuredChannels(device), Range(8));
    // From the values above: below 1.0 and from 20.0 to 199.9 is an error, 1.0 to 19.9 connected,
    // 200.0 not connected; the unanswered channel 0 is an error too.
    const uint8_t states[] = {ChannelError, ChannelError, ChannelConnected,    ChannelConnected,
                              ChannelError, ChannelError, ChannelNotConnected, ChannelConnected};
    // The unanswered channel stores 0; every other stores the value sent, whatever its state.
    const double stored[] = {0, 0.5, 1.0, 19.9, 20.0, 199.9, 200.0, 12.0};
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(console.ChannelState[i], states[i]);
        EXPECT_NEAR(console.ChannelResistance[i], stored[i], 1e-9);
    }
    EXPECT_EQ(console.ChannelFired[2], 0);  // the test began by clearing
    // The use mark survives the test.
    EXPECT_EQ(console.ChannelUsed[2], 1);
    // Connected are channels 3, 4 and 8 (1-based), hence 3.
    EXPECT_EQ(TestLogLines(), std::vector<std::string>{"Тест каналов, пульт: 3, каналов: 8, подключено: 3"});
    // Only console 3 was ever shown.
    EXPECT_EQ(seen, std::set<std::string>{"3"});
    EXPECT_FALSE(MainForm->Testing);
    // The idle timer runs again after the test.
    EXPECT_TRUE(MainForm->IdleTimer->Enabled());
    EXPECT_TRUE(MainForm->TestControlsPanel->isVisible());
}

TEST_F(ChannelTestViewTest, OldFirmwareCountsALevelOfFourAsConnectedAndStoresNoResistance) {
    // Firmware 0x267 answers with a level word instead of a resistance.
    auto& device = AddConsole(4, TSimConsoleKind::Ordinary, 0x267, 3);
    device.ChannelWord[0] = 4000;  // 4.0
    device.ChannelWord[1] = 3999;  // 3.999
    device.ChannelWord[2] = 5000;
    StartWith({4});
    EnterTestView();
    MainForm->ControlTestBtn->click();

    TCommonControl& console = Console(4);
    EXPECT_EQ(console.ChannelState[0], ChannelConnected);
    EXPECT_EQ(console.ChannelState[1], ChannelNotConnected);
    EXPECT_EQ(console.ChannelState[2], ChannelConnected);
    // No resistance is stored for this firmware, whatever the level.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(console.ChannelResistance[i], 0.0);
    // 4000 and 5000 reach the threshold of 4.0, 3999 does not: two connected.
    EXPECT_EQ(TestLogLines(), std::vector<std::string>{"Тест каналов, пульт: 4, каналов: 3, подключено: 2"});
}

TEST_F(ChannelTestViewTest, HighVoltageConsoleReadsItsEnergyAndCountsEveryAnswerAsConnected) {
    auto& device = AddConsole(9, TSimConsoleKind::HighVoltage, 0x268, 4);
    // Values across the range, zero included, to show that none of them makes a channel anything
    // but connected.
    device.SetChannelOhms(0, 0);
    device.SetChannelOhms(1, 12.34);
    device.SetChannelOhms(2, 655.35);
    device.SetChannelOhms(3, 0.07);
    device.Energy = 77;
    StartWith({9});
    EnterTestView();
    EXPECT_TRUE(MainForm->TestHVControlsPanel->isVisible());
    EXPECT_FALSE(MainForm->TestControlsPanel->isVisible());
    auto& console = static_cast<THVControl&>(Console(9));
    ASSERT_EQ(console.Kind, KindHV);
    // Stale values, to show the test reads and works them out again.
    console.Energy = 0;
    console.ChargeVoltage[1] = 300;

    device.Energy = 88;  // the test reads it afresh
    MainForm->ControlTestBtn->click();

    // The energy came from the device during the test, not from before it.
    EXPECT_EQ(console.Energy, 88);
    // Cleared by the test, then worked out again by the panel after each channel.
    EXPECT_EQ(console.ChargeVoltage[1], TMainForm::ChargeVoltageFor(12.34, 88));
    EXPECT_EQ(MeasuredChannels(device), Range(4));
    const double stored[] = {0, 12.34, 655.35, 0.07};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        // A high-voltage console counts any answer as connected.
        EXPECT_EQ(console.ChannelState[i], ChannelConnected);
        EXPECT_NEAR(console.ChannelResistance[i], stored[i], 1e-9);
    }
    EXPECT_EQ(TestLogLines(), std::vector<std::string>{"Тест каналов, пульт: 9, каналов: 4, подключено: 4"});
}

TEST_F(ChannelTestViewTest, ConsoleThatStopsAnsweringEndsWithEveryChannelInError) {
    auto& device = AddConsole(6, TSimConsoleKind::Ordinary, 0x268, 4);
    StartWith({6});
    EnterTestView();
    // The console falls silent only after the station has taken it up.
    device.Faults.Silent = true;
    MainForm->ControlTestBtn->click();

    TCommonControl& console = Console(6);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(console.ChannelState[i], ChannelError) << i;
    // The test still runs to its end and logs, with nothing connected.
    EXPECT_EQ(TestLogLines(), std::vector<std::string>{"Тест каналов, пульт: 6, каналов: 4, подключено: 0"});
}

TEST_F(ChannelTestViewTest, StopKeepsTheChannelsMeasuredSoFarAndStillLogs) {
    auto& device = AddConsole(3, TSimConsoleKind::Ordinary, 0x268, 16);
    StartWith({3});
    EnterTestView();
    TCommonControl& console = Console(3);
    // The test resets these to unknown when it starts, so unknown marks the channels not yet
    // measured.
    console.ChannelState.fill(ChannelNotConnected);  // an earlier test

    int measuredAtStop = -1;
    WhileTesting([&] {
        // 16 channels minus those still unknown gives the number measured so far.
        const int measured = 16 - console.ChannelCountInState(ChannelUnknown);
        // The stop is clicked once, at the first check with at least 5 measured.
        if (measuredAtStop < 0 && measured >= 5) {
            measuredAtStop = measured;
            MainForm->TestStopBtn->click();
        }
    });
    MainForm->ControlTestBtn->click();

    ASSERT_GE(measuredAtStop, 5);
    // The stop ended the test before its last channel.
    ASSERT_LT(measuredAtStop, 16);
    // No channel is asked after the stop: the requests run exactly from 1 to the count at the
    // stop.
    EXPECT_EQ(MeasuredChannels(device), Range(measuredAtStop));
    // Measured channels keep their result; the rest stay unknown rather than return to the state
    // set before the test.
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(console.ChannelState[i], i < measuredAtStop ? ChannelConnected : ChannelUnknown) << i;
    EXPECT_EQ(TestLogLines(), std::vector<std::string>{"Тест каналов, пульт: 3, каналов: 16, подключено: " +
                                                       std::to_string(measuredAtStop)});
    EXPECT_FALSE(MainForm->Testing);
    // The request stays set after the test has ended.
    EXPECT_TRUE(MainForm->TestStopRequest);

    // The next test starts afresh and runs to the end.
    watch.stop();
    MainForm->ControlTestBtn->click();
    // The earlier stop request does not cut this test short: all 16 are measured.
    EXPECT_EQ(console.ConnectedChannelCount(), 16);
}

// --- the test of every console -----------------------------------------------

TEST_F(ChannelTestViewTest, TestOfEveryConsoleWalksTheListShowingEachConsoleUnderTest) {
    // A remote control at bus number 0 heads the list and is no console.
    kv::TSimRemoteControl remote(line, driver.Segment(0), 0x146);
    auto& first = AddConsole(2, TSimConsoleKind::Ordinary, 0x268, 3);
    auto& empty = AddConsole(5, TSimConsoleKind::Ordinary, 0x268, 0);
    // An empty console and one on other firmware share the walk.
    auto& last = AddConsole(7, TSimConsoleKind::Ordinary, 0x36B, 2);
    kv::TSimRadioModule radio(line, driver.Segment(0), 240, 0x100);
    // Channel 2 of console 2 at 500 reads as not connected.
    first.SetChannelOhms(1, 500);
    StartWith({0, 2, 5, 7, 240});
    EnterTestView();
    // The view opens on index 1, the first console, past the remote control at index 0.
    ASSERT_EQ(MainForm->TestIndex, 1);
    MainForm->DownBtn->click();
    // The selection is moved off the first console to show the test of every console does not
    // start from it.
    ASSERT_EQ(MainForm->TestIndex, 2);

    std::vector<std::string> shown;
    WhileTesting([&] {
        const std::string number = MainForm->Label10->text().toStdString();
        // Only changes are kept, so each console shown appears once.
        if (shown.empty() || shown.back() != number) shown.push_back(number);
    });
    MainForm->TestAllBtn->click();

    // Console 5 has no channel, so no check catches it while it is shown; it is still tested and
    // logged below.
    EXPECT_EQ(shown, (std::vector<std::string>{"2", "7"}));
    EXPECT_EQ(MeasuredChannels(first), Range(3));
    EXPECT_EQ(MeasuredChannels(empty), std::vector<int>{});
    EXPECT_EQ(MeasuredChannels(last), Range(2));
    EXPECT_EQ(Console(2).ChannelState[1], ChannelNotConnected);
    EXPECT_EQ(Console(7).ConnectedChannelCount(), 2);
    EXPECT_EQ(TestLogLines(), (std::vector<std::string>{"Тест каналов, пульт: 2, каналов: 3, подключено: 2",
                                                        "Тест каналов, пульт: 5, каналов: 0, подключено: 0",
                                                        "Тест каналов, пульт: 7, каналов: 2, подключено: 2"}));
    // After the walk the first console is selected again, whichever was selected before.
    EXPECT_EQ(MainForm->TestIndex, 1);
    EXPECT_EQ(MainForm->Label10->text(), "2");
    EXPECT_FALSE(MainForm->Testing);
    EXPECT_TRUE(MainForm->IdleTimer->Enabled());
}

TEST_F(ChannelTestViewTest, StopEndsTheTestOfEveryConsoleAfterTheConsoleUnderTest) {
    auto& first = AddConsole(2, TSimConsoleKind::Ordinary, 0x268, 12);
    auto& second = AddConsole(3, TSimConsoleKind::Ordinary, 0x268, 4);
    StartWith({2, 3});
    EnterTestView();

    bool stopped = false;
    WhileTesting([&] {
        // Stop once channel 4 of console 2 has a result.
        if (!stopped && Console(2).ChannelState[3] != ChannelUnknown) {
            stopped = true;
            MainForm->TestStopBtn->click();
        }
    });
    MainForm->TestAllBtn->click();

    ASSERT_TRUE(stopped);
    EXPECT_LT(MeasuredChannels(first).size(), 12u);
    // Console 3 was never reached.
    EXPECT_EQ(MeasuredChannels(second), std::vector<int>{});
    // Only the interrupted console is logged, with its full channel count.
    ASSERT_EQ(TestLogLines().size(), 1u);
    EXPECT_EQ(TestLogLines()[0].rfind("Тест каналов, пульт: 2, каналов: 12, подключено: ", 0), 0u);
    // Index 0 here is console 2, the first console in this list.
    EXPECT_EQ(MainForm->TestIndex, 0);
}

TEST_F(ChannelTestViewTest, WithoutConsolesTheTestsMeasureNothing) {
    kv::TSimRadioModule radio(line, driver.Segment(0), 241, 0x100);
    StartWith({241});
    EnterTestView();
    // The radio module is no console, so nothing is selected.
    EXPECT_EQ(MainForm->TestIndex, -1);
    EXPECT_FALSE(MainForm->TestControlsPanel->isVisible());
    EXPECT_FALSE(MainForm->TestHVControlsPanel->isVisible());
    EXPECT_FALSE(MainForm->TestMotorPanel->isVisible());
    // The buttons are disabled then; the handlers themselves do nothing either.
    MainForm->ControlTestBtnClick();
    MainForm->TestAllBtnClick();
    EXPECT_EQ(TestLogLines(), std::vector<std::string>{});
    EXPECT_FALSE(MainForm->Testing);
    EXPECT_TRUE(MainForm->IdleTimer->Enabled());
}

// --- selection and views -----------------------------------------------------

TEST_F(ChannelTestViewTest, UpAndDownStepThroughTheConsolesWithoutWrapping) {
    kv::TSimRemoteControl remote(line, driver.Segment(0), 0x146);
    AddConsole(2, TSimConsoleKind::Ordinary, 0x268, 6);  // four channels would make it a high-voltage one
    AddConsole(5, TSimConsoleKind::HighVoltage, 0x268, 4);
    AddConsole(8, TSimConsoleKind::Motor, 0x268, 2);
    kv::TSimRadioModule radio(line, driver.Segment(0), 240, 0x100);
    StartWith({0, 2, 5, 8, 240});
    EnterTestView();

    struct TStep {
        QToolButton* Button;
        int Index;
        const char* Number;
        QWidget* Panel;
    };
    // Each row gives the button, then the index, number and the only panel that must be visible
    // after the click.
    const TStep steps[] = {
        {MainForm->UpBtn, 1, "2", MainForm->TestControlsPanel},  // Up on the first changes nothing
        {MainForm->DownBtn, 2, "5", MainForm->TestHVControlsPanel},
        {MainForm->DownBtn, 3, "8", MainForm->TestMotorPanel},
        {MainForm->DownBtn, 3, "8", MainForm->TestMotorPanel},  // the radio module after it is no console
        {MainForm->UpBtn, 2, "5", MainForm->TestHVControlsPanel},
        {MainForm->UpBtn, 1, "2", MainForm->TestControlsPanel},
    };
    for (const TStep& step : steps) {
        step.Button->click();
        SCOPED_TRACE(step.Number);
        EXPECT_EQ(MainForm->TestIndex, step.Index);
        EXPECT_EQ(MainForm->Label10->text().toStdString(), step.Number);
        // Exactly the step's panel shows; the others are hidden.
        for (QWidget* panel : {MainForm->TestControlsPanel, MainForm->TestHVControlsPanel, MainForm->TestMotorPanel})
            EXPECT_EQ(panel->isVisible(), panel == step.Panel) << panel->objectName().toStdString();
    }

    // The status rebuild selects the first entry, here the remote control: an
    // empty body until Down picks the next console.
    MainForm->TestIndex = 0;
    MainForm->ShowTestView();
    EXPECT_FALSE(MainForm->TestControlsPanel->isVisible());
    MainForm->DownBtn->click();
    EXPECT_EQ(MainForm->TestIndex, 1);
    MainForm->TestIndex = 9;  // beyond the list
    MainForm->UpBtn->click();
    // Up from beyond the list lands on the last console, index 3.
    EXPECT_EQ(MainForm->TestIndex, 3);
}

TEST_F(ChannelTestViewTest, HeaderShowsTheConsoleAndQuestionMarksWhatItDoesNotKnow) {
    auto& device = AddConsole(12, TSimConsoleKind::Ordinary, 0x36B, 24);
    // The words are shown divided by 1000 with two decimals: 11876 as "11,88", 12346 mV as
    // "12,35".
    device.OutputWord = 11876;
    device.SupplyMv = 12346;
    device.Temperature = 23;
    StartWith({12});
    EnterTestView();

    const auto header = [] {
        std::vector<std::string> texts;
        for (QLabel* label : {MainForm->Label10, MainForm->Label11, MainForm->Label12, MainForm->Label61,
                              MainForm->Label60, MainForm->Label59, MainForm->Label99})
            texts.push_back(label->text().toStdString());
        return texts;
    };
    // The header in order: number, channel count, version as three upper-case hex digits, supply,
    // output, forcing state and temperature; the forcing state is not known yet.
    EXPECT_EQ(header(), (std::vector<std::string>{"12", "24", "36B", "12,35", "11,88", "?", "23"}));

    TCommonControl& console = Console(12);
    console.ForcingOff = 0;
    // Version 0x65 prints zero-padded as "065", and with it the temperature shows as "?".
    console.Version = 0x65;
    console.Temperature = 22.5;
    MainForm->ShowDeviceInfo();
    EXPECT_EQ(header(), (std::vector<std::string>{"12", "24", "065", "12,35", "11,88", "включено", "?"}));
    console.ForcingOff = 1;
    // ForcingOff of 1 shows "выключено"; this version shows the temperature again.
    console.Version = 0x46B;
    MainForm->ShowDeviceInfo();
    EXPECT_EQ(header()[5], "выключено");
    EXPECT_EQ(header()[6], "23");  // 22.5 rounds half up

    // A repaint of the grid refreshes the header too.
    console.ChannelCount = 20;
    // The count is changed without telling the header; grab() paints the grid, and the paint
    // rewrites the header.
    MainForm->ControlsChannelsGraph->grab();
    EXPECT_EQ(header()[1], "20");

    // No console selected: the header keeps its texts, the body is empty.
    MainForm->TestIndex = -1;
    MainForm->ShowTestView();
    EXPECT_EQ(header()[0], "12");
    EXPECT_FALSE(MainForm->TestControlsPanel->isVisible());
}

TEST_F(ChannelTestViewTest, LeavingTheTestViewShowsTheLaunchViewAndStopsTheSoundtrack) {
    AddConsole(3, TSimConsoleKind::Ordinary, 0x268, 4);
    StartWith({3});
    EXPECT_TRUE(MainForm->LaunchPanel->isVisible());
    EXPECT_FALSE(MainForm->TestPanel->isVisible());
    EnterTestView();
    EXPECT_FALSE(MainForm->LaunchPanel->isVisible());
    EXPECT_TRUE(MainForm->TestPanel->isVisible());
    // The only device is the console, at index 0.
    EXPECT_EQ(MainForm->TestIndex, 0);

    TBassPlayer& sound = *MainForm->Player->Sound;
    // A real sound file is played, so the check below sees playback stop rather than never start.
    ASSERT_TRUE(MainForm->Player->LoadSound(std::string(KV_TEST_DATA) + "/sound/tone-s16-stereo-11025.wav"));
    sound.PlayFrom(0);
    ASSERT_TRUE(sound.IsPlaying());
    // The second click on the same button leaves the test view.
    MainForm->TestBtn->click();
    EXPECT_FALSE(MainForm->IsTestMode());
    EXPECT_TRUE(MainForm->LaunchPanel->isVisible());
    EXPECT_FALSE(MainForm->TestPanel->isVisible());
    EXPECT_FALSE(sound.IsPlaying());
}

// --- the channel grid --------------------------------------------------------

QRgb Rgb(int R, int G, int B) { return qRgb(R, G, B); }

// A cell's rectangle in grid pixels.
struct TCell {
    int Left, Top, Right, Bottom;  // right and bottom exclusive
};

// 16 cells a row on a 32 by 24 pitch, each inset 2 pixels at top and left: channel 17 is column 1,
// row 1, so {34, 26, 64, 48}.
TCell CellOf(int Channel) {
    const int c = Channel % 16, r = Channel / 16;
    return {32 * c + 2, 24 * r + 2, 32 * c + 32, 24 * r + 24};
}

// Pixels of exactly Color in the rectangle [X0, X1] x [Y0, Y1].
int CountColor(const QImage& Image, QRgb Color, int X0, int Y0, int X1, int Y1) {
    int count = 0;
    // The alpha byte is masked off on both sides, so only red, green and blue are compared.
    for (int y = Y0; y <= Y1; ++y)
        for (int x = X0; x <= X1; ++x)
            if ((Image.pixel(x, y) & 0xFFFFFF) == (Color & 0xFFFFFF)) ++count;
    return count;
}

// Pixels near Color (antialiased text) in the rectangle.
int CountNear(const QImage& Image, QRgb Color, int X0, int Y0, int X1, int Y1) {
    int count = 0;
    for (int y = Y0; y <= Y1; ++y)
        for (int x = X0; x <= X1; ++x) {
            const QRgb p = Image.pixel(x, y);
            // Within 59 on each of red, green and blue counts as near.
            if (std::abs(qRed(p) - qRed(Color)) < 60 && std::abs(qGreen(p) - qGreen(Color)) < 60 &&
                std::abs(qBlue(p) - qBlue(Color)) < 60)
                ++count;
        }
    return count;
}

TEST_F(ChannelTestViewTest, GridFillsOutlinesAndCrossesEachCellByStateAndUse) {
    AddConsole(3, TSimConsoleKind::Ordinary, 0x268, 20);
    StartWith({3});
    EnterTestView();
    TCommonControl& console = Console(3);
    console.ClearChannels();
    const QRgb white = Rgb(255, 255, 255), black = Rgb(0, 0, 0), lime = Rgb(0, 255, 0), blue = Rgb(0, 0, 255),
               red = Rgb(255, 0, 0);
    struct TCase {
        int Channel;
        uint8_t State;
        bool Used;
        QRgb Fill, Pen, Cross, Text;
        int PenWidth;
    };
    // State and use go in; fill, pen, cross and text colours and pen width come out. Only a used
    // channel that is not connected gets a red pen 2 pixels wide.
    const TCase cases[] = {
        {0, ChannelUnknown, false, white, black, black, black, 1},
        {1, ChannelConnected, true, lime, black, black, black, 1},
        {2, ChannelNotConnected, true, blue, red, red, white, 2},
        {3, ChannelNotConnected, false, blue, black, red, white, 1},
        {4, ChannelError, true, red, black, white, white, 1},
        {5, ChannelUnknown, true, white, black, black, black, 1},
        {6, ChannelConnected, false, lime, black, black, black, 1},
        {17, ChannelError, false, red, black, white, white, 1},  // second row, second column
    };
    for (const TCase& c : cases) {
        console.ChannelState[c.Channel] = c.State;
        console.ChannelUsed[c.Channel] = c.Used;
    }
    const QImage image = MainForm->ControlsChannelsGraph->grab().toImage();
    ASSERT_EQ(image.size(), MainForm->ControlsChannelsGraph->size());
    ASSERT_GE(image.height(), 2 * 24 + 2);

    // The first row lies above every cell's inset.
    EXPECT_EQ(CountColor(image, white, 0, 0, image.width() - 1, 0), image.width());  // white above the cells
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Channel);
        const TCell cell = CellOf(c.Channel);
        // Top + 11 is a row halfway down the 22-pixel cell.
        const int middle = cell.Top + 11;
        EXPECT_EQ(image.pixel(cell.Left + 4, middle) & 0xFFFFFF, c.Fill & 0xFFFFFF);
        // The outline, inside the cell, with the pen's width.
        for (int i = 0; i < 2; ++i) {
            // With a pen 1 pixel wide, the second pixel in must already be fill.
            const QRgb expected = i < c.PenWidth ? c.Pen : c.Fill;
            EXPECT_EQ(image.pixel(cell.Left + i, middle) & 0xFFFFFF, expected & 0xFFFFFF) << "left " << i;
            EXPECT_EQ(image.pixel(cell.Right - 1 - i, middle) & 0xFFFFFF, expected & 0xFFFFFF) << "right " << i;
            EXPECT_EQ(image.pixel(cell.Left + 4, cell.Bottom - 1 - i) & 0xFFFFFF, expected & 0xFFFFFF)
                << "bottom " << i;
        }
        // Right is exclusive, so this is the first pixel of the gap to the next cell.
        EXPECT_EQ(image.pixel(cell.Right, middle) & 0xFFFFFF, white & 0xFFFFFF);  // the gap
        // The cross runs through the top corners, clear of the texts.
        const int left = CountColor(image, c.Cross, cell.Left + 3, cell.Top + 2, cell.Left + 7, cell.Top + 5);
        const int right = CountColor(image, c.Cross, cell.Right - 8, cell.Top + 2, cell.Right - 4, cell.Top + 5);
        // Used channels are crossed: at least 3 pixels of the cross colour in each corner box.
        if (c.Used) {
            EXPECT_GE(left, 3);
            EXPECT_GE(right, 3);
        } else {
            EXPECT_EQ(left, 0);
            EXPECT_EQ(right, 0);
        }
        // The number above, the resistance below, in the text colour.
        EXPECT_GT(CountNear(image, c.Text, cell.Left + 9, cell.Top, cell.Right - 9, cell.Top + 8), 0);
        EXPECT_GT(CountNear(image, c.Text, cell.Left + 6, cell.Top + 13, cell.Right - 6, cell.Bottom - 2), 0);
    }
    // Cells beyond the console's channels stay white.
    const TCell beyond = CellOf(20);
    // The box is inclusive: from cell 20's left to 40 pixels past its right, over every row of the
    // cell, all white.
    EXPECT_EQ(CountColor(image, white, beyond.Left, beyond.Top, beyond.Right + 40, beyond.Bottom - 1),
              (beyond.Right + 41 - beyond.Left) * (beyond.Bottom - beyond.Top));

    // A console reporting more channels than it can describe: 512 cells, 16 a
    // row, the rows below the paint box cut off.
    console.ChannelCount = 600;
    console.ChannelState.fill(ChannelConnected);
    console.ChannelUsed.fill(0);
    const QImage full = MainForm->ControlsChannelsGraph->grab().toImage();
    ASSERT_GT(full.width(), 16 * 32 + 8);
    // Only whole rows inside the image are checked, at most the 32 drawn.
    const int rows = std::min(32, (full.height() - 2) / 24);
    ASSERT_GE(rows, 8);
    for (int row = 0; row < rows; ++row) {
        const TCell last = CellOf(16 * row + 15);
        // Each row ends with a filled 16th cell and nothing right of it: there is no 17th column.
        EXPECT_EQ(full.pixel(last.Left + 4, last.Top + 11) & 0xFFFFFF, lime & 0xFFFFFF) << row;
        EXPECT_EQ(full.pixel(last.Right + 6, last.Top + 11) & 0xFFFFFF, white & 0xFFFFFF) << row;
    }
    // The header still shows the count the console reports.
    EXPECT_EQ(MainForm->Label11->text(), "600");
}

TEST_F(ChannelTestViewTest, OldFirmwareCellShowsOnlyItsNumberCentred) {
    AddConsole(4, TSimConsoleKind::Ordinary, 0x267, 1);
    AddConsole(5, TSimConsoleKind::Ordinary, 0x268, 1);
    StartWith({4, 5});
    EnterTestView();

    // Text rows of the cell: the rows inside the outline that hold ink.
    const auto textRows = [] {
        const QImage image = MainForm->ControlsChannelsGraph->grab().toImage();
        const TCell cell = CellOf(0);
        std::vector<int> rows;
        for (int y = cell.Top + 1; y < cell.Bottom - 1; ++y) {
            bool ink = false;
            // Any pixel darker than gray 200 counts as ink.
            for (int x = cell.Left + 2; x < cell.Right - 2; ++x) ink = ink || qGray(image.pixel(x, y)) < 200;
            if (ink) rows.push_back(y);
        }
        return rows;
    };
    const std::vector<int> old = textRows();
    ASSERT_FALSE(old.empty());
    const int oldCentre = (old.front() + old.back()) / 2;
    // With firmware 0x267 the single text line sits near the cell's middle, about row 12 of the
    // image.
    EXPECT_NEAR(oldCentre, 12, 2);
    EXPECT_LT(old.back(), 17);                                              // nothing where the resistance would go
    EXPECT_EQ(old.back() - old.front() + 1, static_cast<int>(old.size()));  // one line of text

    // Console 5, on firmware 0x268, shows its number and a resistance.
    MainForm->DownBtn->click();
    ASSERT_EQ(MainForm->Label10->text(), "5");
    const std::vector<int> scaled = textRows();
    ASSERT_FALSE(scaled.empty());
    EXPECT_LE(scaled.front(), 5);  // the number from the top
    EXPECT_GE(scaled.back(), 17);  // the resistance under it
}

TEST(ChannelTestViewText, FixedNotationWithTheDecimalComma) {
    const struct {
        double Value;
        int Decimals;
        const char* Text;
    } cases[] = {{19.9, 1, "19,9"},    {200, 1, "200,0"}, {0, 1, "0,0"},       {0.5, 1, "0,5"},
                 {12.346, 2, "12,35"}, {4, 2, "4,00"},    {655.35, 1, "655,4"}};
    // Fixed decimals with a comma: 12.346 to two decimals is "12,35", 200 to one is "200,0".
    for (const auto& c : cases) EXPECT_EQ(TMainForm::FixedText(c.Value, c.Decimals), c.Text) << c.Value;
}

// --- the connected-channels report -------------------------------------------

class ChannelReportTest : public ChannelTestViewTest {
protected:
    // Console 3 has indexes 0 and 6 connected, channels 1 and 7 in the report; indexes 2 and 3 are
    // set to other states to show only connected ones are listed. Console 5 has none.
    void SetUp() override {
        AddConsole(3, TSimConsoleKind::Ordinary, 0x268, 8);
        AddConsole(5, TSimConsoleKind::Ordinary, 0x268, 4);
        StartWith({3, 5, 240});
        TCommonControl& three = Console(3);
        three.ChannelState[0] = ChannelConnected;
        three.ChannelState[6] = ChannelConnected;
        three.ChannelState[2] = ChannelNotConnected;
        three.ChannelState[3] = ChannelError;
    }

    static std::string ReadBytes(const std::filesystem::path& Path) {
        std::ifstream file(Path, std::ios::binary);
        // The whole file as raw bytes, so encoding and line ends are compared exactly.
        return std::string(std::istreambuf_iterator<char>(file), {});
    }

    // Built after the base fixture, on the same segment as the consoles.
    kv::TSimRadioModule radio{line, driver.Segment(0), 240, 0x100};
    // Answers the station's dialogs from the queued FileAnswers and Answers, and records each one
    // asked in Asked.
    kv::TScriptedPrompts prompts;
};

TEST_F(ChannelReportTest, ListsTheConnectedChannelsOfEveryConsoleInWindows1251) {
    const std::string name = (folder / "report.txt").string();
    std::ofstream(name) << std::string(500, 'x');  // an old, longer file is replaced
    prompts.FileAnswers.push_back(name);
    MainForm->SaveChannelsBtnClick();

    ASSERT_EQ(prompts.Asked.size(), 1u);
    EXPECT_EQ(prompts.Asked[0].Kind, kv::TScriptedPrompts::TAsked::Save);
    EXPECT_EQ(prompts.Asked[0].Caption, "Текстовые файлы|*.txt");  // the dialog's filter
    EXPECT_EQ(prompts.Asked[0].Initial, "подключенные каналы");
    // Per console: its ID, the connected count, one line per connected channel, then two empty
    // lines, all with CRLF ends; the radio module is left out.
    const std::string expected =
        "Пульт, ID=3\r\nПодключенных каналов: 2\r\nКанал № 1\r\nКанал № 7\r\n\r\n\r\n"
        "Пульт, ID=5\r\nПодключенных каналов: 0\r\n\r\n\r\n";
    // The file is written in Windows-1251.
    EXPECT_EQ(ReadBytes(name), Utf8ToCp1251(expected));
}

TEST_F(ChannelReportTest, NameGetsTxtUnlessItEndsSoInAnyCase) {
    // A ".txt" ending in any case is kept as chosen; any other name gets ".txt" appended, even
    // after another extension.
    const struct {
        const char* Chosen;
        const char* Written;
    } cases[] = {{"a.txt", "a.txt"}, {"b.TXT", "b.TXT"}, {"c.TxT", "c.TxT"}, {"d", "d.txt"}, {"e.csv", "e.csv.txt"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Chosen);
        prompts.FileAnswers.push_back((folder / c.Chosen).string());
        MainForm->SaveChannelsBtnClick();
        EXPECT_TRUE(std::filesystem::exists(folder / c.Written));
        // When ".txt" is added, the name as chosen is never written.
        if (std::string(c.Chosen) != c.Written) {
            EXPECT_FALSE(std::filesystem::exists(folder / c.Chosen));
        }
    }
    // One save dialog per report and no other question, since none of the files existed before.
    EXPECT_EQ(prompts.Asked.size(), 5u);
}

TEST_F(ChannelReportTest, CancelWritesNothingAndAFileThatCannotBeWrittenIsReported) {
    // A cancelled dialog: no message follows.
    prompts.FileAnswers.push_back(std::nullopt);
    MainForm->SaveChannelsBtnClick();
    EXPECT_EQ(prompts.Asked.size(), 1u);

    const std::string name = (folder / "missing" / "report.txt").string();
    prompts.FileAnswers.push_back(name);
    MainForm->SaveChannelsBtnClick();
    // The save dialog, then the error box.
    ASSERT_EQ(prompts.Asked.size(), 3u);
    const auto& box = prompts.Asked[2];
    EXPECT_EQ(box.Kind, kv::TScriptedPrompts::TAsked::Message);
    EXPECT_EQ(box.Icon, kv::TPromptIcon::Error);
    EXPECT_EQ(box.Caption, "Ошибка");
    // The text holds the name and the system message for the missing folder.
    EXPECT_EQ(box.Text, "Ошибка записи файла \"" + name + "\": " + std::generic_category().message(ENOENT));
    EXPECT_FALSE(std::filesystem::exists(name));
    // Only the error: nothing else was created in the folder.
    EXPECT_FALSE(std::filesystem::exists(folder / "missing"));

    // A full disk: the file opens, the writing fails.
    std::filesystem::create_symlink("/dev/full", folder / "full.txt");
    // Opening /dev/full through the link succeeds and every write fails with ENOSPC, so this error
    // comes from writing.
    prompts.FileAnswers.push_back((folder / "full.txt").string());
    MainForm->SaveChannelsBtnClick();
    // The save dialog at 3, the error box at 4.
    ASSERT_EQ(prompts.Asked.size(), 5u);
    EXPECT_EQ(prompts.Asked[4].Icon, kv::TPromptIcon::Error);
    EXPECT_EQ(prompts.Asked[4].Text, "Ошибка записи файла \"" + (folder / "full.txt").string() +
                                         "\": " + std::generic_category().message(ENOSPC));
}

// The dialog asks before replacing the name as chosen; when ".txt" is added
// after it, the station asks about the name it is going to write.
TEST_F(ChannelReportTest, AReportThatWouldReplaceAFileUnderItsFinalNameIsAskedAbout) {
    const auto existing = folder / "report.txt";
    std::ofstream(existing) << "kept";
    // Both dialogs return the bare name; the station adds ".txt" and finds report.txt already
    // there.
    prompts.FileAnswers = {(folder / "report").string(), (folder / "report").string()};
    // The first question is answered No, the second Yes.
    prompts.Answers = {kv::PromptNo, kv::PromptYes};

    MainForm->SaveChannelsBtnClick();
    ASSERT_EQ(prompts.Asked.size(), 2u);
    const auto& question = prompts.Asked[1];
    EXPECT_EQ(question.Kind, kv::TScriptedPrompts::TAsked::Message);
    EXPECT_EQ(question.Text, "\"" + existing.string() + "\"\nФайл уже существует. Заменить его?");
    EXPECT_EQ(question.Caption, "Подтверждение");
    EXPECT_EQ(question.Buttons, kv::PromptYes | kv::PromptNo);
    // On No the old file stays as it was.
    EXPECT_EQ(ReadBytes(existing), "kept");

    MainForm->SaveChannelsBtnClick();
    EXPECT_EQ(prompts.Asked.size(), 4u);
    // On Yes the report replaces it.
    EXPECT_EQ(ReadBytes(existing).rfind(Utf8ToCp1251("Пульт, ID=3"), 0), 0u);

    // A new file, or a name the dialog itself asked about: no second question.
    prompts.FileAnswers = {(folder / "fresh").string(), existing.string()};
    MainForm->SaveChannelsBtnClick();
    MainForm->SaveChannelsBtnClick();
    // Two dialogs only: "fresh.txt" did not exist, and "report.txt" was chosen with its ending, so
    // no second question is asked.
    EXPECT_EQ(prompts.Asked.size(), 6u);
    EXPECT_TRUE(std::filesystem::exists(folder / "fresh.txt"));
}

}  // namespace
}  // namespace station_test

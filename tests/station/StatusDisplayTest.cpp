// The main window's device status display: the console status lines and their
// colours, the poll tick, the radio and state lamps, the converter lamp, the
// battery lamp, the device search and the enabling of buttons and actions,
// run against simulated devices on the line.
#include <QAction>
#include <QLabel>
#include <QProgressBar>
#include <QToolButton>
#include <QTreeView>
#include <algorithm>
#include <map>

#include "StationFixture.h"
#include "core/CommonFiles.h"
#include "core/kv_controls.h"
#include "core/kv_players.h"
#include "platform/MainThread.h"
#include "platform/PowerStatus.h"
#include "sim/SimDevices.h"
#include "station/StatusLine.h"
#include "station/WarningForms.h"
#include "ui/Shape.h"

namespace station_test {
namespace {

using kv::TSimConsoleKind;

// ---------------------------------------------------------------- the line text

TEST(OverwriteStrTest, WritesInsideTheTextAndKeepsItsLength) {
    // Each case overwrites Value into Text from a 1-based Column. Characters that would fall
    // before column 1 or past the end are dropped, so the text keeps its character count. For
    // example, "abcdef" at column 5 with "XYZ" puts X at 5 and Y at 6, and Z would land on 7,
    // giving "abcdXY". At column 0, X falls on 0 and is cut, giving "YZcdef".
    const struct {
        const char* Text;
        int Column;
        const char* Value;
        const char* Expected;
    } cases[] = {
        {"abcdef", 3, "XY", "abXYef"},  {"abcdef", 1, "XY", "XYcdef"},
        {"abcdef", 5, "XYZ", "abcdXY"},  // runs past the end: cut
        {"abcdef", 0, "XYZ", "YZcdef"},  // starts before column 1: cut
        {"abcdef", -5, "XY", "abcdef"}, {"abcdef", 7, "XY", "abcdef"},
        {"abc", 2, "", "abc"},          {"   °C", 1, "-5", "-5 °C"},  // a two-byte character is one column
        {"ab°Cde", 3, "+1", "ab+1de"},  {"abcdef", 2, "°C", "a°Cdef"},
    };
    // OverwriteStr works in place on a copy of each case's text; the failure message names the
    // text, column and value so a failing row can be found.
    for (const auto& c : cases) {
        std::string text = c.Text;
        OverwriteStr(text, c.Column, c.Value);
        EXPECT_EQ(text, c.Expected) << c.Text << " @" << c.Column << " " << c.Value;
    }
}

// A console as the device list holds it, with the fields a line shows.
struct TConsoleValues {
    // These defaults alone build "  7. 32  12,50v   100%      " with a comma separator: console 7,
    // 32 channels, 12.5 V, and no forcing mark because ForcingOff is 1.
    int Number = 7;
    uint8_t Kind = KindAuto;
    int Version = 0x268;
    int Channels = 32;
    double Supply = 12.5;
    double Output = 0;
    int Replies = 1, Requests = 1;  // link quality = replies / requests
    // 0 prints "+" in the forcing column; 1 and 2 (unknown) leave it blank, as the cases below
    // show.
    uint8_t ForcingOff = 1;
    // Only some versions show a temperature: 0x36B and 0x46B fill the column in the cases below,
    // 0x36A and the default 0x268 leave it blank.
    double Temperature = 0;
};

// The port of consoles that only show what they hold: it is never opened.
TPortProto& IdlePort() {
    // Function-local statics: every console from MakeConsole shares this one port, built on the
    // first call and kept for the rest of the run, so the references the consoles hold stay valid
    // between tests.
    static kv::TDirectMainThread main;
    static TPortProto port(1, nullptr, &main);
    return port;
}

// KindHV gives a THVControl, and every other kind gives a TAutoControl. The fields a status line
// reads are then copied in, so a test can build a line without any traffic on the line.
std::unique_ptr<TCommonControl> MakeConsole(const TConsoleValues& v) {
    std::unique_ptr<TCommonControl> console;
    if (v.Kind == KindHV)
        console = std::make_unique<THVControl>(v.Number, IdlePort());
    else
        console = std::make_unique<TAutoControl>(v.Number, IdlePort());
    console->Version = v.Version;
    console->ChannelCount = v.Channels;
    console->SupplyVoltage = v.Supply;
    console->OutputVoltage = v.Output;
    console->LinkReplies = v.Replies;
    console->LinkRequests = v.Requests;
    console->ForcingOff = v.ForcingOff;
    console->Temperature = v.Temperature;
    return console;
}

// Worked numbers from the rows: 9 replies of 10 requests give "90%". A temperature of -5.4 prints
// "-5°C", 0.3 prints "+0°C" and 36.5 rounds half up to "+37°C". A high-voltage console's 449.5 V
// output takes the temperature column as "450v". A supply of 9.004 prints as " 9,00v",
// right-aligned.
TEST(StatusLineTest, BuildsEachFieldInItsColumns) {
    // Each case sets only the fields it changes from TConsoleValues' defaults.
    const struct {
        const char* What;
        TConsoleValues Values;
        char Separator;
        const char* Expected;  // 28 characters
    } cases[] = {
        {"console 7, forcing on, full stop", {.ForcingOff = 0}, '.', "  7. 32  12.50v + 100%      "},
        {"the station's separator", {}, kv::DecimalSeparator, "  7. 32  12,50v   100%      "},
        {"three-digit number and channels",
         {.Number = 123, .Channels = 512, .Supply = 9.004},
         ',',
         "123. 512  9,00v   100%      "},
        {"link quality 90, forcing unknown",
         {.Replies = 9, .Requests = 10, .ForcingOff = 2},
         ',',
         "  7. 32  12,50v    90%      "},
        {"link quality 0, forcing on", {.Replies = 0, .ForcingOff = 0}, ',', "  7. 32  12,50v +   0%      "},
        {"0x36A reads no temperature", {.Version = 0x36A, .Temperature = 30}, ',', "  7. 32  12,50v   100%      "},
        {"-5.4 °C from 0x36B", {.Version = 0x36B, .Temperature = -5.4}, ',', "  7. 32  12,50v   100%  -5°C"},
        {"0.3 °C", {.Version = 0x46B, .Temperature = 0.3}, ',', "  7. 32  12,50v   100%  +0°C"},
        {"36.5 °C rounds half up", {.Version = 0x36B, .Temperature = 36.5}, ',', "  7. 32  12,50v   100% +37°C"},
        {"high-voltage output 449.5 V",
         {.Kind = KindHV, .Version = 0x36B, .Channels = 4, .Output = 449.5, .Temperature = 20},
         ',',
         "  7. 4   12,50v   100%  450v"},
        {"a failed read shows zeros", {.Supply = 0}, ',', "  7. 32   0,00v   100%      "},
    };
    // CharCount counts characters, not bytes, so the two-byte "°" counts once against
    // StatusLineLength.
    for (const auto& c : cases) {
        const auto console = MakeConsole(c.Values);
        const std::string line = BuildStatusLine(*console, c.Separator);
        EXPECT_EQ(line, c.Expected) << c.What;
        EXPECT_EQ(CharCount(line), StatusLineLength) << c.What;
    }
}

// RefreshStatusLine rewrites only the supply, forcing, link and temperature columns of an existing
// line. Traced: 8.25 V gives " 8.25v", ForcingOff 1 clears the "+", 9 of 10 gives " 90%", and -3
// gives " -3°C".
TEST(StatusLineTest, APollRewritesOnlyItsFields) {
    TConsoleValues v;
    v.ForcingOff = 0;
    v.Version = 0x36B;
    v.Temperature = 12;
    const auto console = MakeConsole(v);
    std::string line = BuildStatusLine(*console, '.');
    ASSERT_EQ(line, "  7. 32  12.50v + 100% +12°C");

    console->LinkReplies = 9;
    console->LinkRequests = 10;
    console->ForcingOff = 1;
    console->SupplyVoltage = 8.25;
    console->Temperature = -3;
    // Bus number and channel count stay as built, whatever the console says now.
    console->Number = 99;
    console->ChannelCount = 8;
    RefreshStatusLine(line, *console, '.');
    EXPECT_EQ(line, "  7. 32   8.25v    90%  -3°C");
}

// A supply far wider than its column, and the largest high-voltage output, still give a line of
// StatusLineLength with the number column untouched and the temperature text whole.
TEST(StatusLineTest, ValuesWiderThanTheirColumnsStayInsideTheLine) {
    TConsoleValues v;
    v.Version = 0x36B;
    v.Temperature = 100;
    v.Supply = 12345.678;
    const std::string line = BuildStatusLine(*MakeConsole(v), ',');
    EXPECT_EQ(CharCount(line), StatusLineLength);
    EXPECT_EQ(line.substr(0, 5), "  7. ");
    EXPECT_NE(line.find("+100°C"), std::string::npos);

    v.Kind = KindHV;
    v.Output = 3276.7;  // the largest the console can report
    EXPECT_EQ(CharCount(BuildStatusLine(*MakeConsole(v), ',')), StatusLineLength);
}

// A negative LastError wins over every mode and paints the line red. With no error, mode 0 gives
// lime, 1 white, 2 yellow, and any other value (7 here) leaves the colour Unchanged.
TEST(StatusLineTest, ColoursFollowErrorThenMode) {
    const struct {
        int LastError;
        uint8_t TestMode;
        TStatusColor Expected;
    } cases[] = {
        {0, 0, TStatusColor::LaunchLime}, {0, 1, TStatusColor::TestWhite}, {0, 2, TStatusColor::UnknownYellow},
        {0, 7, TStatusColor::Unchanged},  {-3, 0, TStatusColor::ErrorRed}, {-2, 1, TStatusColor::ErrorRed},
        {-1, 2, TStatusColor::ErrorRed},
    };
    for (const auto& c : cases) {
        TAutoControl console(1, IdlePort());
        console.LastError = c.LastError;
        console.TestMode = c.TestMode;
        EXPECT_EQ(StatusLineColor(console), c.Expected) << c.LastError << " " << int(c.TestMode);
    }
}

// ---------------------------------------------------------------- the window

// Runs the event loop until Done() holds or Ms have passed.
bool PumpFor(int Ms, const std::function<bool()>& Done) {
    // Done is tested before each round, so a condition that already holds returns at once without
    // pumping. Otherwise each round processes events for up to 10 ms and waits 2 ms, and the call
    // returns false once more than Ms have passed.
    QElapsedTimer clock;
    clock.start();
    while (!Done()) {
        if (clock.elapsed() > Ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QTest::qWait(2);
    }
    return true;
}

// Line text colour lives in the WindowText role and the line's background in the Window role of
// the label's palette.
QColor LabelColor(const QLabel& Label) { return Label.palette().color(QPalette::WindowText); }
QColor Background(const QLabel& Label) { return Label.palette().color(QPalette::Window); }
// A lamp's text colour is read from its direct QLabel child, found with an empty name, so the
// first direct label is taken.
QColor LampLabelColor(const TShape& Lamp) {
    return LabelColor(*Lamp.findChild<QLabel*>(QString(), Qt::FindDirectChildrenOnly));
}
// Lit and Unlit each need both the brush and the label colour. A red lamp is neither, which is why
// the blink test checks both.
bool Lit(const TShape& Lamp) {
    return Lamp.BrushColor() == kv::colors::Lime() && LampLabelColor(Lamp) == kv::colors::Black();
}
bool Unlit(const TShape& Lamp) {
    return Lamp.BrushColor() == kv::colors::BtnFace() && LampLabelColor(Lamp) == kv::colors::WindowText();
}

class StatusTest : public StationTest {
protected:
    // The power status reader copies the fixture's power into the request and returns powerOk, so
    // a test sets those two fields and then calls the power tick. One converter is added before
    // any test body runs. The destructor puts the default reader back.
    StatusTest() {
        kv::SetPowerStatusReader([this](kv::TPowerStatus& Status) {
            Status = power;
            return powerOk;
        });
        AddConverters(1);
    }
    ~StatusTest() override { kv::SetPowerStatusReader(nullptr); }

    // Starts the station with the window's own timers held, so that each
    // tick runs when the test calls it.
    void StartHeld() {
        // Start leaves the flash timer running. It is switched off here, so that FlashPhase
        // changes only when a test calls ErrFlashTimerTimer.
        Start();
        MainForm->ErrFlashTimer->SetEnabled(false);
    }

    // Devices sit on the first converter's segment. They are held by unique_ptr, so the returned
    // reference stays valid when the vector grows.
    kv::TSimConsole& AddConsole(int Number, TSimConsoleKind Kind = TSimConsoleKind::Ordinary, int Version = 0x268,
                                int Channels = 16) {
        consoles.push_back(std::make_unique<kv::TSimConsole>(line, driver.Segment(0), Number, Kind, Version, Channels));
        return *consoles.back();
    }
    kv::TSimRadioModule& AddRadio(int Number) {
        // Every radio module reports the same fixed version.
        radios.push_back(std::make_unique<kv::TSimRadioModule>(line, driver.Segment(0), Number, 0x110));
        return *radios.back();
    }
    kv::TSimRemoteControl& AddRemote() {
        // A single remote control: a second call replaces the first one.
        remote = std::make_unique<kv::TSimRemoteControl>(line, driver.Segment(0), 0x150);
        return *remote;
    }
    // The device list takes the device as a found one (refresh, status read,
    // change event).
    static TCommonDevice* Join(int Number) {
        // AddDevice returns nullptr when the device is not taken. The expectation records that but
        // still returns the null pointer, and most callers ignore the result.
        TCommonDevice* device = ControlList->AddDevice(Number, 0);
        EXPECT_NE(device, nullptr) << Number;
        return device;
    }

    static std::vector<std::string> LineTexts() {
        std::vector<std::string> texts;
        // Only consoles get status lines, so radio modules and the remote control add nothing to
        // this list.
        for (QLabel* line : MainForm->DevicePanels) texts.push_back(line->text().toStdString());
        return texts;
    }

    // Scans bus numbers 240 to 254 in ascending order, 15 lamps in all. RadioLamp gives nullptr
    // outside that range, so the loop must not be widened.
    static std::vector<int> RadioLampsIn(const QColor& Color) {
        std::vector<int> numbers;
        for (int n = 240; n <= 254; ++n)
            if (MainForm->RadioLamp(n)->BrushColor() == Color) numbers.push_back(n);
        return numbers;
    }

    // Handed out by the reader installed in the constructor; powerOk false makes the reader report
    // failure.
    kv::TPowerStatus power;
    bool powerOk = true;
    std::vector<std::unique_ptr<kv::TSimConsole>> consoles;
    std::vector<std::unique_ptr<kv::TSimRadioModule>> radios;
    std::unique_ptr<kv::TSimRemoteControl> remote;
};

TEST_F(StatusTest, TheWindowCarriesTheNamedComponents) {
    StartHeld();
    // Each name must be a descendant widget of the main window, found anywhere below it.
    for (const char* name :
         {"DevPanel", "R240", "R247", "R254", "WaitLed", "WaitLabel", "WorkLed", "WorkAutoLed", "WorkManualLed",
          "DirectLed", "AutoLed", "DCLed", "DCLabel", "PowerPercLed", "PowerProgressor", "Label81", "Label86"})
        EXPECT_NE(MainForm->findChild<QWidget*>(name), nullptr) << name;
    EXPECT_EQ(MainForm->RadioLamp(245)->objectName(), "R245");
    EXPECT_EQ(MainForm->RadioLamp(239), nullptr);
    EXPECT_EQ(MainForm->RadioLamp(255), nullptr);
    EXPECT_EQ(MainForm->DCLabel->text().toStdString(), "Батарея");
    // Captions are matched against the full text of every label in the window, so a caption with
    // extra characters does not count.
    for (const char* caption : {"Радиоканал", "240", "254", "Цикл опроса:", "Текущий ID:", "Преобразователей:",
                                "Пультов:", "Радиоканалов:", "ПДУ(Р):"}) {
        bool found = false;
        for (QLabel* label : MainForm->findChildren<QLabel*>()) found = found || label->text().toStdString() == caption;
        EXPECT_TRUE(found) << caption;
    }
}

// Devices join out of order (12, 245, 3, 0), and the list sorts them by number to 0, 3, 12, 245.
// Only consoles 3 and 12 get lines. The HV console's 24000 mV supply shows as "24,00v", and its
// output shows as "450v".
TEST_F(StatusTest, StatusLinesFollowTheDeviceListInBusNumberOrder) {
    AddRemote();
    AddConsole(12, TSimConsoleKind::Ordinary, 0x36B, 16).Temperature = -7;
    kv::TSimConsole& hv = AddConsole(3, TSimConsoleKind::HighVoltage, 0x268, 4);
    hv.OutputWord = 4495;  // 449.5 V
    hv.SupplyMv = 24000;
    hv.TestMode = 0;
    AddRadio(245);
    StartHeld();

    // Before any device joins, building the panels gives no lines, all 15 radio lamps stay
    // BtnFace, and TestIndex is -1.
    MainForm->BuildDevicePanels();
    EXPECT_TRUE(MainForm->DevicePanels.empty());
    EXPECT_EQ(RadioLampsIn(kv::colors::BtnFace()).size(), 15u);
    EXPECT_EQ(MainForm->TestIndex, -1);

    for (int number : {12, 245, 3, 0}) Join(number);
    ASSERT_EQ(ControlList->Count(), 4);
    EXPECT_EQ(ControlList->GetItem(0)->Number, 0);  // sorted by the rebuild
    EXPECT_EQ(ControlList->GetItem(1)->Number, 3);
    EXPECT_EQ(LineTexts(), (std::vector<std::string>{"  3. 4   24,00v   100%  450v", " 12. 16  12,00v   100%  -7°C"}));
    QLabel& hvLine = *MainForm->DevicePanels[0];
    EXPECT_EQ(Background(hvLine), kv::colors::Lime());  // launch mode
    EXPECT_EQ(LabelColor(hvLine), kv::colors::WindowText());
    EXPECT_EQ(Background(*MainForm->DevicePanels[1]), kv::colors::White());  // test mode
    EXPECT_EQ(hvLine.height(), 15);
    EXPECT_EQ(RadioLampsIn(kv::colors::Lime()), std::vector<int>{245});
    // Once consoles are present, TestIndex points at the first one.
    EXPECT_EQ(MainForm->TestIndex, 0);
}

// With more consoles than the column shows (64 and more at 1024x768; fewer
// here, on a lower window, for the test's time: each takes a second to
// find), during a search as after it, every status line keeps its height
// and place, one under the other, its text whole, and the column scrolls.
TEST_F(StatusTest, MoreStatusLinesThanTheColumnShowsStayReadableDuringASearch) {
    // 24 lines of 15 pixels make 360 pixels, more than the column shows in a 120-pixel-high
    // window.
    constexpr int Consoles = 24;
    for (int number = 1; number <= Consoles; ++number) AddConsole(number);
    StartHeld();
    MainForm->resize(1024, 120);
    MainForm->show();
    MainForm->TimePanel->hide();
    MainForm->SearchPanel->show();  // as the search shows it
    // Found one by one; the lines are built once, for the test's time.
    const auto onChange = std::exchange(ControlList->OnChange, nullptr);
    for (int number = 1; number <= Consoles; ++number) Join(number);
    ControlList->OnChange = onChange;
    MainForm->BuildDevicePanels();
    // Lets the layout place the new labels before their geometry is read.
    QCoreApplication::processEvents();
    ASSERT_EQ(MainForm->DevicePanels.size(), static_cast<qsizetype>(Consoles));
    ASSERT_GT(Consoles * 15, MainForm->DevPanel->parentWidget()->height());  // more than it shows
    const QFontMetrics metrics(MainForm->DevicePanels[0]->font());
    for (int i = 0; i < static_cast<int>(MainForm->DevicePanels.size()); ++i) {
        const QLabel& line = *MainForm->DevicePanels[i];
        // Each line sits exactly 15 pixels under the one before it, and its contents are at least
        // as wide as its text in its font.
        EXPECT_EQ(line.geometry().top(), i * 15) << i;
        EXPECT_EQ(line.height(), 15) << i;
        EXPECT_GE(line.contentsRect().width(), metrics.horizontalAdvance(line.text())) << i;
    }
}

// Each IdleTimerTimer call polls the one device at PollIndex and moves on, in list order 5, 9,
// 240. The index wraps to 0 after the last device. Console 9's version does not report its mode,
// so its line is yellow.
TEST_F(StatusTest, ThePollRewritesOneDevicePerTickInListOrder) {
    kv::TSimConsole& five = AddConsole(5);
    kv::TSimConsole& nine = AddConsole(9, TSimConsoleKind::Ordinary, 0x150, 8);  // mode not reported
    kv::TSimRadioModule& radio = AddRadio(240);
    StartHeld();
    for (int number : {9, 5, 240}) Join(number);
    ASSERT_EQ(LineTexts(), (std::vector<std::string>{"  5. 16  12,00v   100%      ", "  9. 8   12,00v   100%      "}));
    EXPECT_EQ(Background(*MainForm->DevicePanels[1]), kv::colors::Yellow());
    ASSERT_EQ(MainForm->PollIndex, 0);

    auto* fiveDevice = static_cast<TCommonControl*>(ControlList->FindByNumber(5));
    // Set through the port on the simulated console, so the next poll of console 5 shows the "+"
    // forcing mark.
    ASSERT_EQ(fiveDevice->SetForcingOff(0), 0);
    five.SupplyMv = 11500;
    five.TestMode = 0;
    nine.SupplyMv = 9000;

    // The first tick polls console 5: the new 11.5 V supply and the launch mode (lime) show, while
    // console 9's line stays as it was.
    MainForm->IdleTimerTimer();  // console 5 only
    EXPECT_EQ(LineTexts(), (std::vector<std::string>{"  5. 16  11,50v + 100%      ", "  9. 8   12,00v   100%      "}));
    EXPECT_EQ(Background(*MainForm->DevicePanels[0]), kv::colors::Lime());
    EXPECT_EQ(MainForm->PollIndex, 1);

    nine.Faults.Silent = true;
    // A silent console gets a zero supply, a lower link percentage and red with white text.
    MainForm->IdleTimerTimer();  // console 9 does not answer
    QLabel& nineLine = *MainForm->DevicePanels[1];
    EXPECT_EQ(nineLine.text().toStdString(), "  9. 8    0,00v    80%      ");
    EXPECT_EQ(Background(nineLine), kv::colors::Red());
    EXPECT_EQ(LabelColor(nineLine), kv::colors::White());

    radio.Faults.Silent = true;
    MainForm->IdleTimerTimer();
    EXPECT_EQ(RadioLampsIn(kv::colors::Red()), std::vector<int>{240});
    EXPECT_EQ(MainForm->PollIndex, 0);  // wrapped

    radio.Faults.Silent = false;
    nine.Faults.Silent = false;
    const size_t fiveHeard = five.Requests.size();
    // Console 5 is polled again after the wrap, as its growing request count shows.
    MainForm->IdleTimerTimer();
    EXPECT_GT(five.Requests.size(), fiveHeard);
    MainForm->IdleTimerTimer();
    EXPECT_EQ(Background(nineLine), kv::colors::Yellow());  // the next good poll restores it
    EXPECT_EQ(LabelColor(nineLine), kv::colors::WindowText());
    // The good reply brings in the 9 V supply set before the silent tick, and the link percentage
    // rises again.
    EXPECT_EQ(nineLine.text().toStdString(), "  9. 8    9,00v    83%      ");
    MainForm->IdleTimerTimer();
    EXPECT_EQ(RadioLampsIn(kv::colors::Lime()), std::vector<int>{240});
}

// With an empty list, a tick reads nothing and PollIndex stays 0.
TEST_F(StatusTest, AListShorterThanThePollIndexRestartsAtTheFront) {
    kv::TSimConsole& console = AddConsole(4);
    StartHeld();
    MainForm->IdleTimerTimer();  // empty list: nothing read
    EXPECT_EQ(MainForm->PollIndex, 0);

    Join(4);
    // An index past the end of the list resets to 0, and no request is sent on that tick.
    MainForm->PollIndex = 3;
    const size_t heard = console.Requests.size();
    MainForm->IdleTimerTimer();
    EXPECT_EQ(console.Requests.size(), heard);
    EXPECT_EQ(MainForm->PollIndex, 0);
}

// RecordOnly journals the firing without sending it, and leaves a pending check. The wait of
// CheckDelay plus 50 ms makes that check due before the ticks.
TEST_F(StatusTest, FiredChannelsAreCheckedByThePollOnlyWhileTheLineIsFree) {
    kv::TSimConsole& console = AddConsole(6);
    StartHeld();
    Join(6);
    MainForm->Player->FireChannel(6, 2, TFireAction::RecordOnly, TFireSource::Manual);  // journaled, not sent
    ASSERT_TRUE(MainForm->Player->HasPendingChecks());
    QTest::qWait(int(TExtPlayer::CheckDelay) + 50);
    auto measured = [&] {
        return std::count_if(console.Requests.begin(), console.Requests.end(),
                             [](const auto& r) { return r[0] == 0x83 && r[1] == 3 && r[2] == 0; });
    };

    // While a search or a test holds the line, a tick measures nothing and CheckIndex stays 0.
    // Each flag is cleared again before the next one is tried.
    for (bool* busy : {&MainForm->Searching, &MainForm->Testing}) {
        *busy = true;
        MainForm->IdleTimerTimer();
        *busy = false;
        EXPECT_EQ(measured(), 0);
        EXPECT_EQ(MainForm->Player->CheckIndex, 0);
    }

    // Once the line is free, one tick makes the single measurement and clears the pending checks.
    // A further tick sends no second one.
    MainForm->IdleTimerTimer();
    EXPECT_EQ(measured(), 1);
    EXPECT_FALSE(MainForm->Player->HasPendingChecks());
    MainForm->IdleTimerTimer();
    EXPECT_EQ(measured(), 1);
}

TEST_F(StatusTest, TheSearchFindsDevicesAndLogsItsCountsWhenStopped) {
    AddRemote();
    AddConsole(1);
    AddRadio(241);
    StartHeld();
    MainForm->show();
    MainForm->ManualPage = 2;
    ASSERT_TRUE(MainForm->IdleTimer->Enabled());
    MainForm->Label81->setText("old");

    // Starting a search stops the idle poll, sets the list's search flags, clears Label81 and
    // swaps the time panel for the search panel. StartBtn is disabled, while SearchBtn stays
    // enabled so the search can be stopped.
    QTest::mouseClick(MainForm->SearchBtn, Qt::LeftButton);
    ASSERT_TRUE(MainForm->SearchBtn->isChecked());
    EXPECT_TRUE(MainForm->Searching);
    EXPECT_FALSE(MainForm->IdleTimer->Enabled());
    EXPECT_EQ(ControlList->Flags, SearchTakeAnnouncements | SearchRunning);
    EXPECT_EQ(MainForm->RS485Label->text(), "RS485: 1");
    EXPECT_TRUE(MainForm->Label81->text().isEmpty());
    EXPECT_TRUE(MainForm->TimePanel->isHidden());
    EXPECT_FALSE(MainForm->SearchPanel->isHidden());
    EXPECT_EQ(MainForm->WaitLabel->text().toStdString(), "Поиск...");
    EXPECT_FALSE(MainForm->StartBtn->isEnabled());
    EXPECT_TRUE(MainForm->SearchBtn->isEnabled());

    // The first pass: 240 to 254, the station step, the remote control, console 1.
    ASSERT_TRUE(PumpFor(10000, [] { return MainForm->Label82->text() == "1"; }));
    EXPECT_EQ(MainForm->Label81->text(), "0%");
    EXPECT_EQ(MainForm->Label83->text(), "1");
    EXPECT_EQ(MainForm->Label84->text(), "1");
    EXPECT_EQ(MainForm->Label85->text(), "1");
    EXPECT_EQ(MainForm->Label86->text(), "1");
    EXPECT_EQ(LineTexts(), std::vector<std::string>{"  1. 16  12,00v   100%      "});
    EXPECT_EQ(RadioLampsIn(kv::colors::Lime()), std::vector<int>{241});

    // Only the lines written after this point are compared, so the start-up messages do not
    // matter.
    const size_t logged = LogMessages().size();
    QTest::mouseClick(MainForm->SearchBtn, Qt::LeftButton);
    ASSERT_FALSE(MainForm->SearchBtn->isChecked());
    const auto messages = LogMessages();
    ASSERT_GE(messages.size(), logged);
    // The total counts the remote control, console 1 and radio 241, which makes 3.
    EXPECT_EQ(std::vector<std::string>(messages.begin() + static_cast<long>(logged), messages.end()),
              (std::vector<std::string>{"Всего подключенных устройств: 3", "Преобразователей: 1", "Пультов: 1",
                                        "Блоков радиосвязи: 1", "ПДУ(Р): 1"}));
    EXPECT_FALSE(MainForm->Searching);
    EXPECT_EQ(ControlList->Flags, 0);
    EXPECT_FALSE(ControlList->SearchTimer->Enabled());
    EXPECT_TRUE(MainForm->IdleTimer->Enabled());
    EXPECT_FALSE(MainForm->TimePanel->isHidden());
    EXPECT_TRUE(MainForm->SearchPanel->isHidden());
    EXPECT_EQ(MainForm->WaitLabel->text().toStdString(), "Ожидание");
    // ManualPage goes from 2 back to 0.
    EXPECT_EQ(MainForm->ManualIndex, 1);  // list: remote control, console 1, radio module
    EXPECT_EQ(MainForm->ManualPage, 0);
}

TEST_F(StatusTest, StoppingASearchWithoutConsolesEmptiesTheManualPanel) {
    StartHeld();
    MainForm->ManualIndex = 0;
    // setChecked does not emit clicked, so the click handler is called by hand after each state
    // change.
    MainForm->SearchBtn->setChecked(true);
    MainForm->SearchBtnClick();
    MainForm->SearchBtn->setChecked(false);
    MainForm->SearchBtnClick();
    // With no consoles found, the manual panel's index falls from 0 to -1.
    EXPECT_EQ(MainForm->ManualIndex, -1);
    EXPECT_TRUE(Logged("Всего подключенных устройств: 0"));
    EXPECT_TRUE(Logged("ПДУ(Р): 0"));
}

// One state of the window and what it enables.
struct TEnableCase {
    // Devices are only ever added, never removed, so the rows run in order of a growing Consoles
    // count.
    const char* What;
    int Consoles;  // the rows run with growing device lists
    bool Remote;
    bool TestView, Testing, Searching, Show;
    // Raw values stored in the player's WorkState and LaunchMode.
    uint8_t Work, Launch;
    int Cues;
    std::vector<std::string> Buttons;
    std::vector<std::string> Actions;
};

TEST_F(StatusTest, ButtonsAndActionsFollowTheEnablingTable) {
    using V = std::vector<std::string>;
    // The buttons and the action that send to the consoles outside every
    // other operation: only while waiting, in either view.
    auto waiting = [](V Names, bool Action = false) {
        if (Action) {
            Names.push_back("DebugAction");
        } else {
            for (const char* name : {"SpeedButton1", "SpeedButton2", "SpeedButton3"}) Names.push_back(name);
        }
        return Names;
    };
    const V launchActions = waiting({"ControlAction", "ModeAction", "ExitAction", "ColorAction"}, true);
    // Example: "armed, automatic and manual, no cues" (Work 1, Launch 2, no cues) enables no
    // button or action at all.
    const TEnableCase cases[] = {
        {"idle, nothing loaded", 0, false, false, false, false, false, 0, 0, 0,
         waiting({"TestBtn", "SearchBtn", "ProjectBtn", "SoundBtn"}), launchActions},
        {"idle with cues", 0, false, false, false, false, false, 0, 0, 3,
         waiting({"TestBtn", "SearchBtn", "ProjectBtn", "SoundBtn", "BeginBtn"}), launchActions},
        {"armed with cues", 0, false, false, false, false, false, 1, 0, 3, V{"BeginBtn", "StartBtn"},
         V{"ExtStartAction"}},
        {"armed, manual launch, no cues", 0, false, false, false, false, false, 1, 1, 0, V{"StartBtn"},
         V{"ExtStartAction"}},
        {"armed, automatic and manual, no cues", 0, false, false, false, false, false, 1, 2, 0, V{}, V{}},
        {"searching", 0, false, false, false, true, false, 0, 0, 3, V{"TestBtn", "SearchBtn"}, V{}},
        {"test view without consoles", 0, false, true, false, false, false, 0, 0, 3,
         waiting({"TestBtn", "SearchBtn", "SoundTestBtn", "SoundVolBtn"}), waiting({"ExitAction"}, true)},
        {"test view, one console", 1, false, true, false, false, false, 0, 0, 0,
         waiting({"TestBtn", "SearchBtn", "ControlTestBtn", "TestAllBtn", "SoundTestBtn", "SoundVolBtn"}),
         waiting({"ExitAction", "PowerUpGlobal", "PowerDownGlobal"}, true)},
        {"test running", 1, false, true, true, false, false, 0, 0, 0, V{"TestStopBtn"},
         V{"PowerUpGlobal", "PowerDownGlobal"}},
        {"idle with cues and a console", 1, false, false, false, false, false, 0, 0, 3,
         waiting({"TestBtn", "SearchBtn", "ProjectBtn", "SoundBtn", "BeginBtn", "SaveBtn", "CheckBtn"}),
         waiting({"ControlAction", "ModeAction", "ExitAction", "ColorAction", "PowerUpGlobal", "PowerDownGlobal",
                  "ClearMemAction", "ReadMemLogAction"},
                 true)},
        {"show running", 1, false, false, false, false, true, 2, 0, 3, V{"StopBtn"},
         V{"PowerUpGlobal", "PowerDownGlobal"}},
        {"test view, two consoles", 2, true, true, false, false, false, 0, 0, 0,
         waiting({"TestBtn", "SearchBtn", "UpBtn", "DownBtn", "ControlTestBtn", "TestAllBtn", "SoundTestBtn",
                  "SoundVolBtn"}),
         waiting({"ExitAction", "PowerUpGlobal", "PowerDownGlobal"}, true)},
        {"armed with a remote control", 2, true, false, false, false, false, 1, 0, 3,
         V{"BeginBtn", "StartBtn", "SaveBtn", "CheckBtn"},
         V{"ExtStartAction", "PowerUpGlobal", "PowerDownGlobal", "ClearMemAction", "ReadMemLogAction", "SavePDUAction",
           "CheckPDUAction"}},
    };
    // Both consoles and the remote control are on the line from the start. They join the list only
    // when a row asks for them.
    AddConsole(21);
    AddConsole(22);
    AddRemote();
    StartHeld();

    TMainForm& f = *MainForm;
    const std::vector<std::pair<const char*, QToolButton*>> buttons{
        {"TestBtn", f.TestBtn},           {"SearchBtn", f.SearchBtn},
        {"ProjectBtn", f.ProjectBtn},     {"SoundBtn", f.SoundBtn},
        {"BeginBtn", f.BeginBtn},         {"StartBtn", f.StartBtn},
        {"StopBtn", f.StopBtn},           {"SaveBtn", f.SaveBtn},
        {"CheckBtn", f.CheckBtn},         {"UpBtn", f.UpBtn},
        {"DownBtn", f.DownBtn},           {"ControlTestBtn", f.ControlTestBtn},
        {"TestAllBtn", f.TestAllBtn},     {"TestStopBtn", f.TestStopBtn},
        {"SoundTestBtn", f.SoundTestBtn}, {"SoundVolBtn", f.SoundVolBtn},
        {"SpeedButton1", f.SpeedButton1}, {"SpeedButton2", f.SpeedButton2},
        {"SpeedButton3", f.SpeedButton3}};
    const std::vector<std::pair<const char*, QAction*>> actions{
        {"ControlAction", f.ControlAction},     {"ModeAction", f.ModeAction},
        {"ExtStartAction", f.ExtStartAction},   {"ExitAction", f.ExitAction},
        {"ColorAction", f.ColorAction},         {"PowerUpGlobal", f.PowerUpGlobal},
        {"PowerDownGlobal", f.PowerDownGlobal}, {"DebugAction", f.DebugAction},
        {"ClearMemAction", f.ClearMemAction},   {"ReadMemLogAction", f.ReadMemLogAction},
        {"SavePDUAction", f.SavePDUAction},     {"CheckPDUAction", f.CheckPDUAction}};

    for (const TEnableCase& c : cases) {
        while (ControlList->ConsoleCount() < c.Consoles) Join(21 + ControlList->ConsoleCount());
        if (c.Remote && !ControlList->HasRemoteControl()) Join(0);
        // Each row clears the current project and refills it with cues at 600 s plus one second
        // per cue, all on console 21.
        TProjectList& cues = f.Projects->GetProject(f.ProjectIndex);
        cues.Clear();
        for (int i = 0; i < c.Cues; ++i) {
            TProjectItem cue;
            cue.Time = 600000 + i * 1000;
            cue.Console = 21;
            cues.Add(cue);
        }
        if (c.Show) f.Player->Play(0);
        f.TestBtn->setChecked(c.TestView);
        f.Testing = c.Testing;
        f.Searching = c.Searching;
        // Set after Play, so the row's Work value replaces whatever state Play left.
        MainForm->Player->WorkState = c.Work;
        f.Player->LaunchMode = c.Launch;

        f.UpdateButtons();
        V enabledButtons, enabledActions;
        for (const auto& [name, button] : buttons)
            if (button->isEnabled()) enabledButtons.push_back(name);
        for (const auto& [name, action] : actions)
            if (action->isEnabled()) enabledActions.push_back(name);
        // Both lists are sorted, so the order of names in the table does not matter.
        auto sorted = [](V v) {
            std::sort(v.begin(), v.end());
            return v;
        };
        EXPECT_EQ(sorted(enabledButtons), sorted(c.Buttons)) << c.What;
        EXPECT_EQ(sorted(enabledActions), sorted(c.Actions)) << c.What;

        // The show is stopped at the end of its row, so the next row starts with nothing running.
        if (c.Show) f.Player->Stop(TSoundOnStop::Stop);
    }
    // The last row leaves the player armed; it is set back to waiting here.
    MainForm->Player->WorkState = WorkWaiting;
}

TEST_F(StatusTest, TheStopButtonServesAPlayingSoundtrack) {
    StartHeld();
    TMainForm& f = *MainForm;
    // StopBtn depends on the soundtrack playing: off once it is loaded, on while it plays in the
    // launch view, and off again in the test view.
    ASSERT_TRUE(f.Player->LoadSound(std::string(KV_TEST_DATA) + "/sound/tone-u8-mono-22050.wav"));
    f.UpdateButtons();
    EXPECT_FALSE(f.StopBtn->isEnabled());
    f.Player->Sound->PlayFrom(0);
    ASSERT_TRUE(f.Player->Sound->IsPlaying());
    f.UpdateButtons();
    EXPECT_TRUE(f.StopBtn->isEnabled());
    f.TestBtn->setChecked(true);
    f.UpdateButtons();
    EXPECT_FALSE(f.StopBtn->isEnabled());
    f.Player->Sound->Stop();
}

TEST_F(StatusTest, TheCueListTakesTheFocusInTheLaunchView) {
    StartHeld();
    MainForm->show();
    // An enabled widget that can take focus, so any move of the focus is UpdateButtons' doing.
    MainForm->TestBtn->setFocusPolicy(Qt::StrongFocus);  // a widget that stays enabled holds the focus
    MainForm->TestBtn->setFocus();
    ASSERT_EQ(MainForm->focusWidget(), MainForm->TestBtn);
    MainForm->UpdateButtons();
    EXPECT_EQ(MainForm->focusWidget(), MainForm->List);

    // The test view leaves the focus where it is.
    MainForm->TestBtn->setFocus();
    MainForm->TestBtn->setChecked(true);
    MainForm->UpdateButtons();
    EXPECT_EQ(MainForm->focusWidget(), MainForm->TestBtn);
}

// With Launch 2, Work 2 lights both launch lamps. While searching or testing, no state lamp is
// lit, and only searching changes the wait text.
TEST_F(StatusTest, StateLampsShowTheWorkStateAndModes) {
    StartHeld();
    TMainForm& f = *MainForm;
    const struct {
        uint8_t Work, Launch, Control;
        bool Searching, Testing;
        std::vector<std::string> Lit;
        const char* WaitText;
    } cases[] = {
        {0, 0, 0, false, false, {"WaitLed", "WorkAutoLed", "DirectLed"}, "Ожидание"},
        {1, 1, 1, false, false, {"WorkLed", "WorkManualLed", "AutoLed"}, "Ожидание"},
        {2, 2, 0, false, false, {"WorkLed", "WorkAutoLed", "WorkManualLed", "DirectLed"}, "Ожидание"},
        {0, 0, 0, true, false, {}, "Поиск..."},
        {1, 2, 1, false, true, {}, "Ожидание"},
    };
    const std::vector<TShape*> lamps{f.WaitLed, f.WorkLed, f.WorkAutoLed, f.WorkManualLed, f.DirectLed, f.AutoLed};
    for (const auto& c : cases) {
        MainForm->Player->WorkState = c.Work;
        f.Player->LaunchMode = c.Launch;
        f.Player->ControlMode = c.Control;
        f.Searching = c.Searching;
        f.Testing = c.Testing;
        // UpdateLeds runs on its own here, since the flash timer is off.
        f.UpdateLeds();
        for (TShape* lamp : lamps) {
            const bool expected =
                std::find(c.Lit.begin(), c.Lit.end(), lamp->objectName().toStdString()) != c.Lit.end();
            // Each lamp must be fully lit or fully unlit: a lamp in the Lit list must pass Lit,
            // and every other lamp must pass Unlit.
            EXPECT_TRUE(expected ? Lit(*lamp) : Unlit(*lamp)) << lamp->objectName().toStdString() << " " << int(c.Work);
        }
        EXPECT_EQ(f.WaitLabel->text().toStdString(), c.WaitText);
    }
    MainForm->Player->WorkState = WorkWaiting;
}

// Searching, armed and with the converter unplugged, each flash tick flips FlashPhase. In phase 1
// the wait and work lamps light and the converter lamp turns red; in phase 0 they go unlit and
// BtnFace. The converter label keeps its WindowText colour while it blinks.
TEST_F(StatusTest, TheFlashTimerBlinksTheSearchArmedAndConverterLamps) {
    StartHeld();
    TMainForm& f = *MainForm;
    f.Searching = true;
    f.UpdateLeds();
    MainForm->Player->WorkState = WorkArmed;
    driver.Unplug(0);
    ASSERT_TRUE(PumpUntil([&] { return f.PortFailed; }));
    EXPECT_EQ(f.RS485Label->text(), "RS485: 0");
    EXPECT_TRUE(Logged("Ошибка преобразователя 1 (converter 0)"));

    ASSERT_EQ(f.FlashPhase, 0);
    for (int phase : {1, 0, 1}) {
        f.ErrFlashTimerTimer();
        EXPECT_EQ(f.FlashPhase, phase);
        EXPECT_EQ(Lit(*f.WaitLed), phase == 1);
        EXPECT_EQ(Unlit(*f.WaitLed), phase == 0);
        EXPECT_EQ(Lit(*f.WorkLed), phase == 1);
        EXPECT_EQ(f.RS485->BrushColor(), phase == 1 ? kv::colors::Red() : kv::colors::BtnFace());
        EXPECT_EQ(LabelColor(*f.RS485Label), kv::colors::WindowText());
    }

    // Nothing blinks once the search is over, the system waits and the converter is back.
    f.Searching = false;
    MainForm->Player->WorkState = WorkWaiting;
    // With nothing to blink, the converter lamp is steady lime with black text, the wait lamp
    // stays lit and the work lamp unlit over both ticks.
    driver.Replug(0);
    ASSERT_TRUE(PumpUntil([&] { return !f.PortFailed; }));
    EXPECT_TRUE(Logged("Преобразователь подключен 1 (converter 0)"));
    f.UpdateLeds();
    EXPECT_EQ(f.RS485->BrushColor(), kv::colors::Lime());
    EXPECT_EQ(LabelColor(*f.RS485Label), kv::colors::Black());
    EXPECT_EQ(f.RS485Label->text(), "RS485: 1");
    for (int tick = 0; tick < 2; ++tick) {
        f.ErrFlashTimerTimer();
        EXPECT_TRUE(Lit(*f.WaitLed));
        EXPECT_TRUE(Unlit(*f.WorkLed));
        EXPECT_EQ(f.RS485->BrushColor(), kv::colors::Lime());
    }
}

// Two converters, one lost: the label counts the one open, the lamp blinks
// until both are open again, and the log names the lost one once when it goes
// and once when it is back.
TEST_F(StatusTest, TheLabelCountsTheOpenConvertersAndTheLampWaitsForAll) {
    // The constructor added the first converter, and this adds a second, so two are open at the
    // start.
    AddConverters(1);
    StartHeld();
    TMainForm& f = *MainForm;
    EXPECT_EQ(f.RS485Label->text(), "RS485: 2");
    EXPECT_FALSE(f.PortFailed);
    driver.Unplug(1);
    ASSERT_TRUE(PumpUntil([&] { return f.PortFailed; }));
    EXPECT_EQ(f.RS485Label->text(), "RS485: 1");
    // Two ticks cover both flash phases; in neither of them is the lamp lime while a converter is
    // missing.
    f.ErrFlashTimerTimer();
    f.ErrFlashTimerTimer();
    EXPECT_NE(f.RS485->BrushColor(), kv::colors::Lime());
    driver.Replug(1);
    ASSERT_TRUE(PumpUntil([&] { return !f.PortFailed; }));
    EXPECT_EQ(f.RS485Label->text(), "RS485: 2");
    EXPECT_EQ(f.RS485->BrushColor(), kv::colors::Lime());
    const auto lines = LogMessages();
    // The log names converter 2 once when it goes and once when it comes back, and never names
    // converter 0.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Ошибка преобразователя 2 (converter 1)"), 1);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Преобразователь подключен 2 (converter 1)"), 1);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Ошибка преобразователя 1 (converter 0)"), 0);
}

// A converter whose echo stops is told once, by its number and path, until
// its echo is good again; it is still open, so the count and the lamp stay,
// and an emergency warning on the screen stays there.
TEST_F(StatusTest, AConverterThatStopsEchoingIsToldOnceAndTheLampStays) {
    StartHeld();
    TMainForm& f = *MainForm;
    auto count = [](const std::string& Message) {
        const auto lines = LogMessages();
        return std::count(lines.begin(), lines.end(), Message);
    };
    TPacket packet;
    BytesToPacket({0x10, 0, 0, OwnStationId, 0, 255}, packet);
    // Without an echo, each send returns PortWriteFailed, but the converter stays open. PortFailed
    // stays false, the count stays at 1, and the no-echo line is logged once for all three sends.
    driver.SetFaults(0, {.NoEcho = true});
    for (int i = 0; i < 3; ++i) EXPECT_EQ(PortProto->SendPacket(packet, -1), PortWriteFailed);
    EXPECT_FALSE(f.PortFailed);
    EXPECT_EQ(f.RS485Label->text(), "RS485: 1");
    EXPECT_EQ(count("Нет эха от преобразователя 1 (converter 0)"), 1);

    // A warning shown while the echo is lost must still be visible after the echo comes back; the
    // form is closed at the end.
    WarningForm->ShowWarning("Экстренная остановка!");
    driver.SetFaults(0, {});
    for (int i = 0; i < 3; ++i) EXPECT_EQ(PortProto->SendPacket(packet, -1), PortOk);
    EXPECT_FALSE(f.PortFailed);
    EXPECT_EQ(f.RS485->BrushColor(), kv::colors::Lime());
    EXPECT_EQ(count("Эхо преобразователя 1 (converter 0) вернулось"), 1);
    EXPECT_EQ(count("Ошибка преобразователя 1 (converter 0)"), 0);
    EXPECT_TRUE(WarningForm->isVisible());
    WarningForm->close();
}

// When the reader fails, the lamp is BtnFace, the gauge is hidden and the value is 0. On battery,
// 30 % lights the lamp lime and 29 % turns it red. In every row BatteryPercent equals the gauge's
// value.
TEST_F(StatusTest, TheBatteryLampAndGaugeFollowThePowerStatus) {
    StartHeld();
    TMainForm& f = *MainForm;
    const struct {
        const char* What;
        bool Ok;
        kv::TPowerStatus Status;
        QColor Lamp, Text;
        bool Gauge;
        int Value;
    } cases[] = {
        {"no status", false, {}, kv::colors::BtnFace(), kv::colors::WindowText(), false, 0},
        {"no battery", true, {1, 0x80, 255}, kv::colors::BtnFace(), kv::colors::WindowText(), false, 100},
        {"on the mains", true, {1, 8, 55}, kv::colors::BtnFace(), kv::colors::WindowText(), true, 55},
        {"battery 30 %", true, {0, 2, 30}, kv::colors::Lime(), kv::colors::Black(), true, 30},
        {"battery 29 %", true, {0, 2, 29}, kv::colors::Red(), kv::colors::WindowText(), true, 29},
        {"battery 100 %", true, {0, 1, 100}, kv::colors::Lime(), kv::colors::Black(), true, 100},
        {"no battery, charge unknown",
         true,
         {0, 0x80 | 1, 255},
         kv::colors::BtnFace(),
         kv::colors::WindowText(),
         false,
         100},
    };
    for (const auto& c : cases) {
        powerOk = c.Ok;
        power = c.Status;
        f.PCPowerTimerTimer();
        EXPECT_EQ(f.DCLed->BrushColor(), c.Lamp) << c.What;
        EXPECT_EQ(LabelColor(*f.DCLabel), c.Text) << c.What;
        EXPECT_EQ(!f.PowerPercLed->isHidden(), c.Gauge) << c.What;
        EXPECT_EQ(!f.PowerProgressor->isHidden(), c.Gauge) << c.What;
        EXPECT_EQ(f.PowerProgressor->value(), c.Value) << c.What;
        EXPECT_EQ(f.BatteryPercent, c.Value) << c.What;
    }
}

// Showing the window reads the power status at once, without a timer tick: 12 % shows a red lamp
// and a value of 12.
TEST_F(StatusTest, TheFirstShowingReadsThePowerStatusAtOnce) {
    power = {0, 2, 12};
    StartHeld();
    MainForm->show();
    EXPECT_TRUE(MainForm->PCPowerTimer->Enabled());
    EXPECT_EQ(MainForm->DCLed->BrushColor(), kv::colors::Red());
    EXPECT_EQ(MainForm->PowerProgressor->value(), 12);
}

}  // namespace
}  // namespace station_test

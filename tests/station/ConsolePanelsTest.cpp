// The high-voltage and motor panels of the test view, the console number
// change and the modes and forcing sent to every console, on simulated
// consoles behind a converter of the simulated line.
#include <QInputDialog>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QToolButton>
#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "StationFixture.h"
#include "core/kv_controls.h"
#include "sim/SimDevices.h"
#include "ui/Modal.h"
#include "ui/Prompts.h"

namespace station_test {
namespace {

using kv::TSimConsoleKind;

// ------------------------------------------------------------ charge voltage

struct TChargeCase {
    // Channel resistance that the case feeds to ChargeVoltageFor; 0 stands for a channel whose
    // resistance was never measured.
    double Resistance;
    int Energy;
    int Voltage;
};

// Plain parameterized suite with no station rig, since ChargeVoltageFor is called as a static
// member and needs no form or line.
class ChargeVoltageRule : public ::testing::TestWithParam<TChargeCase> {};

// The cases below pin the rule: the square root of 100 times resistance times energy, rounded half
// up, then clamped to 1..450. For example 2.5 and 15 give the root of 3750, which is 61.24, so 61.
TEST_P(ChargeVoltageRule, IsTheRoundedRootWithinOneTo450) {
    const TChargeCase& c = GetParam();
    EXPECT_EQ(TMainForm::ChargeVoltageFor(c.Resistance, c.Energy), c.Voltage)
        << "R " << c.Resistance << ", E " << c.Energy;
}

// The 1.4641 and 25 case gives the root of 3660.25, which is exactly 60.5, and expects 61, so
// halves round away from zero rather than to even. The zero-resistance, zero-energy and 0.32 cases
// all land on the floor of 1.
INSTANTIATE_TEST_SUITE_P(Cases, ChargeVoltageRule,
                         ::testing::Values(TChargeCase{2.5, 15, 61},      // root 61.24
                                           TChargeCase{20, 15, 173},      // root 173.2
                                           TChargeCase{4.5, 200, 300},    // exactly 300
                                           TChargeCase{10, 255, 450},     // 504.98, capped
                                           TChargeCase{20.25, 100, 450},  // exactly the cap
                                           TChargeCase{1.4641, 25, 61},   // 60.5 rounds up, not to even
                                           TChargeCase{0, 15, 1},         // never measured
                                           TChargeCase{2.5, 0, 1},        // no energy
                                           TChargeCase{0.001, 1, 1}));    // root 0.32

// ------------------------------------------------------------ station rig

class ConsolePanelsTest : public StationTest {
protected:
    // One converter is added before Start, so every simulated device below is attached to segment
    // 0 of the driver.
    ConsolePanelsTest() {
        AddConverters(1);
        Start();
    }

    // Simulated consoles are kept in sims in the order they are added, so sims[0] is always the
    // first console a test creates. The version and channel count default to 0x36B and 16 unless a
    // test passes others.
    kv::TSimConsole& AddConsole(int Number, TSimConsoleKind Kind, int Version = 0x36B, int Channels = 16) {
        sims.push_back(std::make_unique<kv::TSimConsole>(line, driver.Segment(0), Number, Kind, Version, Channels));
        return *sims.back();
    }

    // The station finds the device the way the search does.
    TCommonDevice& Detect(int Number) {
        // Asks the control list to add the device at Number, with 0 as the second argument. The
        // expectation reports a device that gave no answer.
        TCommonDevice* device = ControlList->AddDevice(Number, 0);
        EXPECT_NE(device, nullptr) << "device " << Number << " did not answer";
        return *device;
    }

    // The test view shows the list entry of Number.
    void ShowInTestView(int Number) {
        // Scans the whole list and keeps the last entry whose number matches. The fatal assertions
        // that follow end only this helper, not the calling test, so callers go on even if nothing
        // was selected.
        for (int i = 0; i < ControlList->Count(); ++i)
            if (ControlList->GetItem(i)->Number == Number) MainForm->TestIndex = i;
        ASSERT_NE(MainForm->TestDevice(), nullptr);
        ASSERT_EQ(MainForm->TestDevice()->Number, Number);
    }

    // Requests a simulated device received with Code.
    std::vector<TPacketBytes> Received(const kv::TSimDevice& Device, uint8_t Code) {
        // Requests is read under the line's mutex, the same one the tests hold when they inspect
        // simulated state directly.
        std::lock_guard lock(line.Mutex());
        std::vector<TPacketBytes> result;
        // Only the first byte of each recorded request is compared with Code. Other devices'
        // requests and other codes are left out, and the result keeps the order in which they
        // arrived.
        for (const auto& request : Device.Requests)
            if (request[0] == Code) result.push_back(request);
        return result;
    }

    // The bus numbers of the packets with Code that the station sent, in order.
    std::vector<int> SentTo(uint8_t Code) {
        std::vector<int> numbers;
        // Keeps only 7-byte frames whose sender is the station's endpoint on segment 0, so the
        // devices' replies are skipped. Byte 5 of such a frame holds the bus number it was
        // addressed to.
        for (const auto& frame : line.Frames())
            if (frame.Sender == driver.EndpointId(0) && frame.Bytes.size() == 7 && frame.Bytes[0] == Code)
                numbers.push_back(frame.Bytes[5]);
        return numbers;
    }

    static std::string Text(const QLabel* Label) { return Label->text().toStdString(); }

    // Simulated devices that are not consoles, such as the radio module, kept apart so that sims
    // indexes stay console-only.
    std::vector<std::unique_ptr<kv::TSimDevice>> others;
    std::vector<std::unique_ptr<kv::TSimConsole>> sims;
};

// ------------------------------------------------------------ high-voltage panel

TEST_F(ConsolePanelsTest, TheHighVoltagePanelShowsResistancesAndWorksOutEveryChargeVoltage) {
    // The simulated console reports energy 15, so the value must already be on the list entry
    // after detection, before any panel is shown.
    AddConsole(5, TSimConsoleKind::HighVoltage).Energy = 15;
    auto& console = dynamic_cast<THVControl&>(Detect(5));
    ASSERT_EQ(console.Energy, 15);  // read when the console was found
    console.ChannelResistance[0] = 2.5;
    console.ChannelResistance[1] = 20;
    console.ChannelResistance[2] = 0;  // never measured
    // 655.35 times 15 times 100 has a root of about 991, which is over the cap, so this row must
    // show 450.
    console.ChannelResistance[15] = 655.35;
    ShowInTestView(5);
    // Counts the energy writes made so far, so that showing the panel can be checked to add none.
    const size_t energyWrites = Received(*sims[0], 0x81).size();

    MainForm->ShowHVPanel();

    EXPECT_EQ(MainForm->seHVE->value(), 15);
    // Loading the spin box with the console's energy must not echo back as a write, and HVUpdating
    // must be off again once the panel is filled.
    EXPECT_EQ(Received(*sims[0], 0x81).size(), energyWrites) << "filling the panel wrote the energy";
    EXPECT_FALSE(MainForm->HVUpdating);
    // Row 3's resistance is never set, and it is expected to show the same as the zero row: "?"
    // for resistance and the floor voltage of 1. Resistances are shown with two decimals and a
    // comma separator.
    const std::vector<std::pair<std::string, std::string>> rows{
        {"2,50", "61"}, {"20,00", "173"}, {"?", "1"}, {"?", "1"}};
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(Text(MainForm->HVLabels[i]), rows[i].first) << "row " << i;
        EXPECT_EQ(Text(MainForm->VLabels[i]), rows[i].second) << "row " << i;
    }
    EXPECT_EQ(Text(MainForm->HVLabels[15]), "655,35");
    EXPECT_EQ(Text(MainForm->VLabels[15]), "450");
    EXPECT_EQ(console.ChargeVoltage[0], 61);
    EXPECT_EQ(console.ChargeVoltage[2], 1);
    // Every charge button is enabled for a 16-channel console, including rows whose resistance is
    // unknown.
    for (QPushButton* button : MainForm->ZButtons) EXPECT_TRUE(button->isEnabled());

    // The components carry their names: the panel's rows are found by them.
    auto* panel = MainForm->TestHVControlsPanel;
    EXPECT_EQ(panel->findChild<QLabel*>("HV15"), MainForm->HVLabels[15]);
    EXPECT_EQ(panel->findChild<QLabel*>("V0"), MainForm->VLabels[0]);
    ASSERT_NE(panel->findChild<QPushButton*>("z3"), nullptr);
    EXPECT_EQ(panel->findChild<QPushButton*>("z3")->text().toStdString(), "Заряд");
    // The energy spin box tops out at 255, which matches the single byte the energy write carries.
    EXPECT_EQ(panel->findChild<QSpinBox*>("seHVE")->maximum(), 255);
}

TEST_F(ConsolePanelsTest, AnEnergyChangeIsWrittenAndTheChargeVoltagesFollowIt) {
    AddConsole(5, TSimConsoleKind::HighVoltage).Energy = 15;
    auto& console = dynamic_cast<THVControl&>(Detect(5));
    // With resistance 4.5, energy 200 gives the root of 90000, which is exactly 300, and energy 20
    // gives the root of 9000, which rounds to 95.
    console.ChannelResistance[0] = 4.5;
    ShowInTestView(5);
    MainForm->ShowHVPanel();

    // Changing the spin box value alone triggers the write; no button is involved.
    MainForm->seHVE->setValue(200);

    const auto writes = Received(*sims[0], 0x81);
    ASSERT_EQ(writes.size(), 1u);
    // The new energy is carried in byte 3 and the console's bus number in the last byte.
    EXPECT_EQ(writes[0], (TPacketBytes{0x81, 0x01, 0xFD, 200, 0xFF, 5}));
    EXPECT_EQ(sims[0]->Energy, 200);
    EXPECT_EQ(console.Energy, 200);
    EXPECT_EQ(console.ChargeVoltage[0], 300);
    EXPECT_EQ(Text(MainForm->VLabels[0]), "300");

    // Energy 0: every charge voltage is 1.
    MainForm->seHVE->setValue(0);
    EXPECT_EQ(sims[0]->Energy, 0);
    EXPECT_EQ(Text(MainForm->VLabels[0]), "1");
    EXPECT_EQ(console.ChargeVoltage[0], 1);

    // A console that does not take the write: the panel works on with the new energy.
    sims[0]->Faults.Silent = true;
    // Even when the console stays silent, the list entry keeps the new energy and the voltages are
    // worked out again from it.
    MainForm->seHVE->setValue(20);
    EXPECT_EQ(console.Energy, 20);
    EXPECT_EQ(console.ChargeVoltage[0], 95);  // root of 9000 is 94.87
    EXPECT_EQ(Text(MainForm->VLabels[0]), "95");
}

TEST_F(ConsolePanelsTest, AChargeButtonSendsItsRowsVoltage) {
    // At energy 255, resistance 2.5 gives the root of 63750, which is 252.49, so 252. Resistance
    // 10 gives about 505, which is capped to 450.
    AddConsole(5, TSimConsoleKind::HighVoltage).Energy = 255;
    auto& console = dynamic_cast<THVControl&>(Detect(5));
    console.ChannelResistance[1] = 2.5;  // 252.4 V
    console.ChannelResistance[2] = 10;   // capped to 450 V
    ShowInTestView(5);
    MainForm->ShowHVPanel();

    // Each button charges the channel of its own row, and the simulated console holds the last
    // voltage it received.
    MainForm->ZButtons[1]->click();
    EXPECT_EQ(sims[0]->ChargeVoltage, 252);
    MainForm->ZButtons[2]->click();
    EXPECT_EQ(sims[0]->ChargeVoltage, 450);

    const auto charges = Received(*sims[0], 0x84);
    ASSERT_EQ(charges.size(), 2u);
    // Channel 0 and the reply bit: 252 is 0x80 + 1, 0x80 + 124; 450 is 0x80 + 3, 0x80 + 66.
    EXPECT_EQ(charges[0], (TPacketBytes{0x84, 0, 0, 0x81, 0x80 + 124, 5}));
    // The two voltage bytes read as high part times 128 plus low part, each with 0x80 added: 1 ×
    // 128 + 124 = 252 and 3 × 128 + 66 = 450.
    EXPECT_EQ(charges[1], (TPacketBytes{0x84, 0, 0, 0x83, 0x80 + 66, 5}));
}

struct TRowCase {
    // Channel count the simulated console reports when it is detected.
    int Channels;
    // Number of panel rows expected to show values and to enable their charge button.
    int ShownRows;
};

// Reuses the station rig, with a row-count case as its parameter.
class HighVoltageRows : public ConsolePanelsTest, public ::testing::WithParamInterface<TRowCase> {};

TEST_P(HighVoltageRows, RowsBeyondTheChannelCountShowNothingAndCannotCharge) {
    const TRowCase& c = GetParam();
    // Energy 100 with resistance 1 + i gives each channel its own voltage; channel 3 at 4.0 ohms
    // gives the root of 40000, which is 200.
    AddConsole(6, TSimConsoleKind::HighVoltage, 0x36B, c.Channels).Energy = 100;
    auto& console = dynamic_cast<THVControl&>(Detect(6));
    ASSERT_EQ(console.ChannelCount, c.Channels);
    for (int i = 0; i < c.Channels; ++i) console.ChannelResistance[i] = 1.0 + i;
    ShowInTestView(6);

    MainForm->ShowHVPanel();

    // Rows at or beyond the shown count must show "?" in both labels and have their button
    // disabled. With 20 channels, the rows stop at HVRowCount.
    for (int i = 0; i < TMainForm::HVRowCount; ++i) {
        const bool shown = i < c.ShownRows;
        EXPECT_EQ(MainForm->ZButtons[i]->isEnabled(), shown) << "row " << i;
        EXPECT_EQ(Text(MainForm->HVLabels[i]) == "?", !shown) << "row " << i;
        EXPECT_EQ(Text(MainForm->VLabels[i]) == "?", !shown) << "row " << i;
    }
    EXPECT_EQ(Text(MainForm->HVLabels[3]), "4,00");
    EXPECT_EQ(Text(MainForm->VLabels[3]), "200");
    // Every channel has its voltage, shown or not.
    for (int i = 0; i < c.Channels; ++i)
        EXPECT_EQ(console.ChargeVoltage[i], TMainForm::ChargeVoltageFor(1.0 + i, 100)) << "channel " << i;
    // The voltage entry just past the channel count stays 0, so only the channels the console has
    // are filled in.
    EXPECT_EQ(console.ChargeVoltage[c.Channels], 0);
}

// A 4-channel console fills fewer rows than the panel has, and a 20-channel console has more
// channels than rows, so both sides of the limit are covered.
INSTANTIATE_TEST_SUITE_P(Cases, HighVoltageRows, ::testing::Values(TRowCase{4, 4}, TRowCase{20, 16}));

// ------------------------------------------------------------ motor panel

TEST_F(ConsolePanelsTest, TheMotorPanelStartsAtFullSpeedAndLongestTime) {
    // No console is added here; the sliders' starting state belongs to the form itself.
    EXPECT_EQ(MainForm->TrackBar1->value(), 255);
    EXPECT_EQ(MainForm->TrackBar2->value(), 255);
    EXPECT_EQ(MainForm->TrackBar1->maximum(), 255);
    EXPECT_EQ(MainForm->TrackBar1->tickInterval(), 8);
    EXPECT_EQ(MainForm->TrackBar2->tickPosition(), QSlider::TicksBothSides);
    // From the start in the user's decimal separator and time format.
    EXPECT_EQ(Text(MainForm->Label73), "100,00 %");
    // The time label reads the second slider as tenths of a second, so 255 gives 25.50 seconds.
    EXPECT_EQ(Text(MainForm->Label74), "0:00:25.50");

    MainForm->TrackBar1->setValue(128);
    MainForm->TrackBar2->setValue(0);
    // Speed is shown as a percentage of 255: 128 / 255 × 100 = 50.196, shown as 50,20.
    EXPECT_EQ(Text(MainForm->Label73), "50,20 %");
    EXPECT_EQ(Text(MainForm->Label74), "0:00:00.00");
    MainForm->TrackBar1->setValue(255);
    MainForm->TrackBar2->setValue(255);
    EXPECT_EQ(Text(MainForm->Label73), "100,00 %");
    EXPECT_EQ(Text(MainForm->Label74), "0:00:25.50");
}

struct TMotorCase {
    // Slider values sent by the motor buttons; each goes into the packet as a single byte.
    int Speed, Duration;
};

class MotorButtons : public ConsolePanelsTest, public ::testing::WithParamInterface<TMotorCase> {};

TEST_P(MotorButtons, SendTheSpeedAndTimeOfTheTrackBars) {
    const TMotorCase& c = GetParam();
    AddConsole(8, TSimConsoleKind::Motor);
    // Detection must classify the simulated motor console as KindMotor, or the buttons would not
    // apply to it.
    ASSERT_EQ(Detect(8).Kind, KindMotor);
    ShowInTestView(8);
    MainForm->TrackBar1->setValue(c.Speed);
    MainForm->TrackBar2->setValue(c.Duration);

    // Clicking the five buttons in this order must give the five packets below in the same order.
    for (QPushButton* button :
         {MainForm->Button9, MainForm->Button10, MainForm->Button11, MainForm->Button12, MainForm->Button13})
        button->click();

    const auto moves = Received(*sims[0], 0x8C);
    const uint8_t speed = static_cast<uint8_t>(c.Speed);
    const uint8_t time = static_cast<uint8_t>(c.Duration);
    // The first three buttons carry only the speed; the last two carry the speed and the time. The
    // motor console's bus number 8 comes last in every packet.
    EXPECT_EQ(moves, (std::vector<TPacketBytes>{{0x8C, 0x94, speed, 0, 0, 8},
                                                {0x8C, 0x98, speed, 0, 0, 8},
                                                {0x8C, 0x92, speed, 0, 0, 8},
                                                {0x8C, 0x81, speed, time, 0, 8},
                                                {0x8C, 0x91, speed, time, 0, 8}}));
    // The simulated console must have acted on all five moves, not just recorded the requests.
    EXPECT_EQ(sims[0]->Moves.size(), 5u);
}

// The all-zero case checks that zero speed and zero time are still sent rather than skipped.
INSTANTIATE_TEST_SUITE_P(Cases, MotorButtons, ::testing::Values(TMotorCase{128, 37}, TMotorCase{0, 0}));

TEST_F(ConsolePanelsTest, PanelButtonsSendNothingToAConsoleOfAnotherKind) {
    AddConsole(3, TSimConsoleKind::Ordinary);
    Detect(3);
    ShowInTestView(3);
    // The click handlers are called directly, and z2Click is given row 0, so the guard on the
    // console's kind is what stops the packets.
    MainForm->Button9Click();
    MainForm->Button13Click();
    MainForm->z2Click(0);
    // An energy change on an ordinary console must not produce a write either.
    MainForm->seHVE->setValue(40);
    EXPECT_TRUE(Received(*sims[0], 0x8C).empty());
    EXPECT_TRUE(Received(*sims[0], 0x84).empty());
    EXPECT_TRUE(Received(*sims[0], 0x81).empty());
}

// ------------------------------------------------------------ number change

class NumberChangeTest : public ConsolePanelsTest {
protected:
    // A console at number 7 shown in the test view, the poll running.
    kv::TSimConsole& ShowConsole(int Version = 0x36B) {
        // Uses number 7 so that the dialog's initial text and the old number in the packet can be
        // told apart from the new ones.
        auto& sim = AddConsole(7, TSimConsoleKind::Ordinary, Version);
        Detect(7);
        ShowInTestView(7);
        // The poll is started, so that each test can check that the change leaves it running.
        MainForm->IdleTimer->SetEnabled(true);
        return sim;
    }

    // A number outside the console numbers is refused with the range in the box.
    static constexpr const char* OutOfRange = "Ошибка изменения номера пульта. Допустимые номера пульта: от 1 до 199.";

    // Expects exactly two prompts: the number query and then one OK-only error box with the given
    // text. Any extra box or retry fails the count.
    void ExpectErrorBoxOnly(const kv::TScriptedPrompts& Prompts,
                            const std::string& Text = "Ошибка изменения номера пульта.") {
        ASSERT_EQ(Prompts.Asked.size(), 2u);
        EXPECT_EQ(Prompts.Asked[0].Kind, kv::TScriptedPrompts::TAsked::Input);
        const auto& box = Prompts.Asked[1];
        EXPECT_EQ(box.Kind, kv::TScriptedPrompts::TAsked::Message);
        EXPECT_EQ(box.Text, Text);
        EXPECT_EQ(box.Caption, "Ошибка");
        EXPECT_EQ(box.Icon, kv::TPromptIcon::Error);
        EXPECT_EQ(box.Buttons, kv::PromptOk);
    }
};

// Each parameter is the text typed into the number query.
class RefusedNumbers : public NumberChangeTest, public ::testing::WithParamInterface<const char*> {};

// No energy or number write may go out, and the console keeps number 7 in the list.
TEST_P(RefusedNumbers, GiveTheErrorBoxAndSendNothing) {
    auto& sim = ShowConsole();
    kv::TScriptedPrompts prompts;
    prompts.InputAnswers = {std::string(GetParam())};

    MainForm->SpeedButton1->click();

    ExpectErrorBoxOnly(prompts, OutOfRange);
    EXPECT_TRUE(Received(sim, 0x81).empty());
    EXPECT_EQ(MainForm->TestDevice()->Number, 7);
    EXPECT_TRUE(MainForm->IdleTimer->Enabled());
}

// These cover the first numbers above 199, the values around one byte, a negative number,
// non-numeric text, trailing junk and empty input; all must get the same range message.
INSTANTIATE_TEST_SUITE_P(Cases, RefusedNumbers,
                         ::testing::Values("0", "200", "239", "240", "256", "300", "-5", "семь", "7x", ""));

TEST_F(NumberChangeTest, NumbersOneAnd199AreSentAndTheConsoleAnswersToThem) {
    auto& sim = ShowConsole();
    kv::TScriptedPrompts prompts;
    // The second answer has a leading space, which must be accepted as 199.
    prompts.InputAnswers = {std::string("1"), std::string(" 199")};

    MainForm->SpeedButton1->click();
    ASSERT_EQ(prompts.Asked.size(), 1u) << "a box came up: " << prompts.Asked.back().Text;
    const auto& asked = prompts.Asked[0];
    EXPECT_EQ(asked.Kind, kv::TScriptedPrompts::TAsked::Input);
    EXPECT_EQ(asked.Caption, "Изменение номера");
    EXPECT_EQ(asked.Text, "Введите новый номер пульта:");
    EXPECT_EQ(asked.Initial, "7");
    ASSERT_FALSE(Received(sim, 0x81).empty());
    // The requested number is carried in byte 3 and the console's current bus number in the last
    // byte.
    EXPECT_EQ(Received(sim, 0x81)[0], (TPacketBytes{0x81, 0x01, 0xFE, 1, 0xFE, 7}));
    // The list entry is renumbered in place: it is the shown device at 1, and nothing answers to 7
    // any more.
    EXPECT_EQ(ControlList->FindByNumber(1), MainForm->TestDevice());
    EXPECT_EQ(ControlList->FindByNumber(7), nullptr);
    EXPECT_TRUE(MainForm->IdleTimer->Enabled());

    // The console now takes commands at its new number.
    MainForm->SpeedButton2->click();
    // The mode command must go to bus number 1, proving that the simulated console itself took the
    // new number.
    EXPECT_EQ(SentTo(0x88), std::vector<int>{1});
    {
        std::lock_guard lock(line.Mutex());
        EXPECT_EQ(sim.Number, 1);
        EXPECT_EQ(sim.ModesSet.size(), 1u);
    }

    MainForm->SpeedButton1->click();
    ASSERT_EQ(prompts.Asked.size(), 2u) << "a box came up: " << prompts.Asked.back().Text;
    EXPECT_EQ(prompts.Asked[1].Initial, "1");
    // The second change starts from 1, so the packet's last byte is now 1.
    EXPECT_EQ(Received(sim, 0x81).back(), (TPacketBytes{0x81, 0x01, 0xFE, 199, 0x38, 1}));
    EXPECT_EQ(ControlList->FindByNumber(199), MainForm->TestDevice());
    // After the rename, DevicePanels still holds one panel, so the entry is still counted as a
    // console.
    EXPECT_EQ(MainForm->DevicePanels.size(), 1);  // still listed as a console
}

// With a remote control first in the list, the rebuilt list's first entry is
// no console: the view keeps showing the renumbered one, its header compact.
TEST_F(NumberChangeTest, TheTestViewGoesOnShowingTheRenumberedConsole) {
    // The remote control answers at number 0 and is detected first, so it takes the front of the
    // list.
    kv::TSimRemoteControl remote(line, driver.Segment(0), 0x146);
    Detect(0);
    ShowConsole();
    MainForm->resize(1200, 800);
    MainForm->show();
    MainForm->TestBtn->click();
    ShowInTestView(7);
    // The form is resized and shown so that the visibility and header height checked below come
    // from real layout.
    MainForm->ShowTestView();
    kv::TScriptedPrompts prompts;
    prompts.InputAnswers = {std::string("12")};

    MainForm->SpeedButton1->click();

    ASSERT_NE(MainForm->TestDevice(), nullptr);
    EXPECT_EQ(MainForm->TestDevice()->Number, 12);
    // Label10 in the header must follow the new number.
    EXPECT_EQ(Text(MainForm->Label10), "12");
    EXPECT_TRUE(MainForm->TestControlsPanel->isVisible());

    // A number outside the console range is refused: the view stays on the
    // console with its header as it was.
    prompts.InputAnswers = {std::string("230")};
    // The header height is taken before the refused change; after pending events are processed, it
    // may grow by at most 2 pixels.
    const int headerHeight = MainForm->TestHeaderPanel->height();
    MainForm->SpeedButton1->click();
    ASSERT_NE(MainForm->TestDevice(), nullptr);
    EXPECT_EQ(MainForm->TestDevice()->Number, 12);
    EXPECT_TRUE(MainForm->TestControlsPanel->isVisible());
    QCoreApplication::processEvents();
    EXPECT_LE(MainForm->TestHeaderPanel->height(), headerHeight + 2);
}

TEST_F(NumberChangeTest, CancellingTheDialogChangesNothing) {
    auto& sim = ShowConsole();
    // A prompt object with no answers queued returns nothing from the query, which is treated as
    // cancelling.
    kv::TScriptedPrompts prompts;  // no answer: cancelled
    MainForm->SpeedButton1->click();
    ASSERT_EQ(prompts.Asked.size(), 1u);
    EXPECT_TRUE(Received(sim, 0x81).empty());
    EXPECT_EQ(MainForm->TestDevice()->Number, 7);
    EXPECT_TRUE(MainForm->IdleTimer->Enabled());
}

TEST_F(NumberChangeTest, AConsoleThatDoesNotConfirmKeepsItsNumber) {
    auto& sim = ShowConsole();
    // With the check read muted, the write is tried three times; none is confirmed, so the change
    // is abandoned with the plain error text.
    sim.Faults.MuteCode = 0x82;  // the check read goes unanswered
    kv::TScriptedPrompts prompts;
    prompts.InputAnswers = {std::string("12")};

    MainForm->SpeedButton1->click();

    ExpectErrorBoxOnly(prompts);
    EXPECT_EQ(Received(sim, 0x81).size(), 3u);  // three attempts
    EXPECT_EQ(MainForm->TestDevice()->Number, 7);
    EXPECT_EQ(ControlList->FindByNumber(12), nullptr);
    EXPECT_TRUE(MainForm->IdleTimer->Enabled());
}

TEST_F(NumberChangeTest, ANumberAnotherDeviceAnswersToIsRefused) {
    auto& sim = ShowConsole();
    // A second console is detected at 9, so 9 is taken by another device on the list.
    AddConsole(9, TSimConsoleKind::Ordinary);
    Detect(9);
    // Console 7 is selected again after the list gained console 9, so TestIndex points at 7
    // wherever the new entry landed.
    ShowInTestView(7);
    kv::TScriptedPrompts prompts;
    prompts.InputAnswers = {std::string("9")};

    MainForm->SpeedButton1->click();

    // The box says why.
    ExpectErrorBoxOnly(prompts, "Ошибка изменения номера пульта. Этот номер уже занят другим устройством: 9.");
    // The clash is found before anything is sent, so the console never sees a write.
    EXPECT_TRUE(Received(sim, 0x81).empty());
    EXPECT_EQ(MainForm->TestDevice()->Number, 7);
}

struct TFirmwareCase {
    // Firmware version the simulated console reports.
    int Version;
    // Whether the number query is expected; if not, an OK-only warning box is expected instead.
    bool Asks;
};

class NumberChangeFirmware : public NumberChangeTest, public ::testing::WithParamInterface<TFirmwareCase> {};

TEST_P(NumberChangeFirmware, OlderThan167OnlyWarns) {
    const TFirmwareCase& c = GetParam();
    // No answers are queued, so a console that does get the query sees it cancelled; in both cases
    // nothing is written.
    auto& sim = ShowConsole(c.Version);
    ASSERT_EQ(MainForm->TestDevice()->Version, c.Version);
    kv::TScriptedPrompts prompts;

    MainForm->SpeedButton1->click();

    ASSERT_EQ(prompts.Asked.size(), 1u);
    const auto& asked = prompts.Asked[0];
    if (c.Asks) {
        EXPECT_EQ(asked.Kind, kv::TScriptedPrompts::TAsked::Input);
    } else {
        EXPECT_EQ(asked.Kind, kv::TScriptedPrompts::TAsked::Message);
        EXPECT_EQ(asked.Text, "Данная версия пульта не поддерживает изменение номера.");
        EXPECT_EQ(asked.Caption, "Предупреждение");
        EXPECT_EQ(asked.Icon, kv::TPromptIcon::Warning);
        EXPECT_EQ(asked.Buttons, kv::PromptOk);
    }
    EXPECT_TRUE(Received(sim, 0x81).empty());
    EXPECT_TRUE(MainForm->IdleTimer->Enabled());
}

INSTANTIATE_TEST_SUITE_P(Cases, NumberChangeFirmware,
                         ::testing::Values(TFirmwareCase{0x166, false}, TFirmwareCase{0x167, true}));

// Answers the input query and notes whether the poll ran meanwhile.
class TPollWatchingPrompts final : public kv::IPrompts {
public:
    // Installs itself as the program's prompts for as long as it lives, and uninstalls itself on
    // destruction; each test block below scopes one instance this way.
    explicit TPollWatchingPrompts(std::string Answer) : answer_(std::move(Answer)) { kv::SetPrompts(this); }
    ~TPollWatchingPrompts() override { kv::SetPrompts(nullptr); }
    int MessageBox(QWidget*, const std::string&, const std::string&, kv::TPromptIcon, int Buttons) override {
        // Every message box is answered with its escape button.
        return kv::EscapeButton(Buttons);
    }
    std::optional<std::string> OpenFileName(QWidget*, const kv::TFileQuestion&) override { return std::nullopt; }
    std::optional<std::string> SaveFileName(QWidget*, const kv::TFileQuestion&) override { return std::nullopt; }
    std::optional<std::string> InputQuery(QWidget*, const std::string&, const std::string&,
                                          const std::string&) override {
        // Records whether the poll timer is running at the moment the query is shown. The value
        // stays empty if the query is never asked.
        PollingWhileAsked = MainForm->IdleTimer->Enabled();
        return answer_;
    }
    std::optional<bool> PollingWhileAsked;

private:
    std::string answer_;
};

TEST_F(NumberChangeTest, ThePollIsHeldOffDuringTheChangeAndGivenBackAsItWas) {
    ShowConsole();
    {
        TPollWatchingPrompts prompts("20");
        MainForm->SpeedButton1->click();
        // The poll is off while the user is asked, and is running again afterwards because it was
        // running before.
        EXPECT_EQ(prompts.PollingWhileAsked, std::optional<bool>(false));
        EXPECT_TRUE(MainForm->IdleTimer->Enabled());
        EXPECT_NE(ControlList->FindByNumber(20), nullptr);
    }
    // A search holds the poll off: the change does not start it.
    MainForm->IdleTimer->SetEnabled(false);
    {
        TPollWatchingPrompts prompts("21");
        MainForm->SpeedButton1->click();
        EXPECT_EQ(prompts.PollingWhileAsked, std::optional<bool>(false));
        EXPECT_FALSE(MainForm->IdleTimer->Enabled());
    }
}

TEST_F(NumberChangeTest, WithNoConsoleShownNothingIsAsked) {
    // TestIndex -1 selects no device, so the button must return before asking anything and leave
    // the poll running.
    MainForm->TestIndex = -1;
    MainForm->IdleTimer->SetEnabled(true);
    kv::TScriptedPrompts prompts;
    MainForm->SpeedButton1->click();
    EXPECT_TRUE(prompts.Asked.empty());
    EXPECT_TRUE(MainForm->IdleTimer->Enabled());
}

// The program's own input dialog, played by a modal runner.
TEST_F(NumberChangeTest, TheQtInputQueryGivesTheTypedTextOrNothing) {
    kv::TQtPrompts qt;
    QString caption, prompt, initial;
    // The runner replaces running the dialog. It answers any dialog that is not a QInputDialog
    // with Rejected, records the query's texts, and accepts with 42 unless the initial text is
    // "cancel".
    kv::SetModalRunner([&](QDialog& Dialog) {
        auto* input = qobject_cast<QInputDialog*>(&Dialog);
        if (!input) return int(QDialog::Rejected);
        caption = input->windowTitle();
        prompt = input->labelText();
        initial = input->textValue();
        if (initial == "cancel") return int(QDialog::Rejected);
        input->setTextValue("42");
        return int(QDialog::Accepted);
    });
    EXPECT_EQ(qt.InputQuery(MainForm, "Изменение номера", "Введите новый номер пульта:", "7"),
              std::optional<std::string>("42"));
    EXPECT_EQ(caption.toStdString(), "Изменение номера");
    EXPECT_EQ(prompt.toStdString(), "Введите новый номер пульта:");
    EXPECT_EQ(initial.toStdString(), "7");
    // A rejected dialog must give no value rather than the text that was in the box.
    EXPECT_EQ(qt.InputQuery(MainForm, "c", "p", "cancel"), std::nullopt);
    // The runner is cleared, so later code runs dialogs the normal way.
    kv::SetModalRunner(nullptr);
}

// ------------------------------------------------------------ modes and forcing

TEST_F(ConsolePanelsTest, ModesAndForcingGoToEveryConsoleInListOrder) {
    auto& ordinary = AddConsole(3, TSimConsoleKind::Ordinary);
    // LinkTag marks the ordinary console as linked; detection must carry the tag onto its list
    // entry, as checked below.
    ordinary.LinkTag = 0x5A;  // a linked console gets every mode packet three times
    auto& hv = AddConsole(5, TSimConsoleKind::HighVoltage);
    auto& motor = AddConsole(8, TSimConsoleKind::Motor);
    // The radio module at 241 is detected too, and it must get no mode packets at all.
    others.push_back(std::make_unique<kv::TSimRadioModule>(line, driver.Segment(0), 241, 0x120));
    Detect(3);
    Detect(5);
    Detect(8);
    Detect(241);
    ASSERT_EQ(ControlList->Count(), 4);
    ASSERT_EQ(ControlList->GetItem(0)->LinkTag, 0x5A);
    // Frames from detection are cleared, so SentTo sees only the mode and forcing commands.
    line.ClearFrames();

    MainForm->SpeedButton2->click();  // test mode, forcing as last set (never: off)
    MainForm->SpeedButton3->click();  // launch mode
    // The action states are updated before the global forcing actions are triggered.
    MainForm->ActionListUpdate();
    MainForm->PowerUpGlobal->trigger();    // forcing on, the mode last reported (test)
    MainForm->PowerDownGlobal->trigger();  // forcing off

    // Simulated state is read under the line's mutex. The lock is released before SentTo and
    // Received, and Received takes the same mutex.
    std::unique_lock lock(line.Mutex());
    EXPECT_EQ(ordinary.ModesSet, (std::vector<uint8_t>{1, 1, 1, 3, 3, 3, 0, 0, 0, 1, 1, 1}));
    EXPECT_EQ(hv.ModesSet, (std::vector<uint8_t>{1, 3, 0, 1}));
    EXPECT_EQ(motor.ModesSet, (std::vector<uint8_t>{1, 3, 0, 1}));
    lock.unlock();
    // Each of the four commands goes to the consoles in list order, with the linked console at 3
    // three times, and 5 and 8 once each: five packets per command.
    EXPECT_EQ(SentTo(0x88), (std::vector<int>{3, 3, 3, 5, 8, 3, 3, 3, 5, 8, 3, 3, 3, 5, 8, 3, 3, 3, 5, 8}));
    EXPECT_TRUE(Received(*others[0], 0x88).empty());
    // Forcing follows the commands; the mode waits for the next status read.
    for (int i = 0; i < 3; ++i) {
        auto* console = dynamic_cast<TCommonControl*>(ControlList->GetItem(i));
        ASSERT_NE(console, nullptr);
        EXPECT_EQ(console->ForcingOff, 1);
        EXPECT_EQ(console->TestMode, 1);
    }
}

}  // namespace
}  // namespace station_test

// The device classes through the simulated line: what each class reads for its
// version and status at each firmware generation, link statistics, channel
// measurement scales, mode bytes, fires, the high-voltage and motor extras and
// the classification of a measured channel.
#include <gtest/gtest.h>

#include "tests/core/ControlsFixture.h"

#include "sim/ScriptedEndpoint.h"

using kv::TSimConsole;
using kv::TSimConsoleKind;

namespace {

// Adds nothing to ControlsFixture; every test below uses its simulated line, segments, port,
// converters, driver and clock.
class DevicesTest : public ControlsFixture {};

// One firmware version with the test mode and temperature that ReadStatus should leave behind. The
// cases in the instantiation straddle each threshold.
struct StatusCase {
    int Version;
    uint8_t ExpectTestMode;  // after a status read of a console reporting test mode
    // The simulated console always reports -7 degrees. Only firmware that sends the 0x8D request
    // shows that value; older firmware leaves the temperature at 0.
    double ExpectTemperature;
};

class ConsoleStatusTest : public ControlsFixture, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(ConsoleStatusTest, ModeAndTemperatureFollowTheFirmware) {
    const StatusCase& c = GetParam();
    // The arguments are the line, segment, address 5, console kind, firmware version and a channel
    // count of 16.
    TSimConsole sim(line, segment0, 5, TSimConsoleKind::Ordinary, c.Version, 16);
    sim.TestMode = 1;
    // The output word is read as millivolts, so 3125 becomes the 3.125 V checked below.
    sim.OutputWord = 3125;
    sim.Temperature = -7;
    TAutoControl console(5, *port);
    console.Port = converter0;
    console.Refresh();
    // The thresholds under test compare against Version. A failed Refresh would leave it at 0 and
    // make every case look like the oldest firmware.
    ASSERT_EQ(console.Version, c.Version);
    console.ReadStatus();
    EXPECT_EQ(console.LastError, 0);
    EXPECT_EQ(console.TestMode, c.ExpectTestMode);
    EXPECT_DOUBLE_EQ(console.OutputVoltage, 3.125);
    // SupplyVoltage is never set in this test, so the 12.0 comes from the simulated console as
    // constructed.
    EXPECT_DOUBLE_EQ(console.SupplyVoltage, 12.0);
    EXPECT_DOUBLE_EQ(console.Temperature, c.ExpectTemperature);
    // The temperature request 0x8D goes out only from 0x36B on. For example, 0x36A sends none and
    // 0x36B sends exactly one.
    EXPECT_EQ(RequestsWithCode(sim, 0x8D).size(), c.Version >= 0x36B ? 1u : 0u);
}

// 0x150 and 0x151 straddle the start of test-mode reporting; 0x36A and 0x36B straddle the start of
// temperature reporting.
INSTANTIATE_TEST_SUITE_P(Thresholds, ConsoleStatusTest,
                         ::testing::Values(StatusCase{0x150, 2, 0}, StatusCase{0x151, 1, 0}, StatusCase{0x36A, 1, 0},
                                           StatusCase{0x36B, 1, -7}));

TEST_F(DevicesTest, RefreshReadsVersionModelAndChannelCount) {
    TSimConsole sim(line, segment1, 9, TSimConsoleKind::Ordinary, 0x268, 64);
    sim.Model = 'B';
    TAutoControl console(9, *port);
    console.Port = converter1;
    console.Refresh();
    EXPECT_EQ(console.Version, 0x268);
    EXPECT_EQ(console.Model, 'B');
    EXPECT_EQ(console.ChannelCount, 64);
    EXPECT_EQ(console.LastError, 0);
    // Version, clock, channel count: three exchanges, two counted, both answered.
    EXPECT_EQ(console.LinkRequests, 3);
    // A fresh console starts at 1 request and 1 reply. Two answered counted exchanges on top of
    // that give 3 and 3.
    EXPECT_EQ(console.LinkReplies, 3);

    // The console goes quiet: version 0, the last channel count and model stay.
    sim.Faults.Silent = true;
    // With no answer, Refresh sets Version to 0 and LastError to -3. It keeps the channel count
    // and model from the last good read.
    console.Refresh();
    EXPECT_EQ(console.Version, 0);
    EXPECT_EQ(console.LastError, -3);
    EXPECT_EQ(console.ChannelCount, 64);
    EXPECT_EQ(console.Model, 'B');
}

// Firmware 0x151 reports test mode. A failed status read puts TestMode back to 2, the value a new
// object also starts with, and zeroes both voltages.
TEST_F(DevicesTest, FailedStatusReadFromModeFirmwareForgetsModeAndVoltages) {
    TSimConsole sim(line, segment0, 5, TSimConsoleKind::Ordinary, 0x151, 16);
    TAutoControl console(5, *port);
    console.Port = converter0;
    console.Refresh();
    console.ReadStatus();
    ASSERT_EQ(console.TestMode, 1);
    sim.Faults.Silent = true;
    console.ReadStatus();
    EXPECT_EQ(console.LastError, -3);
    EXPECT_EQ(console.TestMode, 2);
    EXPECT_EQ(console.OutputVoltage, 0);
    EXPECT_EQ(console.SupplyVoltage, 0);
}

TEST_F(DevicesTest, FailedTemperatureReadSetsZeroWithoutTouchingLastError) {
    // The endpoint answers the first request with the scripted bytes and stays silent on the
    // second, so only the temperature read fails.
    kv::TScriptedEndpoint sim(line, segment0, "console 5");
    sim.Answer(kv::TScriptedAnswer::Reply({0x7A, 0x80, 0x10, 0x2E, 0xE0, 5}));
    sim.Answer(kv::TScriptedAnswer::Silence());
    TAutoControl console(5, *port);
    console.Port = converter0;
    // Version is set directly so that ReadStatus sends the temperature request without a Refresh
    // first.
    console.Version = 0x36B;
    // Preset to a nonzero value so the test can show that a failed temperature read writes 0.
    console.Temperature = 30;
    console.ReadStatus();
    // The failed temperature read leaves LastError alone. The 0 comes from the answered status
    // request.
    EXPECT_EQ(console.LastError, 0);
    EXPECT_EQ(console.Temperature, 0);
    EXPECT_EQ(console.TestMode, 1);
    // Exactly two requests go out: the status request, then the temperature request 0x8D.
    ASSERT_EQ(sim.Requests().size(), 2u);
    EXPECT_EQ(sim.Requests()[1][0], 0x8D);
}

// Link statistics: the sequences of answered (1) and unanswered (0) counted
// exchanges, from creation, with the counts and quality they end at.
struct LinkCase {
    // Each '1' is an answered exchange and each '0' an unanswered one. Either is fed in through
    // LastError before UpdateLinkStats.
    const char* Sequence;
    int Requests, Replies, Quality;
};

class LinkStatsTest : public ControlsFixture, public ::testing::WithParamInterface<LinkCase> {};

TEST_P(LinkStatsTest, WindowOfTenOnTopOfTheCarriedValue) {
    const LinkCase& c = GetParam();
    TAutoControl console(1, *port);
    EXPECT_EQ(console.LinkQuality(), 100);
    for (const char* s = c.Sequence; *s; ++s) {
        // UpdateLinkStats decides from LastError alone. 0 counts as a reply and -3 does not.
        console.LastError = *s == '1' ? 0 : -3;
        console.UpdateLinkStats();
    }
    EXPECT_EQ(console.LinkRequests, c.Requests);
    EXPECT_EQ(console.LinkReplies, c.Replies);
    EXPECT_EQ(console.LinkQuality(), c.Quality);
}

// Quality is replies * 100 / requests, truncated: 1/11 gives 9, 2/11 gives 18, 1/3 gives 33 and
// 2/5 gives 40. Once a console reaches 11 requests, the next exchange restarts the counts at 2
// requests. Ten failures plus one more give 2 and 0. Ten exchanges with only the first answered,
// plus one failure, give 2 and 1. Twenty-one failures restart twice and also end at 2 and 0.
INSTANTIATE_TEST_SUITE_P(Sequences, LinkStatsTest,
                         ::testing::Values(LinkCase{"", 1, 1, 100}, LinkCase{"0000000000", 11, 1, 9},
                                           LinkCase{"00000000000", 2, 0, 0}, LinkCase{"000000000000000000000", 2, 0, 0},
                                           LinkCase{"0000000000"
                                                    "01",
                                                    3, 1, 33},
                                           LinkCase{"1000000000", 11, 2, 18},
                                           LinkCase{"1000000000"
                                                    "1",
                                                    2, 2, 100},
                                           LinkCase{"1000000000"
                                                    "0",
                                                    2, 1, 50},
                                           LinkCase{"0001", 5, 2, 40}),
                         [](const auto& Info) {
                             // Every sequence is distinct, so "Answers" plus its digits gives each
                             // case its own name. gtest needs names made only of letters, digits
                             // and underscores. The empty case gets a word instead.
                             const std::string sequence = Info.param.Sequence;
                             return sequence.empty() ? std::string("NoExchange") : "Answers" + sequence;
                         });

TEST_F(DevicesTest, LinkStatisticsCountWhatTheLineDid) {
    TSimConsole sim(line, segment0, 3, TSimConsoleKind::Ordinary, 0x36B, 8);
    sim.Faults.Silent = true;
    TAutoControl console(3, *port);
    console.Port = converter0;
    // Ten failed pings on top of the carried 1 of 1 give 11 requests and 1 reply. That is a
    // quality of 9.
    for (int i = 0; i < 10; ++i) EXPECT_EQ(console.Ping(), -3);
    EXPECT_EQ(console.LinkQuality(), 9);
    // Measurements and fires do not count.
    double value = 0;
    console.MeasureChannel(0, value);
    console.FireChannel(0);
    EXPECT_EQ(console.LinkRequests, 11);
    sim.Faults.Silent = false;
    console.ReadStatus();  // voltages and temperature: counted once
    // The status read is the twelfth counted exchange, so the counts restart. It is answered,
    // which gives 2 requests, 1 reply and a quality of 50.
    EXPECT_EQ(console.LinkRequests, 2);
    EXPECT_EQ(console.LinkReplies, 1);
    EXPECT_EQ(console.LinkQuality(), 50);
}

// The simulated consoles answer a resistance set in ohms so that the station
// reads the same ohms back: ordinary consoles R = value * 100, high-voltage
// consoles R = value / 10.
TEST_F(DevicesTest, ASimulatedResistanceReadsBackInOhms) {
    // Both simulated consoles share segment0, at addresses 5 and 6. Each control object reaches
    // its own address through converter0.
    TSimConsole ordinary(line, segment0, 5, TSimConsoleKind::Ordinary, 0x268, 8);
    TSimConsole hv(line, segment0, 6, TSimConsoleKind::HighVoltage, 0x268, 4);
    TAutoControl console(5, *port);
    THVControl hvConsole(6, *port);
    console.Port = hvConsole.Port = converter0;
    for (const double ohms : {2.5, 12.3, 199.9}) {  // the ordinary console resolves tenths
        SCOPED_TRACE(ohms);
        ordinary.SetChannelOhms(1, ohms);
        hv.SetChannelOhms(1, ohms);
        double value = 0;
        ASSERT_EQ(console.MeasureChannel(1, value), 0);
        // The ordinary console's value is hundredths of ohms. For example, 12.3 ohms reads back as
        // 0.123.
        EXPECT_NEAR(value * 100, ohms, 1e-9);
        ASSERT_EQ(hvConsole.MeasureChannel(1, value), 0);
        EXPECT_NEAR(value / 10, ohms, 1e-9);
    }
}

// The same channel word, 1234, is scaled differently by each console type. The ordinary console
// divides by 1000 and gives 1.234. The high-voltage console divides by 10 and gives 123.4.
TEST_F(DevicesTest, MeasurementScalesAndItsLongerWindow) {
    TSimConsole ordinary(line, segment0, 5, TSimConsoleKind::Ordinary, 0x268, 8);
    TSimConsole hv(line, segment0, 6, TSimConsoleKind::HighVoltage, 0x268, 4);
    ordinary.ChannelWord[2] = 1234;
    hv.ChannelWord[2] = 1234;
    TAutoControl console(5, *port);
    THVControl hvConsole(6, *port);
    console.Port = hvConsole.Port = converter0;

    double value = 0;
    EXPECT_EQ(console.MeasureChannel(2, value), 0);
    EXPECT_DOUBLE_EQ(value, 1.234);
    EXPECT_EQ(hvConsole.MeasureChannel(2, value), 0);
    EXPECT_DOUBLE_EQ(value, 123.4);
    // The last measurement request sent to the high-voltage console must carry exactly these
    // bytes.
    EXPECT_EQ(RequestsWithCode(hv, 0x83).back(), (TPacketBytes{0x83, 3, 0, 0, 0, 6}));

    // A reply 150 ms late is taken within the 200 ms window, and the port's
    // window is back at 70 ms afterwards, also when nothing answers.
    ordinary.Faults.LateNext = 1;
    // One reply is delayed by 150000 us, which is 150 ms. That is past the port's usual 70 ms but
    // inside the 200 ms used while measuring.
    ordinary.Faults.LateUs = 150000;
    EXPECT_EQ(console.MeasureChannel(2, value), 0);
    // MeasureChannel must put the port's timeout back after widening it, on success as well as on
    // failure.
    EXPECT_EQ(port->Timeout, 70);
    ordinary.Faults.Silent = true;
    // Value is preset to 7 so that the high-voltage call below can show a failed measurement
    // leaves the output untouched.
    value = 7;
    EXPECT_EQ(console.MeasureChannel(2, value), -3);
    EXPECT_EQ(console.LastError, -3);
    EXPECT_EQ(port->Timeout, 70);
    // The high-voltage simulation has only 4 channels, so channel 7 gets no answer.
    EXPECT_EQ(hvConsole.MeasureChannel(7, value), -3);  // no such channel: no answer, no scaling
    EXPECT_EQ(value, 7);
}

// Each setter sends both mode settings, taking the other one from the object's current field.
TEST_F(DevicesTest, ModeSettersSendBothSettingsAsTheObjectHoldsThem) {
    TSimConsole sim(line, segment0, 5, TSimConsoleKind::Ordinary, 0x268, 8);
    TAutoControl console(5, *port);
    console.Port = converter0;

    console.ForcingOff = 1;
    EXPECT_EQ(console.SetTestMode(0), 0);
    // SetTestMode does not store the mode it sent. TestMode stays 2 until a status report gives it
    // a value.
    EXPECT_EQ(console.TestMode, 2);  // follows the next status report only
    console.TestMode = 1;
    EXPECT_EQ(console.SetForcingOff(0), 0);
    EXPECT_EQ(console.ForcingOff, 0);
    // Never reported and never set: test mode, forcing off.
    TAutoControl fresh(5, *port);
    fresh.Port = converter0;
    // A fresh object knows neither setting. Its command is the third byte in the list of modes the
    // console received, one byte per command.
    EXPECT_EQ(fresh.SetTestMode(2), 0);
    EXPECT_EQ(sim.ModesSet, (std::vector<uint8_t>{3, 0, 1}));

    // A failed mode command keeps the forcing and is counted as a failure.
    kv::TSimConverterFaults noEcho;
    noEcho.NoEcho = true;
    // The converter stops echoing, which makes the mode command fail with -2.
    driver.SetFaults(converter0, noEcho);
    EXPECT_EQ(console.SetForcingOff(1), -2);
    EXPECT_EQ(console.ForcingOff, 0);
    EXPECT_EQ(console.LastError, -2);
}

// With LinkTag at its default of -1, one fire reaches the console.
TEST_F(DevicesTest, FiresGoOutThreeTimesWithALinkTagAndNeverCount) {
    TSimConsole sim(line, segment0, 5, TSimConsoleKind::Ordinary, 0x268, 8);
    TAutoControl console(5, *port);
    console.Port = converter0;
    EXPECT_EQ(console.FireChannel(0), 0);
    EXPECT_EQ(sim.Fires.size(), 1u);
    // With a link tag set, the fire goes out three times. The recorded fires grow from 1 to 4.
    console.LinkTag = 42;
    console.LastError = -3;
    EXPECT_EQ(console.FireChannel(7), 0);
    ASSERT_EQ(sim.Fires.size(), 4u);
    EXPECT_EQ(sim.Fires[3].Channel, 7);
    // Fires neither reset LastError nor add to the link counts. The 1 request is the count a new
    // object starts with.
    EXPECT_EQ(console.LastError, -3);
    EXPECT_EQ(console.LinkRequests, 1);
}

TEST_F(DevicesTest, HighVoltageConsoleReadsEnergyScalesOutputAndKeepsChargeVoltages) {
    TSimConsole sim(line, segment1, 7, TSimConsoleKind::HighVoltage, 0x36B, 4);
    sim.Energy = 120;
    // The high-voltage output word is divided by 10: 4000 becomes the 400.0 V checked below.
    sim.OutputWord = 4000;
    THVControl console(7, *port);
    console.Port = converter1;
    console.Refresh();
    EXPECT_EQ(console.Energy, 120);
    console.ReadStatus();
    EXPECT_DOUBLE_EQ(console.OutputVoltage, 400.0);

    console.SetEnergy(200);
    EXPECT_EQ(sim.Energy, 200);
    EXPECT_EQ(console.Energy, 200);
    sim.Faults.Silent = true;
    console.SetEnergy(50);
    // A failed SetEnergy keeps the stored energy. A failed ReadEnergy returns 0, and a failed
    // Refresh sets Energy to 0.
    EXPECT_EQ(console.Energy, 200);
    EXPECT_EQ(console.ReadEnergy(), 0);
    console.Refresh();
    EXPECT_EQ(console.Energy, 0);
    sim.Faults.Silent = false;
    console.SetEnergy(300);  // does not fit the register: nothing is written
    EXPECT_EQ(sim.Energy, 200);

    // FireWithCharge passes both the channel and the charge voltage, here 300, to the console.
    EXPECT_EQ(console.FireWithCharge(2, 300), 0);
    ASSERT_EQ(sim.Fires.size(), 1u);
    EXPECT_EQ(sim.Fires[0].Channel, 2);
    EXPECT_EQ(sim.Fires[0].Voltage, 300);

    console.ChargeVoltage[1] = 450;
    console.ChannelUsed[1] = 1;
    console.ChannelFired[1] = 1;
    console.ChannelState[1] = ChannelConnected;
    console.ChannelResistance[1] = 3.5;
    // ClearChannels resets the charge voltage, the fired flag, the state and the resistance. It
    // keeps the used flag.
    console.ClearChannels();
    EXPECT_EQ(console.ChargeVoltage[1], 0);
    EXPECT_EQ(console.ChannelFired[1], 0);
    EXPECT_EQ(console.ChannelState[1], ChannelUnknown);
    EXPECT_EQ(console.ChannelResistance[1], 0);
    EXPECT_EQ(console.ChannelUsed[1], 1);
}

TEST_F(DevicesTest, MotorConsoleTakesDurationFirstAndReportsOneVoltage) {
    TSimConsole sim(line, segment0, 8, TSimConsoleKind::Motor, 0x165, 4);
    sim.OutputWord = 9000;
    // SupplyMv is set to 12500, yet both voltages read 9.0. The motor console reports one voltage
    // and both fields take it.
    sim.SupplyMv = 12500;
    TMotorControl console(8, *port);
    console.Port = converter0;
    console.ReadStatus();
    EXPECT_DOUBLE_EQ(console.OutputVoltage, 9.0);
    EXPECT_DOUBLE_EQ(console.SupplyVoltage, 9.0);

    // The first argument is the duration and the second the speed: 30 and 200 arrive as Duration
    // 30 and Speed 200.
    EXPECT_EQ(console.RotateLeft(30, 200), 0);
    EXPECT_EQ(console.RotateRight(5, 10), 0);
    EXPECT_EQ(console.MoveLeft(1), 0);
    EXPECT_EQ(console.MoveRight(2), 0);
    EXPECT_EQ(console.MoveCenter(3), 0);
    ASSERT_EQ(sim.Moves.size(), 5u);
    EXPECT_EQ(sim.Moves[0].SubCommand, 0x81);
    EXPECT_EQ(sim.Moves[0].Speed, 200);
    EXPECT_EQ(sim.Moves[0].Duration, 30);
    EXPECT_EQ(sim.Moves[1].SubCommand, 0x91);
    EXPECT_EQ(sim.Moves[1].Speed, 10);
    EXPECT_EQ(sim.Moves[2].SubCommand, 0x94);
    EXPECT_EQ(sim.Moves[3].SubCommand, 0x92);
    EXPECT_EQ(sim.Moves[4].SubCommand, 0x98);
    // Moves are not counted. The 2 is the carried 1 plus the status read.
    EXPECT_EQ(console.LinkRequests, 2);  // the status read only
    sim.Faults.Silent = true;
    EXPECT_EQ(console.MoveCenter(3), -3);
    // A failed move returns -3 but leaves LastError at the 0 from the status read.
    EXPECT_EQ(console.LastError, 0);
}

// The state array is full beyond channel 8. Only the first ChannelCount entries are counted: 8
// minus the 2 set otherwise gives 6.
TEST_F(DevicesTest, ChannelCountsLookOnlyAtTheConsolesChannels) {
    TAutoControl console(1, *port);
    console.ChannelState.fill(ChannelConnected);
    console.ChannelCount = 8;
    console.ChannelState[3] = ChannelNotConnected;
    console.ChannelState[5] = ChannelError;
    EXPECT_EQ(console.ConnectedChannelCount(), 6);
    EXPECT_EQ(console.ChannelCountInState(ChannelNotConnected), 1);
    EXPECT_EQ(console.ChannelCountInState(ChannelError), 1);
    EXPECT_EQ(console.ChannelCountInState(ChannelUnknown), 0);
    console.ChannelUsed.fill(1);
    console.ClearUsedChannels();
    // ClearUsedChannels clears the whole array, including entries past ChannelCount.
    EXPECT_EQ(std::count(console.ChannelUsed.begin(), console.ChannelUsed.end(), 1), 0);
}

TEST_F(DevicesTest, ConsoleReportingMoreThan512ChannelsKeepsItsCountWithinBounds) {
    TSimConsole sim(line, segment0, 4, TSimConsoleKind::Ordinary, 0x36B, 600);
    TAutoControl console(4, *port);
    console.Port = converter0;
    // Ping reads the channel count, and the console reports 600.
    ASSERT_EQ(console.Ping(), 0);
    EXPECT_EQ(console.ChannelCount, 600);
    // ChannelCount keeps the reported 600, while ChannelLimit caps loops at MaxConsoleChannels.
    EXPECT_EQ(console.ChannelLimit(), MaxConsoleChannels);
    console.ChannelState.fill(ChannelConnected);
    // Every entry is connected, yet the count stops at 512, the array's size.
    EXPECT_EQ(console.ConnectedChannelCount(), 512);
    EXPECT_EQ(console.ChannelCountInState(ChannelConnected), 512);
}

TEST_F(DevicesTest, RadioModuleStatusReadsTheVersionAgain) {
    kv::TSimRadioModule sim(line, segment1, 241, 0x110);
    TRadioModule radio(241, *port);
    radio.Port = converter1;
    // For the radio module, a status read re-reads the version. A failed read leaves the version
    // at 0.
    radio.ReadStatus();
    EXPECT_EQ(radio.Version, 0x110);
    EXPECT_EQ(radio.LastError, 0);
    sim.Faults.Silent = true;
    radio.ReadStatus();
    EXPECT_EQ(radio.Version, 0);
    EXPECT_EQ(radio.LastError, -3);
    // The base ping: one attempt at the channel-count query, then 200 ms.
    line.ClearFrames();
    const uint32_t start = clock.TickCount();
    EXPECT_EQ(radio.Ping(), -3);
    // The 70 ms port timeout plus the 200 ms pause gives at least 270 ticks.
    EXPECT_GE(clock.TickCount() - start, 270u);
    const auto frames = line.Frames();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].Bytes[0], 0x8F);
}

TEST_F(DevicesTest, StationStatusSendsNothingAndItsVersionComesFromTheQuery) {
    kv::TSimStation sim(line, segment0, 77, 3);
    TSoftControl station(77, *port);
    station.Port = converter0;
    // Number is 255 whatever station id is passed. The id 77 is seen only through StationId after
    // a Refresh.
    EXPECT_EQ(station.Number, 255);
    EXPECT_EQ(station.Kind, KindSoft);
    station.LastError = -3;
    line.ClearFrames();
    // ReadStatus sends no frame and sets LastError to 0, even over the preset -3.
    station.ReadStatus();
    EXPECT_EQ(station.LastError, 0);
    EXPECT_TRUE(line.Frames().empty());
    station.Refresh();
    EXPECT_EQ(station.Version, 3);
    EXPECT_EQ(station.StationId, 77);
    sim.Faults.Silent = true;
    station.Refresh();
    EXPECT_EQ(station.Version, 0);
    EXPECT_EQ(station.LastError, -3);
}

TEST_F(DevicesTest, ConstructorsSetKindAndDefaults) {
    TAutoControl a(3, *port);
    THVControl hv(4, *port);
    TMotorControl motor(5, *port);
    TRadioModule radio(250, *port);
    TRemoteControl remote(0, *port);
    EXPECT_EQ(a.Kind, KindAuto);
    EXPECT_EQ(hv.Kind, KindHV);
    EXPECT_EQ(motor.Kind, KindMotor);
    EXPECT_EQ(radio.Kind, KindRadio);
    EXPECT_EQ(remote.Kind, KindRemote);
    // A new object has no link tag and no port. Both the forcing and test mode start at 2, meaning
    // neither is known.
    EXPECT_EQ(a.LinkTag, -1);
    EXPECT_EQ(a.Port, -1);
    EXPECT_EQ(a.ForcingOff, 2);
    EXPECT_EQ(a.TestMode, 2);
    EXPECT_FALSE(remote.OnProgress);
}

// --- classification of a measured channel ----------------------------------

struct TClassCase {
    // The kind decides which console type each case builds.
    uint8_t Kind;
    int Version;
    double Value;
    uint8_t State;
    double Resistance;  // -1: not stored
};

// For 0x268 firmware and later, the case comments give the bounds as ConnectResistLo 1,
// ConnectResist 20 and ConnectResistHi 200 ohms. Below 1 is an error and from 1 up to under 20 is
// connected. From 20 up to under 200 is an error, and 200 or more is not connected. Older firmware
// compares a level against 4.0 and stores no resistance.
TEST_F(DevicesTest, ClassificationByKindFirmwareAndResistanceBounds) {
    const TClassCase cases[] = {
        // ordinary console from 0x268: ohms = value * 100
        {KindAuto, 0x268, 0.005, ChannelError, 0.5},
        {KindAuto, 0x268, 0.1, ChannelConnected, 10},
        {KindAuto, 0x268, 0.5, ChannelError, 50},
        {KindAuto, 0x268, 3.0, ChannelNotConnected, 300},
        {KindAuto, 0x268, 0.01, ChannelConnected, 1},      // equal to ConnectResistLo
        {KindAuto, 0x268, 0.2, ChannelError, 20},          // equal to ConnectResist
        {KindAuto, 0x268, 2.0, ChannelNotConnected, 200},  // equal to ConnectResistHi
        // older firmware: a level
        {KindAuto, 0x267, 4.0, ChannelConnected, -1},
        {KindAuto, 0x267, 3.999, ChannelNotConnected, -1},
        {KindAuto, 0, 5.0, ChannelConnected, -1},
        // high-voltage console: connected, value / 10
        {KindHV, 0x268, 123.4, ChannelConnected, 12.34},
        // motor console: unchanged
        {KindMotor, 0x268, 0.1, ChannelUnknown, 0},
    };
    // Each case builds a new console, so no earlier state or resistance carries over into the next
    // case.
    for (const TClassCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "kind " << int(c.Kind) << ", version " << c.Version << ", value "
                                        << c.Value);
        // Every console type is held through TCommonControl, and ClassifyChannel takes the base
        // type.
        std::unique_ptr<TCommonControl> console;
        if (c.Kind == KindHV)
            console = std::make_unique<THVControl>(7, *port);
        else if (c.Kind == KindMotor)
            console = std::make_unique<TMotorControl>(7, *port);
        else
            console = std::make_unique<TAutoControl>(7, *port);
        console->Version = c.Version;
        ClassifyChannel(*console, 3, c.Value);
        EXPECT_EQ(console->ChannelState[3], c.State);
        // A case marked -1 stores nothing, so the new console's 0 must remain.
        EXPECT_NEAR(console->ChannelResistance[3], c.Resistance < 0 ? 0 : c.Resistance, 1e-9);
    }
}

TEST_F(DevicesTest, ClassificationLeavesAChannelOutsideTheArraysAlone) {
    TAutoControl console(7, *port);
    console.Version = 0x268;
    // Index 512 is one past the last entry, and -1 is before the first. Neither may change any
    // state.
    ClassifyChannel(console, 512, 0.1);
    ClassifyChannel(console, -1, 0.1);
    for (uint8_t state : console.ChannelState) EXPECT_EQ(state, ChannelUnknown);
}

}  // namespace

// The show player on the simulated line, in virtual time: the clock, direct
// and autonomous control, the launch modes, start and stop, the packets it
// answers. Every check is on what the devices received or the log.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <stdexcept>

#include "core/CoreMessages.h"
#include "core/kv_encodings.h"
#include "sim/ScriptedEndpoint.h"
#include "tests/core/PlayerRig.h"

namespace {

using kv::TSimConsoleKind;

constexpr uint8_t Fire = 0x84;
constexpr uint8_t TimeCode = 0x90;

std::string FireLine(int Console, int Channel1) {
    return "Запуск, пульт: " + std::to_string(Console) + ", канал: " + std::to_string(Channel1);
}

class PlayerTest : public ::testing::Test {
protected:
    TPlayerRig rig;
    TExtPlayer& player = *rig.Player;

    // The line's time Ms after the show's clock was based.
    uint64_t ShowUs(uint32_t Ms) const { return rig.LineUsAt(player.StartTick + Ms); }
};

// --- the clock -------------------------------------------------------------

struct TPositionCase {
    int32_t Tempo;
    uint32_t Elapsed;
    int32_t Offset;
    int32_t Expected;
};

TEST_F(PlayerTest, PositionFollowsElapsedTicksTempoAndOffset) {
    const TPositionCase cases[] = {
        {1010, 10000, 0, 10100}, {500, 1, 0, 0},        {500, 3, 0, 2},  {1000, 250, 100, 350},
        {1000, 100, -200, -100}, {2000, 1234, 0, 2468}, {1000, 0, 0, 0},
    };
    player.LaunchMode = LaunchManual;  // nothing dispatched, nothing ends the show
    for (const TPositionCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "tempo " << c.Tempo << ", elapsed " << c.Elapsed);
        player.SetTempo(c.Tempo);
        player.Offset = c.Offset;
        player.Play(0);
        player.StartTick = rig.Clock.TickCount();  // based after the start's own sends
        rig.Clock.Advance(c.Elapsed);              // the timer does not fire: one tick by hand
        player.TimerTick();
        EXPECT_EQ(player.Position, c.Expected);
        player.Stop(TSoundOnStop::KeepPlaying);
    }
}

TEST_F(PlayerTest, TickCountWrapDoesNotShiftTheShow) {
    TPlayerRig wrapped(0xFFFFFF00u);  // wraps 256 ms after the start
    wrapped.AddConsole(3);
    wrapped.Cue(100, 3, 0);
    wrapped.Cue(600, 3, 1);
    wrapped.Player->Play(0);
    const uint32_t start = wrapped.Player->StartTick;
    ASSERT_TRUE(wrapped.RunShow(3000));
    const auto fires = wrapped.Sent(Fire);
    ASSERT_EQ(fires.size(), 2u);
    EXPECT_GE(fires[0].StartUs, wrapped.LineUsAt(start + 100));
    EXPECT_LT(fires[0].StartUs, wrapped.LineUsAt(start + 100 + 25 + 10));
    EXPECT_GE(fires[1].StartUs, wrapped.LineUsAt(start + 600));
    EXPECT_LT(fires[1].StartUs, wrapped.LineUsAt(start + 600 + 25 + 10));
}

TEST_F(PlayerTest, TempoChangeGoesOnFromThePositionReached) {
    player.LaunchMode = LaunchManual;
    player.Offset = 100;
    player.Play(0);
    player.StartTick = rig.Clock.TickCount();
    rig.Clock.Advance(1000);
    player.TimerTick();
    EXPECT_EQ(player.Position, 1100);
    rig.Clock.Advance(10);  // between two ticks the show reaches 1110 ms
    player.SetTempo(2000);  // and goes on from there at double speed
    rig.Clock.Advance(15);
    player.TimerTick();
    EXPECT_EQ(player.Position, 1110 + 30);
}

// --- direct control ------------------------------------------------------

TEST_F(PlayerTest, EqualTimesGoOutInListOrderInOneTick) {
    auto& console = rig.AddConsole(5);
    rig.Cue(200, 5, 7);
    rig.Cue(200, 5, 2);
    rig.Cue(200, 5, 9);
    rig.Cue(1000, 5, 0);
    player.Play(0);
    rig.Advance(400);
    ASSERT_EQ(console.Fires.size(), 3u);
    EXPECT_EQ(console.Fires[0].Channel, 7);
    EXPECT_EQ(console.Fires[1].Channel, 2);
    EXPECT_EQ(console.Fires[2].Channel, 9);
    const auto fires = rig.Sent(Fire);
    ASSERT_EQ(fires.size(), 3u);
    EXPECT_EQ(fires[0].Bytes, Wire({0x84, 8, 0, 0x80, 0, 5}));
    // One tick: the three sends follow each other with nothing between.
    EXPECT_LT(fires[2].StartUs - fires[0].StartUs, 2 * 10000u);
    EXPECT_GE(fires[0].StartUs, ShowUs(200));  // never early
    EXPECT_TRUE(rig.Logged(FireLine(5, 8)));
    EXPECT_TRUE(rig.Logged(FireLine(5, 3)));
    EXPECT_TRUE(rig.Logged(FireLine(5, 10)));
}

// After a stall of the machine the overdue cues go out in one burst, each
// logged with how late it was written; one on time says nothing of it.
TEST_F(PlayerTest, ACueWrittenLateCarriesItsLatenessInItsLogLine) {
    rig.AddConsole(5);
    rig.Cue(200, 5, 0);
    rig.Cue(1000, 5, 1);
    rig.Cue(1500, 5, 2);
    player.Play(0);
    rig.Advance(400);
    EXPECT_TRUE(rig.Logged(FireLine(5, 1)));
    rig.Clock.Advance(3000);  // the machine stalls: no tick runs
    rig.Advance(1);
    const auto lateness = [&](int Channel1) {
        const std::string head = FireLine(5, Channel1) + ", опоздание: ";
        for (const std::string& line : rig.LogLines)
            if (line.rfind(head, 0) == 0 && line.ends_with(" мс")) return std::stoi(line.substr(head.size()));
        return -1;
    };
    // The stall ended 3401 ms into the show; each write is a few ms after the one before.
    EXPECT_NEAR(lateness(2), 2401, 10);
    EXPECT_NEAR(lateness(3), 1901, 10);
    EXPECT_EQ(rig.LogLines.size(), 3u);
}

TEST_F(PlayerTest, NoCueGoesOutBeforeItsTime) {
    // At half speed 3 ms of clock are 1.5 ms of show: the position rounds to
    // 2, yet a cue at 2 ms is not due before 4 ms of clock.
    auto& console = rig.AddConsole(1);
    rig.Cue(2, 1, 0);
    rig.Cue(5000, 1, 1);
    player.SetTempo(500);
    player.Play(0);
    player.StartTick = rig.Clock.TickCount();
    rig.Clock.Advance(3);
    player.TimerTick();
    EXPECT_EQ(player.Position, 2);
    EXPECT_TRUE(console.Fires.empty());
    rig.Clock.Advance(1);
    player.TimerTick();
    EXPECT_EQ(console.Fires.size(), 1u);
    EXPECT_GE(rig.Sent(Fire)[0].StartUs, ShowUs(4));
}

TEST_F(PlayerTest, ShowEndsHalfASecondAfterTheLastCue) {
    rig.AddConsole(5);
    rig.AddConsole(7, TSimConsoleKind::HighVoltage);
    rig.Cue(100, 5, 0);
    std::vector<int32_t> positions;
    int changes = 0;
    player.OnPosition = [&](int32_t Position) { positions.push_back(Position); };
    player.OnStateChange = [&] { ++changes; };
    player.Play(0);
    EXPECT_EQ(changes, 1);
    ASSERT_TRUE(rig.RunShow(2000));
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(player.Position, 100);
    ASSERT_FALSE(positions.empty());
    EXPECT_EQ(positions.back(), 100);  // the tick that ends the show reports the last cue's time
    const auto fire = rig.Sent(Fire);
    const auto stop = rig.Sent(TimeCode);
    ASSERT_EQ(fire.size(), 1u);
    ASSERT_EQ(stop.size(), 1u);
    EXPECT_EQ(stop[0].Bytes, Wire({0x90, 0, 1, 0, 0, 0}));  // the position at the end: 125 ms
    EXPECT_GE(stop[0].StartUs - fire[0].StartUs, 500000u);
    EXPECT_EQ(rig.Sent(0x11).size(), 1u);             // the show-stopped message
    EXPECT_EQ(rig.Consoles[1]->ModesSet.size(), 1u);  // StopHV to the high-voltage console only
    EXPECT_EQ(rig.Consoles[0]->ModesSet.size(), 0u);
}

TEST_F(PlayerTest, PositionReportsAtMostEveryHundredMilliseconds) {
    rig.AddConsole(5);
    rig.Cue(1000, 5, 0);
    std::vector<uint32_t> at;
    player.OnPosition = [&](int32_t) { at.push_back(rig.Clock.TickCount()); };
    player.Play(0);
    ASSERT_TRUE(rig.RunShow(3000));
    ASSERT_GE(at.size(), 9u);
    for (size_t i = 1; i + 1 < at.size(); ++i) EXPECT_GE(at[i] - at[i - 1], 100u);
}

TEST_F(PlayerTest, StartAfterTheLastCueStopsAtOnceWithoutFiring) {
    rig.AddConsole(5);
    rig.Cue(100, 5, 0);
    rig.Cue(300, 5, 1);
    player.Play(5000);
    ASSERT_TRUE(rig.RunShow(1000));
    EXPECT_TRUE(rig.Sent(Fire).empty());
    EXPECT_EQ(player.Position, 300);
}

TEST_F(PlayerTest, EmptyScenarioPlaysAndStops) {
    for (uint8_t mode : {DirectControl, AutonomousControl}) {
        SCOPED_TRACE(int(mode));
        player.ControlMode = mode;
        player.Play(0);
        ASSERT_TRUE(rig.RunShow(2000));
        EXPECT_EQ(player.Position, 0);
        EXPECT_FALSE(player.Busy);
    }
    for (const std::string& line : rig.LogLines) EXPECT_EQ(line.find("Ошибка"), std::string::npos) << line;
}

TEST_F(PlayerTest, NegativeOffsetNeverSendsAWrappedTime) {
    // Direct control: stopped while the show is still before its start.
    player.Offset = -1000;
    rig.AddConsole(5);
    rig.Cue(500, 5, 0);
    player.Play(0);
    rig.Advance(300);
    player.Stop(TSoundOnStop::KeepPlaying);
    const auto codes = rig.Sent(TimeCode);
    ASSERT_EQ(codes.size(), 1u);
    EXPECT_EQ(codes[0].Bytes, Wire({0x90, 0, 0, 0, 0, 0}));
    const auto stopped = rig.Sent(0x11);
    ASSERT_EQ(stopped.size(), 1u);
    EXPECT_EQ(stopped[0].Bytes[1], 0);
    EXPECT_EQ(stopped[0].Bytes[2], 0);
}

TEST_F(PlayerTest, NegativeOffsetHoldsTheTimeCodeAtZero) {
    player.ControlMode = AutonomousControl;
    player.Offset = -200;
    rig.Cue(3000, 5, 0);
    std::vector<std::pair<uint32_t, int32_t>> positions;
    player.OnPosition = [&](int32_t Position) {
        positions.push_back({rig.Clock.TickCount() - player.StartTick, Position});
    };
    player.Play(0);
    rig.Advance(2100);
    for (auto [at, position] : positions) {
        if (at < 200) {
            EXPECT_EQ(position, 0) << at;
        }
        EXPECT_GE(position, 0);
    }
    const auto codes = rig.Sent(TimeCode);
    ASSERT_EQ(codes.size(), 3u);  // at the start, then once a second
    EXPECT_EQ(codes[0].Bytes, Wire({0x90, 0, 0, 0x80, 0, 0}));
    EXPECT_EQ(codes[1].Bytes, Wire({0x90, 0, 8, 0x80, 0, 0}));  // 800 ms after one second
    EXPECT_EQ(codes[2].Bytes, Wire({0x90, 0, 18, 0x80, 0, 0}));
}

TEST_F(PlayerTest, MissingConsoleIsSkippedAndTheShowGoesOn) {
    rig.AddConsole(5);
    rig.MotorCue(100, 9, KindMotorCentre, 100);  // console 9 is not there
    rig.Cue(100, 8, 3);                          // nor is 8
    rig.Cue(100, 5, 4);
    player.Play(0);
    rig.Advance(200);
    const auto fires = rig.Sent(Fire);
    ASSERT_EQ(fires.size(), 1u);
    EXPECT_EQ(fires[0].Bytes, Wire({0x84, 5, 0, 0x80, 0, 5}));
    EXPECT_TRUE(rig.Sent(0x8C).empty());
    EXPECT_TRUE(rig.Logged("Запуск не отправлен, пульта нет в списке устройств, пульт: 8, канал: 4"));
    EXPECT_FALSE(rig.Logged(FireLine(8, 4)));
    EXPECT_EQ(player.JournalCount, 1);  // console 5's fire only
}

TEST_F(PlayerTest, MotorCueWaitsForItsReplyBeforeTheNextCue) {
    auto& motor = rig.AddConsole(4, TSimConsoleKind::Motor, 0x268);
    rig.AddConsole(5);
    rig.MotorCue(100, 4, KindRotateLeft, 20, 300);  // duration 2 s, speed past a byte: full
    rig.Cue(100, 5, 0);
    player.Play(0);
    rig.Advance(300);
    ASSERT_EQ(motor.Moves.size(), 1u);
    EXPECT_EQ(motor.Moves[0].SubCommand, 0x81);
    EXPECT_EQ(motor.Moves[0].Speed, 255);
    EXPECT_EQ(motor.Moves[0].Duration, 20);
    const auto frames = rig.Line.Frames();
    size_t request = 0, reply = 0, fire = 0;
    for (size_t i = 0; i < frames.size(); ++i) {
        if (frames[i].Bytes[0] == 0x8C) request = i;
        if (frames[i].Bytes[0] == 0x73) reply = i;
        if (frames[i].Bytes[0] == Fire) fire = i;
    }
    ASSERT_GT(reply, request);
    EXPECT_GT(fire, reply);
    EXPECT_GE(frames[fire].StartUs, frames[reply].EndUs);
}

TEST_F(PlayerTest, MotorCueForAConsoleOfAnotherKindMovesNothing) {
    auto& plain = rig.AddConsole(5);
    rig.MotorCue(100, 5, KindMotorLeft, 100);
    player.Play(0);
    ASSERT_TRUE(rig.RunShow(2000));
    EXPECT_TRUE(rig.Sent(0x8C).empty());
    EXPECT_TRUE(plain.Moves.empty());
}

TEST_F(PlayerTest, HighVoltageConsoleIsChargedForEachNextShot) {
    auto& hv = rig.AddConsole(7, TSimConsoleKind::HighVoltage);
    auto& device = rig.Device<THVControl>(7);
    device.ChargeVoltage[0] = 100;
    device.ChargeVoltage[1] = 200;
    device.ChargeVoltage[2] = 300;
    rig.Cue(1000, 7, 0);
    rig.Cue(2000, 7, 1);
    rig.Cue(3000, 7, 2);
    player.Play(0);
    const auto charges = rig.Sent(Fire);
    ASSERT_EQ(charges.size(), 1u);
    EXPECT_EQ(charges[0].Bytes, Wire({0x84, 0, 0, 0x80, 0x80 + 100, 7}));  // charged for the first shot
    EXPECT_EQ(hv.ChargeVoltage, 100);
    ASSERT_TRUE(rig.RunShow(5000));
    ASSERT_EQ(hv.Fires.size(), 3u);
    EXPECT_EQ(hv.Fires[0].Voltage, 200);
    EXPECT_EQ(hv.Fires[1].Voltage, 300);
    EXPECT_EQ(hv.Fires[2].Voltage, 1);                                    // after the last shot
    EXPECT_EQ(rig.Sent(0x88).back().Bytes, Wire({0x88, 1, 0, 1, 0, 7}));  // StopHV at the end
}

TEST_F(PlayerTest, ManualHighVoltageFireChargesWaitsAndFires) {
    auto& hv = rig.AddConsole(7, TSimConsoleKind::HighVoltage);
    rig.Device<THVControl>(7).ChargeVoltage[4] = 450;
    player.FireChannel(7, 4, TFireAction::Send, TFireSource::Manual);
    const auto packets = rig.Sent(Fire);
    ASSERT_EQ(packets.size(), 2u);
    EXPECT_EQ(packets[0].Bytes, Wire({0x84, 0, 0, 0x83, 0xC2, 7}));
    EXPECT_EQ(packets[1].Bytes, Wire({0x84, 5, 0, 0x80, 0, 7}));
    EXPECT_GE(packets[1].StartUs - packets[0].EndUs, 2000000u);
    ASSERT_EQ(hv.Fires.size(), 1u);
    EXPECT_FALSE(rig.Logged(FireLine(7, 5)));  // the main window logs manual fires itself
}

TEST_F(PlayerTest, CuesOutsideTheConsoleArraysTouchNothing) {
    auto& console = rig.AddConsole(5, TSimConsoleKind::Ordinary, 0x268, 512);
    rig.AddConsole(7, TSimConsoleKind::HighVoltage);
    rig.Cue(100, 5, -1);
    rig.Cue(100, 5, 512);
    rig.Cue(100, 7, 600);
    rig.Cue(100, 5, 511);
    player.Play(0);
    ASSERT_TRUE(rig.RunShow(2000));
    ASSERT_EQ(console.Fires.size(), 1u);
    EXPECT_EQ(console.Fires[0].Channel, 511);
    EXPECT_EQ(rig.Device<THVControl>(7).ShotCount, 0);
    EXPECT_TRUE(rig.Logged("Запуск не отправлен, пульт: 5, канал: 513"));  // the cue came due
    EXPECT_FALSE(rig.Logged(FireLine(5, 513)));
    EXPECT_EQ(player.JournalCount, 1);
}

TEST_F(PlayerTest, MoreShotsThanTheShotListHoldsStayInsideIt) {
    auto& hv = rig.AddConsole(7, TSimConsoleKind::HighVoltage, 0x268, 512);
    auto& device = rig.Device<THVControl>(7);
    for (int ch = 0; ch < 512; ++ch) device.ChargeVoltage[ch] = 100 + ch % 50;
    for (int i = 0; i < 520; ++i) rig.Cue(100 + i, 7, i % 512);
    player.Play(0);
    EXPECT_EQ(device.ShotCount, 512);
    ASSERT_TRUE(rig.RunShow(30000));
    ASSERT_EQ(hv.Fires.size(), 520u);
    EXPECT_EQ(hv.Fires[510].Voltage, 100 + 511 % 50);
    EXPECT_EQ(hv.Fires[511].Voltage, 1);
    EXPECT_EQ(hv.Fires[519].Voltage, 1);
}

TEST_F(PlayerTest, CueNamingADeviceThatIsNoConsoleGetsNoConsoleOperation) {
    kv::TSimRemoteControl remote(rig.Line, rig.Segment, 0x146);
    kv::TSimRadioModule radio(rig.Line, rig.Segment, 240, 0x100);
    rig.Controls->AddDevice(0, rig.Converter);
    rig.Controls->AddDevice(240, rig.Converter);
    ASSERT_NE(rig.Controls->FindByNumber(0), nullptr);
    ASSERT_NE(rig.Controls->FindByNumber(240), nullptr);
    rig.ClearSent();
    rig.Cue(100, 0, 3);
    rig.Cue(100, 240, 3);
    player.Play(0);
    ASSERT_TRUE(rig.RunShow(2000));
    EXPECT_TRUE(rig.Sent(Fire).empty());
    EXPECT_TRUE(rig.Logged("Запуск не отправлен, пульта нет в списке устройств, пульт: 0, канал: 4"));
    EXPECT_TRUE(rig.Logged("Запуск не отправлен, пульта нет в списке устройств, пульт: 240, канал: 4"));
    // Nor journaled, so never measured.
    EXPECT_EQ(player.JournalCount, 0);
    rig.Advance(300);
    while (player.HasPendingChecks()) player.PollNow();
    EXPECT_TRUE(rig.Sent(0x83).empty());
}

// What became of a fire, as FireChannel returns it and the log tells it; only
// a fire that went out to a console (or, in autonomous control, was recorded
// for it) is journaled, and only a confirmed one is logged as fired.
TEST_F(PlayerTest, AFireSaysWhatBecameOfIt) {
    struct TCase {
        const char* Name;
        int32_t Console;
        int32_t Channel;
        TFireAction Action;
        std::function<void()> Fault;
        TFireOutcome Outcome;
        std::string Logged;
        size_t FiresSent;
        int Journaled;
    };
    rig.AddConsole(5);
    const TCase cases[] = {
        {"Confirmed", 5, 0, TFireAction::Send, [] {}, TFireOutcome::Confirmed, FireLine(5, 1), 1, 1},
        {"EchoMissing", 5, 1, TFireAction::Send, [&] { rig.Driver.SetFaults(rig.Converter, {.NoEcho = true}); },
         TFireOutcome::Unconfirmed, "Запуск не подтверждён, пульт: 5, канал: 2", 1, 1},
        {"NoSuchConsole", 9, 2, TFireAction::Send, [] {}, TFireOutcome::NoConsole,
         "Запуск не отправлен, пульта нет в списке устройств, пульт: 9, канал: 3", 0, 0},
        {"ChannelNoConsoleHas", 5, 512, TFireAction::Send, [] {}, TFireOutcome::NotSent,
         "Запуск не отправлен, пульт: 5, канал: 513", 0, 0},
        {"RecordedOnly", 9, 4, TFireAction::RecordOnly, [] {}, TFireOutcome::Recorded, FireLine(9, 5), 0, 1},
        {"ConverterLost", 5, 3, TFireAction::Send, [&] { rig.Driver.Unplug(rig.Converter); }, TFireOutcome::NotSent,
         "Запуск не отправлен, пульт: 5, канал: 4, преобразователь: 1 (pc)", 0, 0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        rig.Driver.SetFaults(rig.Converter, {});
        player.JournalCount = 0;
        rig.ClearSent();
        rig.LogLines.clear();
        c.Fault();
        EXPECT_EQ(player.FireChannel(c.Console, c.Channel, c.Action, TFireSource::Scenario), c.Outcome);
        EXPECT_EQ(rig.LogLines, std::vector<std::string>{c.Logged});
        EXPECT_EQ(rig.Sent(Fire).size(), c.FiresSent);
        EXPECT_EQ(player.JournalCount, c.Journaled);
    }
}

// A cue goes out at its own due time, not at the next 25 ms tick: the write
// begins after the 2 ms pause of the send, and never before the due time.
struct TDueCase {
    int32_t Tempo;
    int32_t Offset;
    int32_t Time;
    uint32_t DueMs;  // clock ms after the start at which the cue is due
};

TEST_F(PlayerTest, CueGoesOutAtItsDueTimeBetweenTicks) {
    const TDueCase cases[] = {
        {1000, 0, 113, 113}, {1000, 0, 1007, 1007}, {1000, 40, 113, 73}, {500, 0, 113, 226},
        {1500, 0, 113, 76},  {1000, -200, 13, 213}, {1000, 0, 27, 27},  // due sooner after a tick than the due timer's
                                                                        // lead
    };
    for (const TDueCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "tempo " << c.Tempo << ", offset " << c.Offset << ", time " << c.Time);
        TPlayerRig show;
        show.AddConsole(5);
        show.Cue(c.Time, 5, 3);
        show.Player->SetTempo(c.Tempo);
        show.Player->Offset = c.Offset;
        show.Player->Play(0);
        show.Advance(c.DueMs + 30);
        const auto fires = show.Sent(Fire);
        ASSERT_EQ(fires.size(), 1u);
        const uint64_t due = show.LineUsAt(show.Player->StartTick + c.DueMs);
        EXPECT_GE(fires[0].StartUs, due);
        EXPECT_LT(fires[0].StartUs, due + 3000);  // the 2 ms pause and the clock's millisecond
    }
}

TEST_F(PlayerTest, BurstOfEqualCuesGoesOutBackToBackAtItsTime) {
    rig.AddConsole(5);
    for (int i = 0; i < 5; ++i) rig.Cue(313, 5, i);
    player.Play(0);
    rig.Advance(400);
    const auto fires = rig.Sent(Fire);
    ASSERT_EQ(fires.size(), 5u);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(fires[i].Bytes[1], i + 1);  // list order
    EXPECT_GE(fires[0].StartUs, ShowUs(313));
    // Each send: 2 ms pause, 7 bytes and their echo; no tick in between.
    const uint64_t send = 2000 + 7 * kv::SimByteUs;
    EXPECT_LT(fires[4].StartUs, ShowUs(313) + 5 * send + 3000);
}

// Other stations take the show-started message for the show's zero: it has
// left the line when the zero is taken, and the first cue still goes out at
// its time from that zero; in autonomous control the time code follows it.
TEST_F(PlayerTest, ShowStartedHasLeftAtTheZeroItAnnounces) {
    struct TCase {
        uint8_t ControlMode;
        int32_t FromMs;
    };
    for (const TCase c : {TCase{DirectControl, 0}, TCase{DirectControl, 1500}, TCase{AutonomousControl, 0}}) {
        SCOPED_TRACE(testing::Message() << "control mode " << int{c.ControlMode} << ", from " << c.FromMs);
        TPlayerRig show;
        show.AddConsole(5);
        show.Cue(c.FromMs + 40, 5, 3);
        show.ClearSent();  // the console's probes
        show.Player->ControlMode = c.ControlMode;
        show.Player->Play(c.FromMs);
        show.Advance(100);
        const auto sent = show.Sent();
        ASSERT_FALSE(sent.empty());
        EXPECT_EQ(sent[0].Bytes, Wire(req::Started(c.FromMs, OwnStationId)));
        const uint64_t zero = show.LineUsAt(show.Player->StartTick);
        EXPECT_LE(zero, sent[0].EndUs) << "the zero was taken before the message had left";
        EXPECT_LT(sent[0].EndUs - zero, 1000u) << "the zero is the millisecond in which it left";
        if (c.ControlMode == DirectControl) {
            const auto fires = show.Sent(Fire);
            ASSERT_EQ(fires.size(), 1u);
            EXPECT_GE(fires[0].StartUs, zero + 40 * 1000);
            EXPECT_LT(fires[0].StartUs, zero + 40 * 1000 + 3000);
        } else {
            ASSERT_GE(sent.size(), 2u);
            EXPECT_EQ(sent[1].Bytes[0], TimeCode);
            EXPECT_EQ(sent[1].Bytes, Wire(req::RunTimeCode(c.FromMs)));
        }
    }
}

TEST_F(PlayerTest, OffsetAndTempoChangesMoveTheNextDueTime) {
    rig.AddConsole(5);
    rig.Cue(500, 5, 0);
    rig.Cue(900, 5, 1);
    player.Play(0);
    const uint32_t start = player.StartTick;  // SetTempo bases the clock anew
    rig.Advance(102);
    player.Offset += 50;  // as the offset key does while the show runs
    player.AimDueTimer();
    rig.Advance(400);
    auto fires = rig.Sent(Fire);
    ASSERT_EQ(fires.size(), 1u);
    EXPECT_GE(fires[0].StartUs, rig.LineUsAt(start + 450));
    EXPECT_LT(fires[0].StartUs, rig.LineUsAt(start + 453));
    const uint32_t rebased = rig.Clock.TickCount();
    const int32_t reached = static_cast<int32_t>(rebased - start) + 50;
    player.SetTempo(2000);  // goes on from the position reached at double speed
    rig.Advance(300);
    fires = rig.Sent(Fire);
    ASSERT_EQ(fires.size(), 2u);
    const uint64_t due = rig.LineUsAt(rebased + (900 - reached + 1) / 2);
    EXPECT_GE(fires[1].StartUs, due);
    EXPECT_LT(fires[1].StartUs, due + 3000);
}

TEST_F(PlayerTest, StoppedShowFiresNothingWhenACueWouldHaveComeDue) {
    auto& console = rig.AddConsole(5);
    rig.Cue(113, 5, 0);
    player.Play(0);
    rig.Advance(100);
    player.Stop(TSoundOnStop::KeepPlaying);
    rig.Advance(500);
    EXPECT_TRUE(console.Fires.empty());
    EXPECT_FALSE(player.DueTimer->Enabled());
}

TEST_F(PlayerTest, NegativeTempoFiresNothingEarly) {
    // A clock that runs backwards never reaches a later cue.
    auto& console = rig.AddConsole(5);
    rig.Cue(113, 5, 0);
    player.SetTempo(-1000);
    player.Play(0);
    rig.Advance(300);
    EXPECT_TRUE(console.Fires.empty());
    player.Stop(TSoundOnStop::KeepPlaying);
}

// --- autonomous control ----------------------------------------------------

TEST_F(PlayerTest, AutonomousControlLogsCuesWithoutFiringOnePerTick) {
    rig.AddConsole(5);
    player.ControlMode = AutonomousControl;
    rig.Cue(100, 5, 0);
    rig.Cue(100, 5, 1);
    rig.Cue(100, 5, 2);
    player.Play(0);
    rig.Advance(110);
    EXPECT_EQ(player.NextIndex, 1);
    rig.Advance(25);
    EXPECT_EQ(player.NextIndex, 2);
    ASSERT_TRUE(rig.RunShow(3000));
    EXPECT_TRUE(rig.Sent(Fire).empty());
    EXPECT_TRUE(rig.Logged(FireLine(5, 1)));
    EXPECT_TRUE(rig.Logged(FireLine(5, 3)));
    EXPECT_EQ(player.JournalCount, 3);
    // Stopped when the position passed the last cue by 500 ms, after 500 more.
    EXPECT_EQ(player.Position, 100);
}

TEST_F(PlayerTest, LaunchModeManualDispatchesNothingAndPollsOnceASecond) {
    rig.AddConsole(5);
    rig.Cue(100, 5, 0);
    player.LaunchMode = LaunchManual;
    int polls = 0;
    player.OnPoll = [&] { ++polls; };
    player.Play(0);
    rig.Advance(5010);
    EXPECT_TRUE(player.IsRunning());
    EXPECT_EQ(polls, 5);
    EXPECT_TRUE(rig.Sent(Fire).empty());
    player.Stop(TSoundOnStop::KeepPlaying);
    EXPECT_FALSE(player.IsRunning());
}

// A start in a launch mode with the clock goes on from the first cue at or
// after the start point, whatever an earlier show left in NextIndex; the
// manual launch mode's step key goes on from the cue the operator left it at.
TEST_F(PlayerTest, AStartSetsTheNextCueOnlyInTheLaunchModesWithTheClock) {
    rig.AddConsole(5);
    for (int32_t time : {1000, 2000, 2000, 3000}) rig.Cue(time, 5, 0);
    const struct {
        uint8_t LaunchMode;
        int32_t From;
        int32_t Left;
        int32_t Expected;
    } cases[] = {{LaunchAutomatic, 0, 3, 0},
                 {LaunchAutomatic, 2000, 0, 1},
                 {LaunchAutomaticAndManual, 1500, 4, 1},
                 {LaunchAutomaticAndManual, 2500, 0, 3},
                 {LaunchAutomatic, 3001, 1, 4},
                 {LaunchManual, 0, 3, 3},
                 {LaunchManual, 2500, 0, 0},
                 {LaunchManual, 1500, 4, 4}};
    for (const auto& c : cases) {
        player.LaunchMode = c.LaunchMode;
        player.NextIndex = c.Left;
        player.Play(c.From);
        EXPECT_EQ(player.NextIndex, c.Expected) << "mode " << int{c.LaunchMode} << " from " << c.From;
        player.Stop(TSoundOnStop::KeepPlaying);
    }
}

TEST_F(PlayerTest, NoPollWithinASecondBeforeACue) {
    rig.AddConsole(5);
    rig.Cue(3500, 5, 0);
    std::vector<uint32_t> at;
    player.OnPoll = [&] { at.push_back(rig.Clock.TickCount() - player.StartTick); };
    player.Play(0);
    ASSERT_TRUE(rig.RunShow(6000));
    ASSERT_FALSE(at.empty());
    for (uint32_t t : at) EXPECT_LT(t, 2500u);
}

// --- an error inside a tick ------------------------------------------------

TEST_F(PlayerTest, ErrorInsideATickLeavesTheClockRunning) {
    auto& console = rig.AddConsole(5);
    rig.Cue(100, 5, 0);
    rig.Cue(600, 5, 1);
    bool thrown = false;
    player.OnPosition = [&](int32_t) {
        if (!thrown) {
            thrown = true;
            throw std::runtime_error("handler failed");
        }
    };
    player.Play(0);
    ASSERT_TRUE(rig.RunShow(3000));
    EXPECT_TRUE(thrown);
    EXPECT_FALSE(player.Busy);
    ASSERT_EQ(console.Fires.size(), 2u);  // each cue once
    EXPECT_TRUE(rig.Logged("Ошибка такта показа: handler failed"));
}

TEST_F(PlayerTest, TickInsideATickReturnsAtOnce) {
    auto& console = rig.AddConsole(5);
    rig.Cue(100, 5, 0);
    int nested = 0;
    player.OnChannelFired = [&](int32_t, int32_t) {
        ++nested;
        player.TimerTick();  // a nested message loop dispatching the timer
    };
    player.Play(0);
    rig.Advance(200);
    EXPECT_EQ(nested, 1);
    EXPECT_EQ(console.Fires.size(), 1u);
}

// --- packets from the line -------------------------------------------------

TEST_F(PlayerTest, StatusRequestIsAnsweredForThisStationOrAll) {
    player.WorkState = WorkArmed;
    player.LaunchMode = LaunchAutomaticAndManual;
    player.ControlMode = AutonomousControl;
    rig.Hear({0x03, 0, 0, 0x55, 0, 255});
    const auto answers = rig.Sent(0x04);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].Bytes, Wire({0x04, 0x21, 0x01, OwnStationId, 0x55, 255}));
    rig.Hear({0x03, 0, 0, 0x56, OwnStationId, 255});
    EXPECT_EQ(rig.Sent(0x04).size(), 2u);
    rig.Hear({0x03, 0, 0, 0x57, static_cast<uint8_t>(OwnStationId == 255 ? 1 : OwnStationId + 1), 255});
    EXPECT_EQ(rig.Sent(0x04).size(), 2u);  // asked another station
}

TEST_F(PlayerTest, StopTimeCodeWhileStoppedStopsAgainAndReports) {
    rig.AddConsole(7, TSimConsoleKind::HighVoltage);
    rig.ClearSent();
    int remote = 0, changes = 0;
    player.OnRemoteStop = [&] { ++remote; };
    player.OnStateChange = [&] { ++changes; };
    rig.Hear({0x90, 0, 0, 0, 0, 255});  // a station message: not a stop
    EXPECT_EQ(remote, 0);
    rig.Hear({0x90, 0x01, 0x02, 0, 0, 42});
    EXPECT_EQ(remote, 1);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(rig.Sent(TimeCode).size(), 1u);
    EXPECT_EQ(rig.Sent(0x11).size(), 1u);
    EXPECT_EQ(rig.Sent(0x88).size(), 1u);
}

TEST_F(PlayerTest, StopTimeCodeStopsARunningShow) {
    auto& console = rig.AddConsole(5);
    rig.Cue(100, 5, 0);
    rig.Cue(2000, 5, 1);
    player.Play(0);
    rig.Advance(500);
    rig.Hear({0x90, 0, 5, 0, 0, 0});
    EXPECT_FALSE(player.IsRunning());
    rig.Advance(3000);
    EXPECT_EQ(console.Fires.size(), 1u);
}

// A stop that comes moments after this station's own stop time code (another
// station's answer, a remote control's emergency stop) is acted on in full;
// only the stop time code is not sent again, unless a show ran since.
TEST_F(PlayerTest, StopSoonAfterOwnStopIsActedOnWithoutSendingTheCodeAgain) {
    rig.AddConsole(7, TSimConsoleKind::HighVoltage);
    auto& console = rig.AddConsole(5);
    rig.Cue(100, 5, 0);
    rig.Cue(5000, 5, 1);
    int remote = 0;
    player.OnRemoteStop = [&] { ++remote; };
    player.Stop(TSoundOnStop::KeepPlaying);
    rig.Advance(1000);
    rig.ClearSent();
    player.ExtStartArmed = true;
    rig.Hear({0x90, 0, 0, 0, 0, 0});  // the remote control, 1 s later
    EXPECT_EQ(remote, 1);
    EXPECT_FALSE(player.ExtStartArmed);
    EXPECT_TRUE(rig.Sent(TimeCode).empty());
    EXPECT_EQ(rig.Sent(0x11).size(), 1u);
    EXPECT_EQ(rig.Sent(0x88).size(), 1u);  // the high-voltage stop

    // A show started since: the stop stops it and goes out again.
    player.Play(0);
    rig.Advance(300);
    rig.ClearSent();
    rig.Hear({0x90, 0, 3, 0, 0, 0});
    EXPECT_FALSE(player.IsRunning());
    EXPECT_EQ(remote, 2);
    EXPECT_EQ(rig.Sent(TimeCode).size(), 1u);
    rig.Advance(6000);
    EXPECT_EQ(console.Fires.size(), 1u);
}

// A stop time code from the line at any moment of a show, in either control
// mode, stops it before the next cue: 1000 random moments, none lost. A cue is
// "fired" when its fire packet starts on the line (direct control) or when the
// player records it (autonomous control); the stop counts from the end of its
// last byte. The only cue allowed after it is one whose clock tick began
// before the stop was handed over: the rig hands packets over every
// millisecond, and a tick's writes (a running time code, a fire: 2 ms pause
// and 3.6 ms echo each) take up to about 11 ms. The cues are 50 ms apart, so a
// lost stop shows at the next cue.
class PlayerStopAnyMoment : public PlayerTest, public ::testing::WithParamInterface<uint8_t> {};

TEST_P(PlayerStopAnyMoment, StopsTheShowBeforeTheNextCue) {
    constexpr uint64_t HandOverUs = 12000;
    rig.AddConsole(5);
    for (int i = 0; i < 48; ++i) rig.Cue(100 + 50 * i, 5, i);
    player.ControlMode = GetParam();
    kv::TScriptedEndpoint remote(rig.Line, rig.Segment, "remote control");
    std::vector<uint64_t> recorded;  // line time of each cue the player recorded
    player.OnChannelFired = [&](int32_t, int32_t) { recorded.push_back(rig.Line.Now()); };
    std::mt19937 random(20261215);
    int lost = 0;
    for (int moment = 0; moment < 1000; ++moment) {
        rig.ClearSent();
        recorded.clear();
        player.Play(0);
        const uint64_t startUs = rig.Line.Now();
        const uint64_t stopAtUs = std::uniform_int_distribution<uint64_t>(50000, 2400000)(random);
        remote.Send(Wire({0x90, 0, 1, 0, 0, 0}), stopAtUs);
        uint64_t stopEndUs = 0;
        for (int ms = 0; ms < 3000 && player.IsRunning(); ++ms) rig.Advance(1);
        for (const kv::TSimFrame& frame : rig.Line.Frames())
            if (frame.Sender == remote.Id()) stopEndUs = frame.EndUs;
        ASSERT_NE(stopEndUs, 0u) << moment;
        ASSERT_GE(stopEndUs, startUs + stopAtUs);
        bool late = false;
        for (const kv::TSimFrame& frame : rig.Sent())
            if ((frame.Bytes[0] == Fire || (frame.Bytes[0] == TimeCode && frame.Bytes[3] == 0x80)) &&
                frame.StartUs > stopEndUs + HandOverUs)
                late = true;
        for (const uint64_t at : recorded)
            if (at > stopEndUs + HandOverUs) late = true;
        if (late || player.IsRunning()) ++lost;
        player.Stop(TSoundOnStop::KeepPlaying);
        rig.Advance(TStationLine::StopAnswerWindowMs);
    }
    EXPECT_EQ(lost, 0);
}

INSTANTIATE_TEST_SUITE_P(ControlModes, PlayerStopAnyMoment, ::testing::Values(DirectControl, AutonomousControl),
                         [](const auto& info) { return info.param == DirectControl ? "Direct" : "Autonomous"; });

// Another station that answers every stop time code it hears with its own,
// as this one does.
class TAnsweringStation final : public kv::TSimPacketListener {
public:
    TAnsweringStation(kv::TSimLine& Line, int Segment) : line_(Line) { id_ = Line.Attach(Segment, *this, "station"); }
    ~TAnsweringStation() override { line_.Detach(id_); }
    int Answers = 0;

protected:
    void OnPacket(kv::TSimLine& Line, const std::array<uint8_t, 6>& Packet, uint64_t AtUs, int Sender) override {
        if (Sender == id_ || Packet[0] != 0x90 || Packet[3] != 0) return;
        ++Answers;
        Line.Transmit(id_, kv::SimFrame({0x90, Packet[1], Packet[2], 0, 0, 0}), AtUs + 20000);
    }

private:
    kv::TSimLine& line_;
    int id_;
};

TEST_F(PlayerTest, TwoStationsDoNotAnswerEachOthersStopForEver) {
    TAnsweringStation other(rig.Line, rig.Segment);
    int remote = 0;
    player.OnRemoteStop = [&] { ++remote; };
    player.Stop(TSoundOnStop::KeepPlaying);  // the operator stops
    rig.Advance(10000);
    EXPECT_EQ(other.Answers, 1);
    EXPECT_EQ(rig.Sent(TimeCode).size(), 1u);
    EXPECT_EQ(remote, 1);  // the answer is a stop like any other, but it is not answered
    // Later, the other station stops on its own: answered once, and its
    // answers (to its own stop and to this station's) are acted on, not answered.
    rig.Hear({0x90, 0, 0, 0, 0, 0});
    rig.Advance(10000);
    EXPECT_EQ(remote, 4);
    EXPECT_EQ(rig.Sent(TimeCode).size(), 2u);
    EXPECT_EQ(other.Answers, 3);  // the stray stop and this station's answer to it
}

// --- the soundtrack (null audio output) -----------------------------------

TEST_F(PlayerTest, SoundtrackThatCannotBeOpenedIsReported) {
    std::vector<std::pair<std::string, std::string>> shown;
    ShowCoreMessage = [&](const std::string& Text, const std::string& Caption) { shown.push_back({Text, Caption}); };
    EXPECT_FALSE(player.LoadSound(std::string(KV_TEST_DATA) + "/sound/missing.wav"));
    ShowCoreMessage = nullptr;
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].first, "Ошибка загрузки фонограммы");
    EXPECT_EQ(shown[0].second, "Ошибка");
}

TEST_F(PlayerTest, ShowStartsTheSoundtrackAndItsEndLeavesItPlaying) {
    ASSERT_TRUE(player.LoadSound(std::string(KV_TEST_DATA) + "/sound/tone-u8-mono-22050.wav"));
    rig.AddConsole(5);
    rig.Cue(100, 5, 0);
    player.Play(0);
    EXPECT_TRUE(player.Sound->IsPlaying());
    ASSERT_TRUE(rig.RunShow(2000));  // virtual time: the 1.5 s tone plays on in real time
    EXPECT_TRUE(player.Sound->IsPlaying());
    player.Stop(TSoundOnStop::Stop);
    EXPECT_FALSE(player.Sound->IsPlaying());
}

}  // namespace

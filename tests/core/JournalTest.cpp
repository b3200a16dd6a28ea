// The control station's player: the journal of fired channels, the post-fire
// checks, the external start by a running time code.
#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "sim/ScriptedEndpoint.h"
#include "tests/core/PlayerRig.h"

namespace {

using kv::TSimConsoleKind;

class JournalTest : public ::testing::Test {
protected:
    TPlayerRig rig;
    TExtPlayer& player = *rig.Player;
};

TEST_F(JournalTest, ShowFiresAreJournaledAndCheckedAfterTheShowInOrder) {
    auto& model = rig.AddConsole(5);
    model.SetChannelOhms(2, 5.0);
    model.SetChannelOhms(3, 1000.0);
    rig.Cue(100, 5, 2);
    rig.Cue(100, 5, 3);
    std::vector<std::pair<int, int>> fired, checked;
    player.OnChannelFired = [&](int32_t Console, int32_t Channel) { fired.push_back({Console, Channel}); };
    player.OnChannelChecked = [&](int32_t Console, int32_t Channel) { checked.push_back({Console, Channel}); };
    player.Play(0);
    ASSERT_TRUE(rig.RunShow(2000));
    ASSERT_EQ(player.JournalCount, 2);
    EXPECT_EQ(player.Journal[0].Console, 5);
    EXPECT_EQ(player.Journal[0].Channel, 2);
    EXPECT_EQ(player.Journal[1].Channel, 3);
    EXPECT_EQ(fired, (std::vector<std::pair<int, int>>{{5, 2}, {5, 3}}));
    auto& console = rig.Device<TCommonControl>(5);
    EXPECT_EQ(console.ChannelFired[2], 1);
    EXPECT_EQ(console.ChannelFired[3], 1);

    rig.ClearSent();
    player.PollNow();
    player.PollNow();
    const auto measures = rig.Sent(0x83);
    ASSERT_EQ(measures.size(), 2u);
    EXPECT_EQ(measures[0].Bytes, Wire({0x83, 3, 0, 0, 0, 5}));
    EXPECT_EQ(measures[1].Bytes, Wire({0x83, 4, 0, 0, 0, 5}));
    EXPECT_EQ(checked, (std::vector<std::pair<int, int>>{{5, 2}, {5, 3}}));
    EXPECT_EQ(console.ChannelState[2], ChannelConnected);
    EXPECT_EQ(console.ChannelState[3], ChannelNotConnected);
    EXPECT_DOUBLE_EQ(console.ChannelResistance[2], 5.0);
    EXPECT_FALSE(player.HasPendingChecks());
}

TEST_F(JournalTest, NoCheckWithinTwoHundredMillisecondsOfAFire) {
    rig.AddConsole(5);
    player.FireChannel(5, 0, TFireAction::Send, TFireSource::Manual);
    rig.ClearSent();
    rig.Clock.Advance(200);
    player.PollNow();
    EXPECT_TRUE(rig.Sent(0x83).empty());
    EXPECT_TRUE(player.HasPendingChecks());
    rig.Clock.Advance(1);
    player.PollNow();
    EXPECT_EQ(rig.Sent(0x83).size(), 1u);
    EXPECT_FALSE(player.HasPendingChecks());
}

TEST_F(JournalTest, ChecksDuringAShowOnlyInItsQuietStretches) {
    rig.AddConsole(5);
    rig.Cue(100, 5, 0);
    rig.Cue(4000, 5, 1);
    player.OnPoll = [] {};
    player.Play(0);
    rig.Advance(2900);
    const auto measures = rig.Sent(0x83);
    ASSERT_EQ(measures.size(), 1u);  // the first fire, re-measured while the line is quiet
    ASSERT_TRUE(rig.RunShow(3000));
    EXPECT_EQ(rig.Sent(0x83).size(), 1u);  // none in the last second before a cue, none after the last
    EXPECT_TRUE(player.HasPendingChecks());
}

TEST_F(JournalTest, FailedMeasurementMarksAnErrorWithoutEvent) {
    auto& model = rig.AddConsole(5);
    player.FireChannel(5, 6, TFireAction::Send, TFireSource::Manual);
    model.Faults.Silent = true;
    rig.Clock.Advance(300);
    int checked = 0;
    player.OnChannelChecked = [&](int32_t, int32_t) { ++checked; };
    player.PollNow();
    EXPECT_EQ(rig.Device<TCommonControl>(5).ChannelState[6], ChannelError);
    EXPECT_EQ(checked, 0);
    EXPECT_EQ(player.CheckIndex, 1);
}

// A measurement reply from another device (a late one, one answering for the
// console measured) is not the console's: its own reply, or its silence,
// decides the channel's state.
TEST_F(JournalTest, AnotherDevicesMeasurementIsNotTakenForTheConsoles) {
    auto& model = rig.AddConsole(5);
    model.SetChannelOhms(3, 6553.0);  // open
    model.SetChannelOhms(4, 12.0);
    kv::TScriptedEndpoint other(rig.Line, rig.Segment, "console 6");
    other.RequestCode = 0x83;
    const TPacket tenOhms = kv::SimPacket({0x7C, 0, 0, 0, 100, 6});  // 10 ohms, from number 6, ahead of 5
    for (int i = 0; i < 3; ++i) other.Answer(kv::TScriptedAnswer::Reply(tenOhms, 1000));
    auto& console = rig.Device<TCommonControl>(5);
    std::vector<TPacket> heard;
    rig.Port->OnPacket = [&](const TPacket& Packet, int) { heard.push_back(Packet); };

    for (const int channel : {3, 4}) {
        player.FireChannel(5, channel, TFireAction::RecordOnly, TFireSource::Manual);
        rig.Advance(300);
        player.PollNow();
    }
    EXPECT_EQ(console.ChannelState[3], ChannelNotConnected);
    EXPECT_DOUBLE_EQ(console.ChannelResistance[3], 6553.0);
    EXPECT_EQ(console.ChannelState[4], ChannelConnected);
    // Console 5 silent: no state from number 6's reply.
    model.Faults.Silent = true;
    player.FireChannel(5, 4, TFireAction::RecordOnly, TFireSource::Manual);
    rig.Advance(300);
    player.PollNow();
    EXPECT_EQ(console.ChannelState[4], ChannelError);
    rig.Deliver();
    EXPECT_EQ(std::count(heard.begin(), heard.end(), tenOhms), 3);  // left to the parser
}

TEST_F(JournalTest, ConsoleGoneFromTheListIsSkipped) {
    rig.AddConsole(9);
    player.FireChannel(9, 0, TFireAction::Send, TFireSource::Manual);
    rig.Controls->Clear();  // a search since found it gone
    rig.ClearSent();
    rig.Clock.Advance(300);
    int checked = 0;
    player.OnChannelChecked = [&](int32_t, int32_t) { ++checked; };
    player.PollNow();
    EXPECT_EQ(player.CheckIndex, 1);
    EXPECT_EQ(checked, 0);
    EXPECT_TRUE(rig.Sent(0x83).empty());
}

TEST_F(JournalTest, JournalStopsWhenFullButFiresGoOn) {
    auto& model = rig.AddConsole(5);
    for (int i = 0; i < TExtPlayer::JournalSize; ++i)
        player.FireChannel(99, i % 512, TFireAction::RecordOnly, TFireSource::Manual);
    EXPECT_EQ(player.JournalCount, TExtPlayer::JournalSize);
    player.FireChannel(5, 1, TFireAction::Send, TFireSource::Manual);
    EXPECT_EQ(player.JournalCount, TExtPlayer::JournalSize);
    ASSERT_EQ(model.Fires.size(), 1u);
    EXPECT_EQ(rig.Device<TCommonControl>(5).ChannelFired[1], 1);
}

// --- external start ----------------------------------------------------------

// A remote control's running time code: the armed show starts at once, its
// stop form answering the code first, before the show's own show-started
// message; while the show runs no code is answered. Idle again, the station
// answers each remote code with its stop form as the first thing it sends,
// and logs the run once.
TEST_F(JournalTest, RunningTimeCodeIsAnsweredAtOnceAndStartsAnArmedShow) {
    auto& model = rig.AddConsole(5);
    rig.Cue(30000, 5, 0);
    rig.Cue(60000, 5, 1);
    int changes = 0;
    player.OnStateChange = [&] { ++changes; };
    player.ExtStartArmed = true;
    rig.ClearSent();
    rig.Hear({0x90, 0x01, 0x2C, 0x80, 0x00, 0x00});
    EXPECT_TRUE(player.IsRunning());
    EXPECT_EQ(player.StartPos, 30000);
    EXPECT_EQ(changes, 1);
    EXPECT_FALSE(player.ExtStartArmed);
    EXPECT_TRUE(rig.Logged("Внешняя команда запуска, время: 30000"));
    auto sent = rig.Sent();
    ASSERT_GE(sent.size(), 2u);
    EXPECT_EQ(sent[0].Bytes, Wire({0x90, 0x01, 0x2C, 0x00, 0x00, 0x00}));
    EXPECT_EQ(sent[1].Bytes[0], 0x10);  // then the show-started message
    rig.Advance(2 * TCommonPlayer::TimerInterval);
    EXPECT_EQ(model.Fires.size(), 1u);  // the cue at 30 s is due at once

    // The remote control's codes while the show runs: no answer, which
    // would stop the consoles that follow the time code.
    rig.ClearSent();
    for (int i = 0; i < 2; ++i) {
        rig.Hear({0x90, 0x01, 0x36, 0x80, 0x00, 0x00});
        rig.Advance(1000);
    }
    EXPECT_TRUE(rig.Sent(0x90).empty());
    EXPECT_TRUE(player.IsRunning());

    player.Stop(TSoundOnStop::KeepPlaying);
    rig.Advance(TStationLine::StopAnswerWindowMs);
    for (uint8_t word : {0x40, 0x4A}) {
        SCOPED_TRACE(word);
        rig.ClearSent();
        rig.Hear({0x90, 0x01, word, 0x80, 0x00, 0x00});
        sent = rig.Sent();
        ASSERT_FALSE(sent.empty());
        EXPECT_EQ(sent[0].Bytes, Wire({0x90, 0x01, word, 0x00, 0x00, 0x00}));
        rig.Advance(1000);
    }
    EXPECT_FALSE(player.IsRunning());
    EXPECT_EQ(std::count(rig.LogLines.begin(), rig.LogLines.end(), "Внешняя команда запуска - отменено"), 1);
}

// While another station's show is known to run (its show-started message, no
// show-stopped since), a running time code is not answered; once that show
// has stopped, by its show-stopped message or a stop time code, it is again.
TEST_F(JournalTest, NoAnswerWhileAnotherStationsShowIsKnownToRun) {
    const std::vector<std::pair<const char*, TPacket>> endings{{"show stopped", {0x11, 0, 0, 0x33, 0, 0xFF}},
                                                               {"stop time code", {0x90, 0, 0, 0, 0, 0}}};
    rig.Cue(60000, 5, 0);  // the show runs until stopped
    auto startedByCode = [&] {
        player.ExtStartArmed = true;
        rig.ClearSent();
        rig.Hear({0x90, 0x00, 0x0A, 0x80, 0x00, 0x00});
        rig.Advance(200);
        EXPECT_TRUE(player.IsRunning());
        const auto codes = rig.Sent(0x90);
        const bool answered = !codes.empty() && codes[0].Bytes == Wire({0x90, 0x00, 0x0A, 0x00, 0x00, 0x00});
        player.Stop(TSoundOnStop::KeepPlaying);
        rig.Advance(TStationLine::StopAnswerWindowMs);
        return answered;
    };
    for (const auto& [ending, packet] : endings) {
        SCOPED_TRACE(ending);
        rig.Hear({0x10, 0, 0, 0x33, 0, 0xFF});  // station 0x33 starts a show
        EXPECT_FALSE(startedByCode());
        rig.Hear(packet);
        rig.Advance(TStationLine::StopAnswerWindowMs);
        EXPECT_TRUE(startedByCode());
    }
}

// An idle station alone with a remote control answers every running code
// with its stop form, and logs each run of them once: a run ends with a stop
// time code or a pause of RunCodeGapMs.
TEST_F(JournalTest, AnIdleStationAnswersEveryCodeAndLogsEachRunOnce) {
    int heard = 0;
    auto runOfCodes = [&](int Count) {
        for (int i = 0; i < Count; ++i, ++heard) {
            rig.Hear({0x90, 0x00, static_cast<uint8_t>(10 * i), 0x80, 0x00, 0x00});
            rig.Advance(1000);
        }
    };
    auto logged = [&] {
        return std::count(rig.LogLines.begin(), rig.LogLines.end(), "Внешняя команда запуска - отменено");
    };
    runOfCodes(6);
    EXPECT_EQ(logged(), 1);
    rig.Advance(TStationLine::RunCodeGapMs);
    runOfCodes(2);
    EXPECT_EQ(logged(), 2);
    rig.Hear({0x90, 0x00, 0x14, 0x00, 0x00, 0x00});  // the remote control stops
    runOfCodes(2);
    EXPECT_EQ(logged(), 3);
    EXPECT_FALSE(player.IsRunning());
    const auto codes = rig.Sent(0x90);
    for (const auto& frame : codes) EXPECT_EQ(frame.Bytes[3], 0x00);
    EXPECT_EQ(static_cast<int>(codes.size()), heard + 1);  // each code's answer, and the relay of the stop
}

TEST_F(JournalTest, RunningTimeCodeAsAStationMessageIsIgnored) {
    player.ExtStartArmed = true;
    rig.Hear({0x90, 0x01, 0x2C, 0x80, 0x00, 0xFF});
    EXPECT_TRUE(rig.Sent().empty());
    EXPECT_FALSE(player.IsRunning());
    EXPECT_TRUE(player.ExtStartArmed);
}

TEST_F(JournalTest, StopDisarmsTheExternalStart) {
    player.ExtStartArmed = true;
    player.Stop(TSoundOnStop::KeepPlaying);
    EXPECT_FALSE(player.ExtStartArmed);
}

// A show that follows its soundtrack announces itself as a fresh one does:
// a station that did not know it runs would answer its codes and stop it.
TEST_F(JournalTest, PlayFromSoundAnnouncesTheShowBeforeItsRunningCode) {
    rig.AddConsole(5);
    rig.Cue(100, 5, 0);
    player.FireChannel(5, 1, TFireAction::Send, TFireSource::Manual);
    player.ControlMode = AutonomousControl;
    rig.ClearSent();
    player.PlayFromSound();  // no soundtrack: its position is 0
    EXPECT_TRUE(player.IsRunning());
    EXPECT_EQ(player.JournalCount, 0);
    const auto sent = rig.Sent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].Bytes[0], 0x10);
    EXPECT_EQ(sent[1].Bytes, Wire({0x90, 0, 0, 0x80, 0, 0}));
}

}  // namespace

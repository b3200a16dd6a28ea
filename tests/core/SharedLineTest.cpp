// Two stations A and B and a remote control on one or three shared segments,
// in virtual time: who answers a running code, which stop codes stop a show,
// and that a packet heard on several segments counts once. Each station has
// its own converters (one per segment), port, device list, player, launch
// state and station number (tests/OtherStation.h); the remote control is on
// the first segment.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/kv_encodings.h"
#include "platform/AudioOutput.h"
#include "sim/SimDevices.h"
#include "tests/OtherStation.h"
#include "tests/VirtualRig.h"
#include "utils/Logs.h"

namespace {

constexpr uint8_t TimeCode = 0x90;
constexpr uint8_t ShowStarted = 0x10;
const std::string NotStarted = "Внешняя команда запуска - отменено";

class SharedLineTest : public ::testing::TestWithParam<int> {
protected:
    struct TStation {
        std::unique_ptr<kv_test::TOtherStation> Core;
        std::vector<std::string> Log;
        int RemoteStops = 0;  // stops from the line acted on
        int Warnings = 0;     // of them, those that are no relay of its own (the red warning)
        int Starts = 0;

        TExtPlayer& Player() { return *Core->Player; }
        // Stopped after every cue had come due.
        bool RanToItsEnd() { return !Player().IsRunning() && Player().JournalCount == Core->Scenario.Count(); }
        void As(const std::function<void()>& Fn) { Core->As(Fn); }
        size_t Logged(const std::string& Text) const { return std::count(Log.begin(), Log.end(), Text); }
    };

    SharedLineTest() {
        LogDisabled = true;
        kv::SetAudioOutputFactory(kv::MakeNullAudioOutput);
        for (int i = 0; i < GetParam(); ++i) segments_.push_back(rig_.Line.AddSegment());
        remote_ = rig_.Line.Attach(segments_[0], silent_, "remote control");
        console_ =
            std::make_unique<kv::TSimConsole>(rig_.Line, segments_[0], 5, kv::TSimConsoleKind::Ordinary, 0x268, 64);
        kv::SetDebugOutputSink([this](const std::string& Line) {
            for (TStation* s : {&a, &b})
                if (s->Core && s->Core->Globals.Id == OwnStationId) s->Log.push_back(Line);
        });
    }
    ~SharedLineTest() override {
        for (TStation* s : {&b, &a})
            if (s->Core) s->Core.reset();
        kv::SetDebugOutputSink(nullptr);
        kv::SetAudioOutputFactory(nullptr);
    }

    // A station on every segment, its console 5 on the first, its launch
    // state following its player as the station's launch unit keeps it.
    void Add(TStation& S, uint8_t Id, uint8_t Mode, int LastCueMs) {
        S.Core = std::make_unique<kv_test::TOtherStation>(rig_.Line, segments_, switch_, Id);
        S.Core->Controls->AddDevice(5, 0);
        for (int t = 1000; t <= LastCueMs; t += 1000) {
            TProjectItem cue;
            cue.Time = t;
            cue.Console = 5;
            cue.Channel = t / 1000;
            S.Core->Scenario.Add(cue);
        }
        S.Player().ControlMode = Mode;
        // A relay of its own stop by another station is no emergency stop.
        S.Player().OnRemoteStop = [&S] {
            ++S.RemoteStops;
            if (!S.Player().StopWasAnswer) ++S.Warnings;
        };
        S.Player().OnStateChange = [this, &S] {
            const bool running = S.Player().IsRunning();
            S.Player().WorkState = running ? WorkRunning : WorkArmed;
            if (running) ++S.Starts;
            if (!running && &S == &a && warningsAtAsEnd_.first < 0) warningsAtAsEnd_ = {a.Warnings, b.Warnings};
        };
    }
    void Arm(TStation& S) {
        S.Player().WorkState = WorkArmed;
        S.Player().ExtStartArmed = true;
    }
    // A and B, both armed, on the remote control's start at 0.
    void BothStartOnTheRemote(uint8_t ModeA, uint8_t ModeB, int LastCueMs, uint32_t ThenMs) {
        Add(a, 0x11, ModeA, LastCueMs);
        Add(b, 0x22, ModeB, LastCueMs);
        Arm(a);
        Arm(b);
        Remote({TimeCode, 0, 0, 0x80, 0, 0});
        Advance(ThenMs);
    }

    // Ms of virtual time: the timers, the line, then each station's hand-over.
    void Advance(uint32_t Ms) {
        for (uint32_t i = 0; i < Ms; ++i) {
            rig_.Timers.AdvanceBy(1);
            rig_.Line.Run(0);
            for (TStation* s : {&a, &b})
                if (s->Core) s->Core->Deliver();
        }
    }
    void Remote(const TPacket& Packet) { rig_.Line.TransmitNow(remote_, kv::SimFrame(Packet)); }
    uint64_t Now() { return rig_.Line.Now(); }

    std::vector<kv::TSimFrame> SentBy(TStation& S, uint64_t FromUs = 0) { return S.Core->Sent(FromUs); }
    // Stop codes anyone put on the line from FromUs to ToUs.
    size_t StopCodesOnTheLine(uint64_t FromUs, uint64_t ToUs) {
        size_t n = 0;
        for (const kv::TSimFrame& f : rig_.Line.Frames())
            n += f.StartUs >= FromUs && f.StartUs < ToUs && f.Bytes[0] == TimeCode && f.Bytes[3] == 0;
        return n;
    }
    // When S first sent a frame with this code (and byte 3), on the line's time.
    uint64_t FirstSent(TStation& S, uint8_t Code, int Byte3 = -1) {
        for (const kv::TSimFrame& f : SentBy(S))
            if (f.Bytes[0] == Code && (Byte3 < 0 || f.Bytes[3] == Byte3)) return f.StartUs;
        return UINT64_MAX;
    }
    uint64_t LastSent(TStation& S, uint8_t Code) {
        uint64_t last = 0;
        for (const kv::TSimFrame& f : SentBy(S))
            if (f.Bytes[0] == Code) last = f.StartUs;
        return last;
    }
    // Runs until A's show has stopped, at most Ms; the line time then.
    uint64_t RunUntilAStops(uint32_t Ms) {
        for (uint32_t t = 0; t < Ms && a.Player().IsRunning(); t += 10) Advance(10);
        EXPECT_FALSE(a.Player().IsRunning());
        return Now();
    }

    kv_test::TVirtualRig rig_;
    std::vector<int> segments_;
    kv_test::TStationSwitch switch_;
    struct TSilent final : kv::ISimEndpoint {
        void OnByte(kv::TSimLine&, uint8_t, uint64_t, int) override {}
    } silent_;
    int remote_ = 0;
    std::unique_ptr<kv::TSimConsole> console_;
    std::pair<int, int> warningsAtAsEnd_{-1, -1};
    TStation a, b;
};

// The remote control starts armed A while B waits, in direct and autonomous
// control: A's show runs to its end, no stop code goes out between A's start
// and its end, neither station is warned, B logs the code once as not
// started.
TEST_P(SharedLineTest, ARemoteStartOfOneStationIsStoppedByNobody) {
    for (uint8_t mode : {DirectControl, AutonomousControl}) {
        SCOPED_TRACE(mode == DirectControl ? "direct" : "autonomous");
        a = {};
        b = {};
        warningsAtAsEnd_ = {-1, -1};
        Add(a, 0x11, mode, 3000);
        Add(b, 0x22, DirectControl, 3000);
        Arm(a);
        rig_.Line.ClearFrames();
        Remote({TimeCode, 0, 0, 0x80, 0, 0});
        Advance(50);
        ASSERT_TRUE(a.Player().IsRunning());
        const uint64_t started = FirstSent(a, ShowStarted);
        RunUntilAStops(6000);
        EXPECT_TRUE(a.RanToItsEnd());
        EXPECT_EQ(StopCodesOnTheLine(started, LastSent(a, TimeCode)), 0u);
        EXPECT_EQ(warningsAtAsEnd_, std::make_pair(0, 0));
        EXPECT_EQ(b.Logged(NotStarted), 1u);
        EXPECT_EQ(b.Starts, 0);
        // A's answer went out before its show-started message.
        EXPECT_LT(FirstSent(a, TimeCode, 0), started);
        Advance(TStationLine::StopAnswerWindowMs + 100);
    }
}

// Armed A alone, autonomous: its answer goes out before its show-started
// message, and nothing of A's stops its consoles until its own end.
TEST_P(SharedLineTest, ARemoteStartOfAStationAloneIsAnsweredBeforeItsShowBegins) {
    Add(a, 0x11, AutonomousControl, 3000);
    Arm(a);
    Remote({TimeCode, 0, 0, 0x80, 0, 0});
    Advance(50);
    ASSERT_TRUE(a.Player().IsRunning());
    const uint64_t started = FirstSent(a, ShowStarted);
    EXPECT_LT(FirstSent(a, TimeCode, 0), started);
    RunUntilAStops(6000);
    EXPECT_TRUE(a.RanToItsEnd());
    EXPECT_EQ(StopCodesOnTheLine(started, LastSent(a, TimeCode)), 0u);
    EXPECT_EQ(a.Warnings, 0);
}

// Two armed stations on one remote code: both start, both run to their ends.
TEST_P(SharedLineTest, TwoArmedStationsStartOnOneRemoteCodeAndBothRunToTheirEnds) {
    BothStartOnTheRemote(AutonomousControl, AutonomousControl, 3000, 50);
    EXPECT_TRUE(a.Player().IsRunning());
    EXPECT_TRUE(b.Player().IsRunning());
    RunUntilAStops(6000);
    EXPECT_TRUE(a.RanToItsEnd());
    EXPECT_TRUE(b.RanToItsEnd());
    EXPECT_EQ(a.Starts, 1);
    EXPECT_EQ(b.Starts, 1);
}

// Alone with the remote control, a waiting station answers each of its codes
// with their stop form as the first thing it sends.
TEST_P(SharedLineTest, AWaitingStationAnswersEachRemoteCodeAtOnce) {
    Add(a, 0x11, DirectControl, 3000);
    for (uint8_t word : {0x0A, 0x14}) {
        SCOPED_TRACE(word);
        const uint64_t from = Now();
        Remote({TimeCode, 0, word, 0x80, 0, 0});
        Advance(30);
        const auto sent = SentBy(a, from);
        ASSERT_FALSE(sent.empty());
        EXPECT_EQ(std::vector<uint8_t>(sent[0].Bytes.begin(), sent[0].Bytes.begin() + 6),
                  (std::vector<uint8_t>{TimeCode, 0, word, 0, 0, 0}));
        Advance(970);
    }
    EXPECT_EQ(a.Warnings, 0);
}

// A's own autonomous show, B waiting or armed: no stop code until A's end,
// and B, armed, starts on A's code.
TEST_P(SharedLineTest, AnotherStationsShowIsNeverAnswered) {
    for (bool armed : {false, true}) {
        SCOPED_TRACE(armed ? "B armed" : "B waiting");
        a = {};
        b = {};
        Add(a, 0x11, AutonomousControl, 4000);
        Add(b, 0x22, DirectControl, 9000);
        if (armed) Arm(b);
        rig_.Line.ClearFrames();
        a.As([&] { a.Player().Play(0); });
        RunUntilAStops(7000);
        EXPECT_TRUE(a.RanToItsEnd());
        EXPECT_EQ(StopCodesOnTheLine(0, FirstSent(a, TimeCode, 0)), 0u);  // none before A's closing stop
        EXPECT_EQ(b.Starts, armed ? 1 : 0);
        Advance(TStationLine::StopAnswerWindowMs + 100);
    }
}

// B comes onto the line while A's autonomous show runs, so it never heard
// A's show-started. It asks the stations as it comes up, as the station does
// at its start and at each converter that connects: A's show is then known,
// and B leaves its codes unanswered. Without the question B answers the first
// code it hears, and A takes the answer for an emergency stop.
TEST_P(SharedLineTest, AStationComingOntoTheLineDuringAShowLeavesItAlone) {
    for (bool asks : {true, false}) {
        SCOPED_TRACE(asks ? "B asks" : "B does not ask");
        a = {};
        b = {};
        Add(a, 0x11, AutonomousControl, 4000);
        a.As([&] {
            a.Player().WorkState = WorkArmed;
            a.Player().Play(0);
        });
        Advance(1500);
        Add(b, 0x22, DirectControl, 9000);
        if (asks) b.As([&] { b.Player().AskStationShows(); });
        RunUntilAStops(7000);
        EXPECT_EQ(a.RanToItsEnd(), asks);
        EXPECT_EQ(a.Warnings, asks ? 0 : 1);
        Advance(TStationLine::StopAnswerWindowMs + 100);
    }
}

// A stop from the remote control 150 ms or more after its start stops every
// station that started, whatever time it carries.
TEST_P(SharedLineTest, ARemoteStopAfterItsStartStopsEveryStation) {
    for (uint8_t word : {0x00, 0x05}) {
        SCOPED_TRACE(word);
        a = {};
        b = {};
        BothStartOnTheRemote(AutonomousControl, DirectControl, 9000, 150);
        Remote({TimeCode, 0, word, 0, 0, 0});
        Advance(100);
        EXPECT_FALSE(a.Player().IsRunning());
        EXPECT_FALSE(b.Player().IsRunning());
        EXPECT_EQ(a.Warnings, 1);
        EXPECT_EQ(b.Warnings, 1);
        Advance(TStationLine::StopAnswerWindowMs + 100);
    }
}

// A and B run autonomous shows; A's operator stops A just after one of its
// periodic codes, with the same time word: B stops every time.
TEST_P(SharedLineTest, AStopJustAfterAKnownShowsCodeIsAStop) {
    for (uint32_t afterMs : {0, 20, 50, 90}) {
        SCOPED_TRACE(afterMs);
        a = {};
        b = {};
        Add(a, 0x11, AutonomousControl, 9000);
        Add(b, 0x22, AutonomousControl, 9000);
        a.As([&] { a.Player().Play(0); });
        b.As([&] { b.Player().Play(0); });
        Advance(1000);  // A's first periodic code has just gone out
        Advance(afterMs);
        a.As([&] { a.Player().Stop(TSoundOnStop::KeepPlaying); });
        Advance(50);
        EXPECT_FALSE(b.Player().IsRunning());
        EXPECT_EQ(b.Warnings, 1);
        Advance(TStationLine::StopAnswerWindowMs + 100);
    }
}

// One status request of B draws one answer from A, however many segments
// they share; one stop from the remote control gives one stop and one
// warning on each.
TEST_P(SharedLineTest, APacketHeardOnEverySharedSegmentCountsOnce) {
    Add(a, 0x11, DirectControl, 3000);
    Add(b, 0x22, DirectControl, 3000);
    int answers = 0;
    b.Core->Port->OnPacket = [&](const TPacket& Packet, int) {
        answers += Packet[0] == 0x04 && Packet[3] == 0x11;
        b.Player().HandlePacket(Packet);
    };
    const uint64_t from = Now();
    b.As([&] { b.Core->Port->SendPacket(req::StatusRequest(0x22, 0), -1); });
    Advance(100);
    EXPECT_EQ(answers, 1);
    const auto sent = SentBy(a, from);
    EXPECT_EQ(std::count_if(sent.begin(), sent.end(), [](const kv::TSimFrame& f) { return f.Bytes[0] == 0x04; }),
              GetParam());  // one answer, on each of A's converters

    const uint64_t stopAt = Now();
    Remote({TimeCode, 0, 0x30, 0, 0, 0});
    Advance(100);
    EXPECT_EQ(a.Warnings, 1);
    EXPECT_EQ(b.Warnings, 1);
    for (TStation* s : {&a, &b}) {
        EXPECT_EQ(s->RemoteStops, 2);  // the remote control's stop, and the other station's relay of it
        const auto relayed = SentBy(*s, stopAt);
        EXPECT_EQ(std::count_if(relayed.begin(), relayed.end(),
                                [](const kv::TSimFrame& f) { return f.Bytes[0] == TimeCode && f.Bytes[3] == 0; }),
                  GetParam());  // its stop code once, on each of its converters
    }
}

INSTANTIATE_TEST_SUITE_P(Segments, SharedLineTest, ::testing::Values(1, 3),
                         [](const ::testing::TestParamInfo<int>& Info) {
                             return Info.param == 1 ? std::string("OneSegment") : std::string("ThreeSegments");
                         });

// A converter that gives no echo: A's answer to the remote's start is owed
// for ever. The remote's stop 0.6 s later, with the very bytes of that
// answer, still stops A at once, and nothing fires after it.
TEST(SharedLineNoEcho, AStopWithTheBytesOfTheStationsOwnAnswerStopsItsShow) {
    kv_test::TVirtualRig rig;
    LogDisabled = true;
    kv::SetAudioOutputFactory(kv::MakeNullAudioOutput);
    const int segment = rig.Line.AddSegment();
    kv::TSimConsole console(rig.Line, segment, 5, kv::TSimConsoleKind::Ordinary, 0x268, 64);
    struct TSilent final : kv::ISimEndpoint {
        void OnByte(kv::TSimLine&, uint8_t, uint64_t, int) override {}
    } silent;
    const int remote = rig.Line.Attach(segment, silent, "remote control");
    kv_test::TStationSwitch stations;
    {
        kv_test::TOtherStation a(rig.Line, {segment}, stations, 0x11);
        a.Driver.SetFaults(0, {.NoEcho = true});
        a.Controls->AddDevice(5, 0);
        for (int t = 100; t <= 3000; t += 100) {
            TProjectItem cue;
            cue.Time = t;
            cue.Console = 5;
            cue.Channel = t / 100;
            a.Scenario.Add(cue);
        }
        int warnings = 0;
        a.Player->OnRemoteStop = [&] { ++warnings; };
        a.Player->ExtStartArmed = true;
        auto advance = [&](uint32_t Ms) {
            for (uint32_t i = 0; i < Ms; ++i) {
                rig.Timers.AdvanceBy(1);
                rig.Line.Run(0);
                a.Deliver();
            }
        };
        rig.Line.TransmitNow(remote, kv::SimFrame({TimeCode, 0, 0, 0x80, 0, 0}));
        advance(600);
        ASSERT_TRUE(a.Player->IsRunning());
        rig.Line.TransmitNow(remote, kv::SimFrame({TimeCode, 0, 0, 0, 0, 0}));
        advance(100);
        EXPECT_FALSE(a.Player->IsRunning());
        EXPECT_EQ(warnings, 1);
        const size_t fires = console.Fires.size();
        advance(1000);
        EXPECT_EQ(console.Fires.size(), fires);
        a.As([&] { a.Player.reset(); });
    }
    kv::SetAudioOutputFactory(nullptr);
}

}  // namespace

// Two control stations on one simulated line, in virtual time: the player rig
// is station A, and station B (tests/OtherStation.h) has a port, device list
// and player of its own on a converter of its own on the same segment.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>

#include "sim/ScriptedEndpoint.h"
#include "tests/OtherStation.h"
#include "tests/core/PlayerRig.h"

namespace {

constexpr uint8_t TimeCode = 0x90;

class TwoStationsTest : public ::testing::Test {
protected:
    struct TStation {
        TExtPlayer* Player = nullptr;
        kv_test::TStationGlobals* Globals = nullptr;
        std::vector<int> Endpoints;  // its converters on the line
        std::vector<std::string> Log;
        int RemoteStops = 0;
    };

    TwoStationsTest() {
        OwnStationId = 0x11;
        globalsA = kv_test::TStationGlobals::Current();
        stations.Enter(globalsA);
        other.emplace(rig.Line, std::vector<int>{rig.Segment}, stations, 0x22);
        a = {rig.Player.get(), &globalsA, {rig.Driver.EndpointId(rig.Converter)}, {}, 0};
        b = {other->Player.get(), &other->Globals, other->Endpoints, {}, 0};

        kv::SetDebugOutputSink([this](const std::string& Line) { Current().Log.push_back(Line); });
        for (TStation* s : {&a, &b}) s->Player->OnRemoteStop = [s] { ++s->RemoteStops; };
    }

    ~TwoStationsTest() override {
        stations.Enter(globalsA);
        other.reset();
    }

    // The station whose globals are in place.
    TStation& Current() { return OwnStationId == globalsA.Id ? a : b; }
    void As(TStation& Station, const std::function<void()>& Fn) { stations.As(*Station.Globals, Fn); }

    // Ms of virtual time: both stations' timers, and each station's hand-over
    // of what its converter received, every millisecond.
    void Advance(uint32_t Ms) {
        const uint32_t end = rig.Clock.TickCount() + Ms;
        while (static_cast<int32_t>(end - rig.Clock.TickCount()) > 0) {
            rig.Timers.AdvanceBy(1);
            rig.Line.Run(0);
            As(a, [&] { rig.HandOver(); });
            other->Deliver();
        }
    }

    // The frames a station put on the line from line time FromUs on.
    std::vector<kv::TSimFrame> SentBy(const TStation& Station, uint64_t FromUs = 0) {
        std::vector<kv::TSimFrame> sent;
        for (kv::TSimFrame& frame : rig.Line.Frames())
            if (std::count(Station.Endpoints.begin(), Station.Endpoints.end(), frame.Sender) && frame.StartUs >= FromUs)
                sent.push_back(std::move(frame));
        return sent;
    }
    size_t CodesBy(const TStation& Station, uint8_t Form, uint64_t FromUs = 0) {
        const auto sent = SentBy(Station, FromUs);
        return std::count_if(sent.begin(), sent.end(),
                             [Form](const kv::TSimFrame& f) { return f.Bytes[0] == TimeCode && f.Bytes[3] == Form; });
    }
    size_t StopCodesBy(const TStation& Station, uint64_t FromUs = 0) { return CodesBy(Station, 0, FromUs); }
    static size_t Logged(const TStation& Station, const std::string& Text) {
        return std::count(Station.Log.begin(), Station.Log.end(), Text);
    }

    TPlayerRig rig;
    kv_test::TStationSwitch stations;
    kv_test::TStationGlobals globalsA;
    std::optional<kv_test::TOtherStation> other;
    TProjectList& scenarioB() { return other->Scenario; }
    TStation a, b;
};

// Either station stops its show: both stop, each sends its stop time code at
// most twice, and the line falls quiet. A remote control's stop a second later
// is still acted on by both: the warning (OnRemoteStop), the external start
// disarmed; neither sends its stop time code again.
TEST_F(TwoStationsTest, EitherStopsItsShowBothStopAndTheLineFallsQuiet) {
    TProjectItem cue;
    cue.Time = 60000;  // both shows run until stopped
    cue.Console = 5;
    rig.Scenario.Add(cue);
    scenarioB().Add(cue);
    for (TStation* first : {&a, &b}) {
        SCOPED_TRACE(first == &a ? "A stops" : "B stops");
        TStation& other = first == &a ? b : a;
        rig.Line.ClearFrames();
        As(a, [&] { a.Player->Play(0); });
        As(b, [&] { b.Player->Play(0); });
        Advance(500);
        ASSERT_TRUE(a.Player->IsRunning());
        ASSERT_TRUE(b.Player->IsRunning());
        const int firstBefore = first->RemoteStops, otherBefore = other.RemoteStops;
        As(*first, [&] { first->Player->Stop(TSoundOnStop::KeepPlaying); });
        Advance(1000);
        EXPECT_FALSE(a.Player->IsRunning());
        EXPECT_FALSE(b.Player->IsRunning());
        EXPECT_LE(StopCodesBy(a), 2u);
        EXPECT_LE(StopCodesBy(b), 2u);
        EXPECT_GE(StopCodesBy(other), 1u);  // the other station stopped on the first's code

        a.Player->ExtStartArmed = true;
        b.Player->ExtStartArmed = true;
        const uint64_t remoteAt = rig.Line.Now();
        rig.Hear({0x90, 0, 0, 0, 0, 0});  // the remote control
        Advance(3000);
        EXPECT_EQ(StopCodesBy(a, remoteAt), 0u);
        EXPECT_EQ(StopCodesBy(b, remoteAt), 0u);
        EXPECT_FALSE(a.Player->ExtStartArmed);
        EXPECT_FALSE(b.Player->ExtStartArmed);
        // Each was warned twice: by the other's stop or answer, and by the remote control.
        EXPECT_EQ(first->RemoteStops - firstBefore, 2);
        EXPECT_EQ(other.RemoteStops - otherBefore, 2);
        const uint64_t quietFrom = rig.Line.Now();
        Advance(5000);
        EXPECT_TRUE(SentBy(a, quietFrom).empty());
        EXPECT_TRUE(SentBy(b, quietFrom).empty());
        Advance(TStationLine::StopAnswerWindowMs);
    }
}

// An idle station keeps out of another station's autonomous show: A's 60 s
// show runs to its end, B logs text 96 once and never starts or answers. (That
// the stop at its end leaves B's launch state waiting is the station's part.)
TEST_F(TwoStationsTest, AnIdleStationLeavesAnotherStationsAutonomousShowAlone) {
    for (int i = 0; i < 60; ++i) rig.Cue(1000 * (i + 1), 5, i % 64);
    a.Player->ControlMode = AutonomousControl;
    int recorded = 0, remoteAtEnd = -1, recordedAtEnd = -1;
    a.Player->OnChannelFired = [&](int32_t, int32_t) { ++recorded; };
    a.Player->OnStateChange = [&] {
        if (a.Player->IsRunning() || remoteAtEnd >= 0) return;
        remoteAtEnd = a.RemoteStops;
        recordedAtEnd = recorded;
    };
    bool bRan = false;
    b.Player->OnStateChange = [&] { bRan |= b.Player->IsRunning(); };
    As(a, [&] { a.Player->Play(0); });
    for (int s = 0; s < 62 && a.Player->IsRunning(); ++s) Advance(1000);
    EXPECT_FALSE(a.Player->IsRunning());
    EXPECT_EQ(recordedAtEnd, 60);  // every cue came due: the show ended on its own
    EXPECT_EQ(remoteAtEnd, 0);
    EXPECT_EQ(Logged(b, "Внешняя команда запуска - отменено"), 1u);
    EXPECT_FALSE(bRan);
    const auto sent = SentBy(b);
    for (const auto& frame : sent) EXPECT_FALSE(frame.Bytes[0] == TimeCode && frame.Bytes[3] == 0x80);
    // B's only stop time code is its relay of A's stop at the end.
    EXPECT_EQ(StopCodesBy(b), 1u);
}

// A's autonomous show from 30 s to its last cue 60 s later, B armed for the
// external start: B starts at once at the time of A's first running code, and
// since A's show-started message follows that code, B never answers it with
// the stop form. A's show runs its 60 s without a stop from the line; its stop
// at the end stops B's show.
TEST_F(TwoStationsTest, AnArmedStationStartsOnAnotherStationsShowAndLetsItRun) {
    for (int i = 0; i < 60; ++i) rig.Cue(31000 + 1000 * i, 5, i % 64);
    TProjectItem cue;
    cue.Time = 200000;  // B's show would outlast A's
    cue.Console = 5;
    scenarioB().Add(cue);
    a.Player->ControlMode = AutonomousControl;
    b.Player->ExtStartArmed = true;
    int recorded = 0, recordedAtEnd = -1, remoteAtEnd = -1;
    uint64_t endUs = 0;
    a.Player->OnChannelFired = [&](int32_t, int32_t) { ++recorded; };
    a.Player->OnStateChange = [&] {
        if (a.Player->IsRunning() || remoteAtEnd >= 0) return;
        remoteAtEnd = a.RemoteStops;
        recordedAtEnd = recorded;
        endUs = rig.Line.Now();
    };
    int bStarts = 0;
    int32_t bStartPos = -1;
    b.Player->OnStateChange = [&] {
        if (!b.Player->IsRunning()) return;
        ++bStarts;
        bStartPos = b.Player->StartPos;
    };
    As(a, [&] { a.Player->Play(30000); });
    Advance(100);
    EXPECT_EQ(bStarts, 1);
    EXPECT_EQ(bStartPos, 30000);
    EXPECT_EQ(Logged(b, "Внешняя команда запуска, время: 30000"), 1u);
    EXPECT_FALSE(b.Player->ExtStartArmed);

    for (int s = 0; s < 62 && a.Player->IsRunning(); ++s) Advance(1000);
    EXPECT_FALSE(a.Player->IsRunning());
    EXPECT_EQ(recordedAtEnd, 60);  // every cue came due: the show ended on its own
    EXPECT_EQ(remoteAtEnd, 0);     // no emergency stop on A
    ASSERT_NE(endUs, 0u);
    EXPECT_EQ(StopCodesBy(b), StopCodesBy(b, endUs));  // B's stop codes all came after A's end
    EXPECT_FALSE(b.Player->IsRunning());
    EXPECT_EQ(bStarts, 1);
}

// B armed while A's autonomous show already runs: B starts on A's next
// periodic code and does not answer it: A's show is known to run (its
// show-started message, no show-stopped since).
TEST_F(TwoStationsTest, AStationArmedDuringAnotherStationsShowStartsOnItsNextCodeAndDoesNotAnswer) {
    rig.Cue(20000, 5, 0);
    TProjectItem cue;
    cue.Time = 60000;
    cue.Console = 5;
    scenarioB().Add(cue);
    a.Player->ControlMode = AutonomousControl;
    As(a, [&] { a.Player->Play(0); });
    Advance(2500);
    b.Player->ExtStartArmed = true;
    const uint64_t armedAt = rig.Line.Now();
    Advance(2000);
    EXPECT_TRUE(b.Player->IsRunning());
    EXPECT_EQ(Logged(b, "Внешняя команда запуска, время: 3000"), 1u);
    EXPECT_EQ(StopCodesBy(b, armedAt), 0u);
    EXPECT_TRUE(a.Player->IsRunning());
    EXPECT_EQ(a.RemoteStops, 0);
}

// A started from its soundtrack sends no show-started message: B, armed,
// starts on A's running code, finds A's show by the answer to its status
// request and does not answer the code, so A's show runs on.
TEST_F(TwoStationsTest, AShowStartedFromItsSoundtrackIsFoundByItsStatusAndNotAnswered) {
    rig.Cue(60000, 5, 0);
    TProjectItem cue;
    cue.Time = 60000;
    cue.Console = 5;
    scenarioB().Add(cue);
    a.Player->ControlMode = AutonomousControl;
    // As the main window does: the launch state follows the player.
    a.Player->OnStateChange = [&] { a.Player->WorkState = a.Player->IsRunning() ? WorkRunning : WorkArmed; };
    b.Player->ExtStartArmed = true;
    As(a, [&] { a.Player->PlayFromSound(); });
    Advance(3000);
    EXPECT_TRUE(b.Player->IsRunning());
    EXPECT_EQ(StopCodesBy(b), 0u);
    EXPECT_TRUE(a.Player->IsRunning());
    EXPECT_EQ(a.RemoteStops, 0);
}

}  // namespace

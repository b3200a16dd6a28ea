// Two control stations on one simulated line, in virtual time: the player rig
// is station A, a second port, device list and player on a converter of its
// own on the same segment are station B. The firing core keeps the station's
// port, device list, launch state and station number in globals, so each
// station's code runs with its own set in place (Enter): its clock ticks, its
// hand-over of packets and the test's calls into it.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include "sim/ScriptedEndpoint.h"
#include "tests/core/PlayerRig.h"

namespace {

constexpr uint8_t TimeCode = 0x90;

class TwoStationsTest : public ::testing::Test {
protected:
    struct TStation {
        TPortProto* Port = nullptr;
        TControls* Controls = nullptr;
        TExtPlayer* Player = nullptr;
        int Endpoint = 0;  // its converter on the line
        uint8_t Work = WorkWaiting;
        uint8_t Id = 0;
        std::vector<std::string> Log;
        int RemoteStops = 0;
    };

    TwoStationsTest() {
        a.Port = rig.Port.get();
        a.Controls = rig.Controls.get();
        a.Player = rig.Player.get();
        a.Endpoint = rig.Driver.EndpointId(rig.Converter);
        a.Id = 0x11;
        OwnStationId = a.Id;

        driverB.AddConverter(rig.Segment, "station B");
        portB = std::make_unique<TPortProto>(1, &driverB);
        portB->CommPort->Open();
        b.Port = portB.get();
        b.Controls = &controlsB;
        b.Endpoint = driverB.EndpointId(0);
        b.Id = 0x22;
        Enter(b);
        playerB = std::make_unique<TExtPlayer>();
        b.Player = playerB.get();
        playerB->Scenario = &scenarioB;
        portB->OnPacket = [this](const TPacket& Packet, int From) {
            controlsB.HandlePacket(Packet, From);
            playerB->HandlePacket(Packet);
        };
        Enter(a);

        kv::SetDebugOutputSink([this](const std::string& Line) { current_->Log.push_back(Line); });
        for (TStation* s : {&a, &b}) {
            // Each station's clock ticks with its own globals.
            auto tick = std::move(s->Player->Timer->OnTimer);
            s->Player->Timer->OnTimer = [this, s, tick] { As(*s, tick); };
            s->Player->OnRemoteStop = [s] { ++s->RemoteStops; };
        }
    }

    ~TwoStationsTest() override {
        Enter(a);
        playerB.reset();
    }

    void Enter(TStation& Station) {
        if (current_ == &Station) return;
        if (current_) current_->Work = WorkState;
        PortProto = Station.Port;
        ControlList = Station.Controls;
        WorkState = Station.Work;
        OwnStationId = Station.Id;
        current_ = &Station;
    }
    void As(TStation& Station, const std::function<void()>& Fn) {
        TStation* before = current_;
        Enter(Station);
        Fn();
        Enter(*before);
    }

    // Ms of virtual time: both stations' timers, and each station's hand-over
    // of what its converter received, every millisecond.
    void Advance(uint32_t Ms) {
        const uint32_t end = rig.Clock.TickCount() + Ms;
        while (static_cast<int32_t>(end - rig.Clock.TickCount()) > 0) {
            rig.Timers.AdvanceBy(1);
            rig.Line.Run(0);
            As(a, [&] { Deliver(*a.Port); });
            As(b, [&] { Deliver(*b.Port); });
        }
    }
    static void Deliver(TPortProto& Port) {
        Port.PollConverters();
        if (Port.ParseBuffer() > 0) Port.DispatchPackets();
    }

    // The frames a station put on the line from line time FromUs on.
    std::vector<kv::TSimFrame> SentBy(const TStation& Station, uint64_t FromUs = 0) {
        std::vector<kv::TSimFrame> sent;
        for (kv::TSimFrame& frame : rig.Line.Frames())
            if (frame.Sender == Station.Endpoint && frame.StartUs >= FromUs) sent.push_back(std::move(frame));
        return sent;
    }
    size_t StopCodesBy(const TStation& Station, uint64_t FromUs = 0) {
        const auto sent = SentBy(Station, FromUs);
        return std::count_if(sent.begin(), sent.end(),
                             [](const kv::TSimFrame& f) { return f.Bytes[0] == TimeCode && f.Bytes[3] == 0; });
    }
    static size_t Logged(const TStation& Station, const std::string& Text) {
        return std::count(Station.Log.begin(), Station.Log.end(), Text);
    }

    TPlayerRig rig;
    kv::TSimConverterDriver driverB{rig.Line};
    std::unique_ptr<TPortProto> portB;
    TControls controlsB;
    TProjectList scenarioB;
    std::unique_ptr<TExtPlayer> playerB;
    TStation a, b;

private:
    TStation* current_ = nullptr;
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
    scenarioB.Add(cue);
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
        As(*first, [&] { first->Player->Stop(false); });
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
        Advance(TCommonPlayer::StopAnswerWindow);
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

// Armed for the external start, B answers A's first running time code with its
// stop form and starts at the time the code carries.
TEST_F(TwoStationsTest, AnArmedStationStartsAtTheCodesTime) {
    rig.Cue(31000, 5, 0);
    TProjectItem cue;
    cue.Time = 40000;
    cue.Console = 5;
    scenarioB.Add(cue);
    a.Player->ControlMode = AutonomousControl;
    b.Player->ExtStartArmed = true;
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
    const auto sent = SentBy(b);
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent[0].Bytes, Wire({0x90, 0x01, 0x2C, 0x00, 0x00, 0x00}));
    EXPECT_FALSE(b.Player->ExtStartArmed);
}

}  // namespace

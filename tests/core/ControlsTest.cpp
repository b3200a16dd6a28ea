// The device list through the simulated line: classification of what answers
// a probe, devices dropped and followed, console announcements, the station
// query and answer between PC stations, and a full search pass in virtual time.
#include <gtest/gtest.h>

#include <charconv>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "tests/core/ControlsFixture.h"

#include "platform/ProgramVersionConfig.h"
#include "sim/ScriptedEndpoint.h"

using kv::TScriptedAnswer;
using kv::TSimConsole;
using kv::TSimConsoleKind;

namespace {

class ControlsTest : public ControlsFixture {
protected:
    ControlsTest() {
        OwnStationId = 0x21;  // fixed, so that no station message looks like a reply code
        controls.OnChange = [this](int Number) { changes.push_back(Number); };
        controls.OnSearchProgress = [this](int Percent, int Number) { progress.emplace_back(Percent, Number); };
        port->OnPacket = [this](const TPacket& Packet, int Port) { controls.HandlePacket(Packet, Port); };
    }

    TCommonDevice* Probe(int Number) {
        controls.ScanNumber = Number;
        controls.SearchTimerTick();
        return controls.FindByNumber(Number);
    }
    // The station step, then time for the stations to answer, then the hand-over.
    void StationStep() {
        controls.ScanNumber = 255;
        controls.SearchTimerTick();
        clock.Advance(200);
        PumpPackets();
    }
    // Frames on the line with this code, sent by the PC's converters.
    std::vector<kv::TSimFrame> SentFrames(uint8_t Code) {
        std::vector<kv::TSimFrame> found;
        for (auto& frame : line.Frames()) {
            const bool fromPc =
                frame.Sender == driver.EndpointId(converter0) || frame.Sender == driver.EndpointId(converter1);
            if (fromPc && !frame.Bytes.empty() && frame.Bytes[0] == Code) found.push_back(frame);
        }
        return found;
    }

    TControls controls{*port};
    std::vector<int> changes;
    std::vector<std::pair<int, int>> progress;
};

struct KindCase {
    uint8_t Model;
    int Channels;
    int LinkTag;
    uint8_t ExpectKind;
};

class ClassificationTest : public ControlsTest, public ::testing::WithParamInterface<KindCase> {};

TEST_P(ClassificationTest, ModelLetterAndChannelCountPickTheClass) {
    const KindCase& c = GetParam();
    TSimConsole sim(line, segment1, 17, TSimConsoleKind::Ordinary, 0x36B, c.Channels);
    sim.Model = c.Model;
    sim.LinkTag = c.LinkTag;
    TCommonDevice* device = Probe(17);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->Kind, c.ExpectKind);
    EXPECT_EQ(device->LinkTag, c.LinkTag);
    EXPECT_EQ(device->Port, converter1);
    EXPECT_EQ(device->Version, 0x36B);
    EXPECT_EQ(static_cast<TCommonControl*>(device)->ChannelCount, c.Channels);
    EXPECT_EQ(changes, (std::vector<int>{17}));
}

INSTANTIATE_TEST_SUITE_P(Letters, ClassificationTest,
                         ::testing::Values(KindCase{'A', 64, -1, KindAuto}, KindCase{'A', 64, 42, KindAuto},
                                           KindCase{'R', 8, -1, KindHV}, KindCase{'Q', 16, 200, KindHV},
                                           KindCase{'A', 4, -1, KindHV}, KindCase{'P', 4, -1, KindMotor},
                                           KindCase{'P', 64, 7, KindMotor}));

TEST_F(ControlsTest, ConsoleWithoutClockAnswerIsAnOrdinaryConsoleWithoutLinkTag) {
    kv::TScriptedEndpoint sim(line, segment0, "old console");
    sim.Answer(TScriptedAnswer::Reply({0x7F, 'v', '1', '4', '0', 17}));  // the probe, then silence
    TCommonDevice* device = Probe(17);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->Kind, KindAuto);
    EXPECT_EQ(device->LinkTag, -1);
    EXPECT_EQ(device->Port, converter0);
    EXPECT_EQ(changes, (std::vector<int>{17}));
    // No identify query went out before it was created.
    ASSERT_GE(sim.Requests().size(), 3u);
    EXPECT_EQ(sim.Requests()[1][0], 0x89);
    EXPECT_EQ(sim.Requests()[2][0], 0x80);
}

TEST_F(ControlsTest, ConsoleThatAnswersTheClockButNotTheIdentifyIsNotAdded) {
    kv::TScriptedEndpoint sim(line, segment0, "console");
    sim.Answer(TScriptedAnswer::Reply({0x7F, 'v', '3', '6', 'B', 17}));
    sim.Answer(TScriptedAnswer::Reply({0x76, 0, 0, 'R', 0, 17}));
    EXPECT_EQ(Probe(17), nullptr);
    EXPECT_EQ(controls.Count(), 0);
    EXPECT_TRUE(changes.empty());
}

TEST_F(ControlsTest, RemoteControlRadioModuleAndNothingAt200To239) {
    kv::TSimRemoteControl remote(line, segment1, 0x146);
    kv::TSimRadioModule radio(line, segment0, 241, 0x120);
    TCommonDevice* r = Probe(0);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->Kind, KindRemote);
    EXPECT_EQ(r->Port, converter1);
    EXPECT_EQ(r->Version, 0x146);
    TCommonDevice* m = Probe(241);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->Kind, KindRadio);
    EXPECT_EQ(m->Port, converter0);
    kv::TScriptedEndpoint odd(line, segment0, "device at 220");
    odd.Answer(TScriptedAnswer::Reply({0x7F, 'v', '1', '0', '0', 220}));
    EXPECT_EQ(Probe(220), nullptr);
    EXPECT_EQ(odd.Requests().size(), 1u);  // probed, answered, nothing more asked
    EXPECT_EQ(Probe(220), nullptr);        // and a failed probe there changes nothing
    EXPECT_EQ(controls.Count(), 2);
    EXPECT_EQ(controls.HasRemoteControl(), 1);
    EXPECT_EQ(controls.RadioModuleCount(), 1);
    EXPECT_EQ(controls.ConsoleCount(), 0);
    EXPECT_EQ(changes, (std::vector<int>{0, 241}));

    // A module refreshed while it does not answer counts as a radio error.
    radio.Faults.Silent = true;
    ASSERT_EQ(controls.AddDevice(241, converter0), m);
    EXPECT_EQ(m->LastError, -3);
    EXPECT_EQ(controls.RadioErrorCount(), 1);
    EXPECT_EQ(Probe(241), nullptr);
    EXPECT_EQ(controls.RadioModuleCount(), 0);
    EXPECT_EQ(changes, (std::vector<int>{0, 241, 241, 241}));
}

TEST_F(ControlsTest, DeviceThatMissesOneProbeIsDroppedAndComesBackAsANewObject) {
    TSimConsole sim(line, segment0, 17, TSimConsoleKind::Ordinary, 0x268, 16);
    TCommonDevice* first = Probe(17);
    ASSERT_NE(first, nullptr);
    sim.Faults.Silent = true;
    EXPECT_EQ(Probe(17), nullptr);
    EXPECT_EQ(changes, (std::vector<int>{17, 17}));
    EXPECT_EQ(controls.Count(), 0);
    sim.Faults.Silent = false;
    TCommonDevice* again = Probe(17);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->Version, 0x268);
    EXPECT_EQ(changes.size(), 3u);
}

// A probe answer that names another bus number is not the probed number's:
// no phantom console appears at the number probed after a console that
// answers late, or at one that another device answers for.
TEST_F(ControlsTest, AProbeAnswerFromAnotherNumberAddsNoDevice) {
    TSimConsole late(line, segment0, 17, TSimConsoleKind::Ordinary, 0x268, 16);
    kv::TScriptedEndpoint other(line, segment0, "console 30");
    other.RequestCode = 0x80;
    late.Faults.LateNext = 1;
    late.Faults.LateUs = 100000;  // answers in the window of the next number
    EXPECT_EQ(Probe(17), nullptr);
    EXPECT_EQ(Probe(18), nullptr);
    other.Answer(TScriptedAnswer::Reply(kv::SimPacket({0x7F, 'v', '2', '6', '8', 30})));
    EXPECT_EQ(Probe(19), nullptr);  // 30 answers when 19 is asked
    EXPECT_EQ(controls.Count(), 0);
    EXPECT_TRUE(changes.empty());
    // The console answers in time: it is found at its own number.
    ASSERT_NE(Probe(17), nullptr);
    EXPECT_EQ(controls.Count(), 1);
}

TEST_F(ControlsTest, DeviceThatMovedToAnotherConverterKeepsItsObject) {
    auto sim = std::make_unique<TSimConsole>(line, segment0, 17, TSimConsoleKind::Ordinary, 0x268, 16);
    TCommonDevice* device = Probe(17);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->Port, converter0);
    static_cast<TCommonControl*>(device)->ChannelState[0] = ChannelConnected;  // kept across refreshes
    sim = std::make_unique<TSimConsole>(line, segment1, 17, TSimConsoleKind::Ordinary, 0x268, 16);
    EXPECT_EQ(Probe(17), device);
    EXPECT_EQ(device->Port, converter1);
    EXPECT_EQ(static_cast<TCommonControl*>(device)->ChannelState[0], ChannelConnected);
}

TEST_F(ControlsTest, AnnouncementsAreTakenOnlyWithTheirModeBit) {
    TSimConsole sim(line, segment1, 17, TSimConsoleKind::HighVoltage, 0x268, 4);
    sim.Announce();
    clock.Advance(20);
    PumpPackets();
    EXPECT_EQ(controls.Count(), 0);

    controls.SetSearchMode(SearchTakeAnnouncements);
    EXPECT_FALSE(controls.SearchTimer->Enabled());
    sim.Announce();
    clock.Advance(20);
    PumpPackets();
    TCommonDevice* device = controls.FindByNumber(17);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->Kind, KindHV);
    EXPECT_EQ(device->Port, converter1);
    EXPECT_EQ(changes, (std::vector<int>{17}));
}

TEST_F(ControlsTest, StationQueriesAreAnsweredAfterARandomPauseWhateverTheSearchMode) {
    const char* version = KV_VERSION_TEXT;
    int major = 0;
    std::from_chars(version, version + std::strlen(version), major);
    kv::TScriptedEndpoint peer(line, segment0, "station 0x33");

    struct QueryCase {
        uint8_t Asked;
        bool Answered;
    };
    for (const QueryCase& c : {QueryCase{0, true}, QueryCase{0x21, true}, QueryCase{0x22, false}}) {
        SCOPED_TRACE(c.Asked);
        line.ClearFrames();
        peer.Send(kv::SimFrame({0x01, 0, 0, 0x33, c.Asked, 0xFF}));
        clock.Advance(10);
        const uint64_t queried = line.Now();
        PumpPackets();
        const auto answers = SentFrames(0x02);
        if (!c.Answered) {
            EXPECT_TRUE(answers.empty());
            continue;
        }
        ASSERT_EQ(answers.size(), 2u);  // on every converter
        const TPacketBytes expected{0x02, static_cast<uint8_t>(major), 0, 0x21, 0x33, 0xFF};
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), answers[0].Bytes.begin()));
        EXPECT_EQ(answers[0].Bytes.size(), 7u);
        EXPECT_LT(answers[0].StartUs - queried, 150000u + 5000u);  // pause plus the write's own 2 ms
    }
    EXPECT_EQ(controls.Count(), 0);
}

TEST_F(ControlsTest, StationAnswersAreTakenOnlyWithTheModeBitAndARealStationNumber) {
    kv::TScriptedEndpoint peer(line, segment1, "station");
    auto answer = [&](uint8_t Station) {
        peer.Send(kv::SimFrame({0x02, 4, 0, Station, 0x55, 0xFF}));  // addressed to another station
        clock.Advance(10);
        PumpPackets();
    };
    answer(0x40);
    EXPECT_EQ(controls.Count(), 0);
    controls.Flags = SearchTakeAnnouncements;
    answer(0);
    EXPECT_EQ(controls.Count(), 0);
    answer(0x40);
    answer(0x40);  // the same answer again, with no station step between: not taken
    ASSERT_EQ(controls.SoftControlCount(), 1);
    EXPECT_EQ(controls.FindSoftControl(0x40)->Port, converter1);
    EXPECT_EQ(changes, (std::vector<int>{255}));
}

// Station B has a converter on each of A's segments and answers on both: each
// of its answers reaches A twice. A pass of the search finds every console
// and queries B at most once, whatever copies of its answers come in.
TEST_F(ControlsTest, AStationOnBothConvertersIsQueriedOncePerPass) {
    TSimConsole first(line, segment0, 10, TSimConsoleKind::Ordinary, 0x36B, 64);
    TSimConsole second(line, segment1, 20, TSimConsoleKind::Ordinary, 0x268, 16);
    kv::TSimStation stationB0(line, segment0, 0x42, 1, 5);
    kv::TSimStation stationB1(line, segment1, 0x42, 1, 6);
    stationB0.OtherConverter = &stationB1;
    stationB1.OtherConverter = &stationB0;

    controls.SetSearchMode(SearchTakeAnnouncements | SearchRunning);
    const uint32_t start = clock.TickCount();
    std::vector<size_t> queriesPerPass;
    size_t queriesBefore = 0;
    while (queriesPerPass.size() < 3 && clock.TickCount() - start < 120000) {
        const size_t steps = progress.size();
        timers.AdvanceBy(5);
        PumpPackets();
        // A pass ends with the number before the station step.
        if (progress.size() == steps || progress.back().second != 254) continue;
        size_t queries = 0;
        for (const auto& frame : SentFrames(0x01)) queries += frame.Bytes[4] == 0x42;
        queriesPerPass.push_back(queries - queriesBefore);
        queriesBefore = queries;
        // The first stretch, 240 to 254, probes no console.
        if (queriesPerPass.size() == 1) continue;
        SCOPED_TRACE(queriesPerPass.size() - 1);
        EXPECT_NE(controls.FindByNumber(10), nullptr);
        EXPECT_NE(controls.FindByNumber(20), nullptr);
        EXPECT_EQ(queriesPerPass.back(), 1u);  // the refresh of the one answer taken
    }
    controls.SetSearchMode(0);
    ASSERT_EQ(queriesPerPass.size(), 3u);
    EXPECT_EQ(queriesPerPass[0], 0u);
    ASSERT_EQ(controls.SoftControlCount(), 1);
    EXPECT_EQ(controls.FindSoftControl(0x42)->Version, 1);
}

TEST_F(ControlsTest, StationThatStopsAnsweringGoesAtTheSecondStationStep) {
    kv::TSimStation peer(line, segment1, 77, 2);
    controls.Flags = SearchTakeAnnouncements | SearchRunning;
    StationStep();
    TSoftControl* station = controls.FindSoftControl(77);
    ASSERT_NE(station, nullptr);
    EXPECT_EQ(station->Port, converter1);
    EXPECT_EQ(station->Version, 2);
    EXPECT_EQ(station->Stale, 0);
    EXPECT_EQ(changes, (std::vector<int>{255}));
    // The broadcast on both converters, then the query of the new station alone.
    const auto queries = SentFrames(0x01);
    ASSERT_EQ(queries.size(), 3u);
    EXPECT_EQ(queries[0].Bytes, kv::SimFrame({0x01, 0, 0, 0x21, 0, 0xFF}));
    EXPECT_EQ(queries[1].Bytes, kv::SimFrame({0x01, 0, 0, 0x21, 0, 0xFF}));
    EXPECT_EQ(queries[2].Bytes, kv::SimFrame({0x01, 0, 0, 0x21, 77, 0xFF}));
    EXPECT_EQ(queries[2].Segment, segment1);

    StationStep();  // answers again: one station, refreshed
    EXPECT_EQ(controls.SoftControlCount(), 1);
    EXPECT_EQ(controls.FindSoftControl(77), station);
    peer.Faults.Silent = true;
    changes.clear();
    StationStep();
    EXPECT_EQ(controls.SoftControlCount(), 1);
    EXPECT_EQ(station->Stale, 1);
    StationStep();
    EXPECT_EQ(controls.SoftControlCount(), 0);
    EXPECT_TRUE(changes.empty());
}

TEST_F(ControlsTest, StartingASearchMarksStationsStaleAndStartsAt240) {
    kv::TSimStation peer(line, segment0, 77, 2);
    controls.Flags = SearchTakeAnnouncements;
    StationStep();
    ASSERT_EQ(controls.SoftControlCount(), 1);
    peer.Faults.Silent = true;
    port->Timeout = 40;
    controls.SetSearchMode(SearchTakeAnnouncements | SearchRunning);
    EXPECT_EQ(controls.FindSoftControl(77)->Stale, 1);
    EXPECT_EQ(controls.ScanNumber, 240);
    EXPECT_EQ(controls.SearchTimer->Interval(), 40u);
    EXPECT_TRUE(controls.SearchTimer->Enabled());
    StationStep();  // the first station step after the start removes it
    EXPECT_EQ(controls.SoftControlCount(), 0);

    controls.ScanNumber = 17;
    controls.SetSearchMode(0);
    EXPECT_FALSE(controls.SearchTimer->Enabled());
    EXPECT_EQ(controls.ScanNumber, 17);
    timers.AdvanceBy(1000);
    EXPECT_EQ(controls.ScanNumber, 17);
}

TEST_F(ControlsTest, SortAndFindersCompareBusNumbersOnly) {
    kv::TSimRadioModule radio(line, segment0, 240, 0x100);
    TSimConsole console(line, segment0, 5, TSimConsoleKind::Ordinary, 0x268, 8);
    kv::TSimRemoteControl remote(line, segment0, 0x146);
    EXPECT_EQ(controls.AddDevice(255, converter0), nullptr);  // stations come by their answer only
    EXPECT_EQ(controls.AddDevice(230, converter0), nullptr);
    ASSERT_NE(controls.AddDevice(240, converter0), nullptr);
    EXPECT_EQ(controls.FirstConsoleIndex(), -1);
    EXPECT_EQ(controls.LastConsoleIndex(), -1);
    ASSERT_NE(controls.AddDevice(5, converter0), nullptr);
    TSoftControl* a = controls.AddSoftControl(10, converter0);
    ASSERT_NE(controls.AddDevice(0, converter0), nullptr);
    TSoftControl* b = controls.AddSoftControl(11, converter0);
    EXPECT_EQ(changes, (std::vector<int>{240, 5, 255, 0, 255}));

    controls.SortByNumber();
    ASSERT_EQ(controls.Count(), 5);
    EXPECT_EQ(controls.GetItem(0)->Number, 0);
    EXPECT_EQ(controls.GetItem(1)->Number, 5);
    EXPECT_EQ(controls.GetItem(2)->Number, 240);
    EXPECT_EQ(controls.GetItem(3), a);
    EXPECT_EQ(controls.GetItem(4), b);
    EXPECT_EQ(controls.FirstConsoleIndex(), 1);
    EXPECT_EQ(controls.LastConsoleIndex(), 1);
    EXPECT_EQ(controls.SoftControlCount(), 2);
    EXPECT_EQ(controls.FindSoftControl(11), b);
    EXPECT_EQ(controls.FindSoftControl(12), nullptr);
    EXPECT_EQ(b->Version, 0);  // nobody answered its query
    EXPECT_THROW(controls.GetItem(5), std::out_of_range);
    EXPECT_THROW(controls.GetItem(-1), std::out_of_range);
}

TEST_F(ControlsTest, CreateControlListMakesTheIdleGlobalList) {
    ASSERT_EQ(ControlList, nullptr);
    CreateControlList(*port);
    ASSERT_NE(ControlList, nullptr);
    EXPECT_EQ(ControlList->Flags, 0);
    EXPECT_EQ(ControlList->Count(), 0);
    EXPECT_FALSE(ControlList->SearchTimer->Enabled());
    delete ControlList;
    ControlList = nullptr;
}

// A full pass over an installation of three consoles on two converters, a
// radio module, the remote control and another station, in virtual time.
TEST_F(ControlsTest, FullSearchPassFindsTheInstallation) {
    TSimConsole ordinary(line, segment0, 10, TSimConsoleKind::Ordinary, 0x36B, 64);
    ordinary.LinkTag = 42;
    TSimConsole hv(line, segment1, 20, TSimConsoleKind::HighVoltage, 0x268, 4);
    TSimConsole motor(line, segment1, 30, TSimConsoleKind::Motor, 0x165, 4);
    kv::TSimRadioModule radio(line, segment0, 245, 0x120);
    kv::TSimRemoteControl remote(line, segment1, 0x146);
    // Its seed makes it answer the broadcast within 30 ms, before the probe of
    // number 0 goes out: an answer that runs into the probe's write can spoil
    // its echo check, and the remote control then misses this pass.
    kv::TSimStation peer(line, segment0, 99, 1, 11);

    controls.SetSearchMode(SearchTakeAnnouncements | SearchRunning);
    const uint32_t start = clock.TickCount();
    while (progress.size() < 256 && clock.TickCount() - start < 60000) {
        timers.AdvanceBy(5);
        PumpPackets();
    }
    controls.SetSearchMode(0);

    ASSERT_EQ(progress.size(), 256u);
    EXPECT_EQ(progress.front(), std::make_pair(94, 240));
    EXPECT_EQ(progress[15], std::make_pair(100, 255));
    EXPECT_EQ(progress[16], std::make_pair(0, 0));
    EXPECT_EQ(progress[16 + 127], std::make_pair(50, 127));  // 49.8
    EXPECT_EQ(progress.back(), std::make_pair(94, 239));
    EXPECT_EQ(controls.ScanNumber, 240);

    struct Expect {
        int Number;
        uint8_t Kind;
        int Port;
        int LinkTag;
    };
    const Expect expected[] = {{245, KindRadio, converter0, -1},
                               {0, KindRemote, converter1, -1},
                               {10, KindAuto, converter0, 42},
                               {20, KindHV, converter1, -1},
                               {30, KindMotor, converter1, -1}};
    std::string found;
    for (int i = 0; i < controls.Count(); ++i) found += std::to_string(controls.GetItem(i)->Number) + " ";
    ASSERT_EQ(controls.Count(), 6) << found;
    for (const Expect& e : expected) {
        SCOPED_TRACE(e.Number);
        TCommonDevice* device = controls.FindByNumber(e.Number);
        ASSERT_NE(device, nullptr);
        EXPECT_EQ(device->Kind, e.Kind);
        EXPECT_EQ(device->Port, e.Port);
        EXPECT_EQ(device->LinkTag, e.LinkTag);
        EXPECT_EQ(device->LastError, 0);
    }
    TSoftControl* station = controls.FindSoftControl(99);
    ASSERT_NE(station, nullptr);
    EXPECT_EQ(station->Port, converter0);
    EXPECT_EQ(station->Version, 1);
    EXPECT_EQ(controls.ConsoleCount(), 3);
    EXPECT_EQ(static_cast<TCommonControl*>(controls.FindByNumber(10))->ChannelCount, 64);
    EXPECT_DOUBLE_EQ(static_cast<TCommonControl*>(controls.FindByNumber(20))->OutputVoltage, 400.0);
    EXPECT_EQ(std::count(changes.begin(), changes.end(), 255), 1);
}

}  // namespace

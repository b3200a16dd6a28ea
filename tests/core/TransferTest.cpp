// Scenario memory transfers through the simulated line: the packets each
// firmware generation receives, write then verify end to end, what a verify
// finds, cancelling, failures, the erase and its reply windows, the checks
// that refuse a cue before anything is sent, the read-back that proves a
// write to consoles that never acknowledge, and the progress figures.
#include <gtest/gtest.h>

#include "tests/core/TransferFixture.h"

#include "core/BlackBox.h"
#include "sim/SimDevices.h"
#include "utils/Localizer.h"

#include <algorithm>
#include <functional>
#include <set>

using kv::TSimConsole;
using kv::TSimConsoleKind;

namespace {

// Adds nothing to TransferFixture, so each test below gets the fixture's recording of sent frames,
// progress calls and log lines.
class TransferTest : public TransferFixture {};

// Six bytes in wire order, in the same form Sent() returns, so whole packets compare in one
// EXPECT_EQ.
TPacketBytes P(uint8_t B0, uint8_t B1, uint8_t B2, uint8_t B3, uint8_t B4, uint8_t B5) {
    return TPacketBytes{B0, B1, B2, B3, B4, B5};
}
// The record a write sends for a slot with no cue: time bytes 0xFF 0xFF, then the line channel
// with its low byte first. For example, LineChannel 300 (0x12C) gives 0x2C in byte 3 and 0x01 in
// byte 4.
TPacketBytes NoCueRecord(int LineChannel, uint8_t Number) {
    return P(0x91, 0xFF, 0xFF, static_cast<uint8_t>(LineChannel & 0xFF), static_cast<uint8_t>(LineChannel >> 8),
             Number);
}

// --- what each generation receives -----------------------------------------

TEST_F(TransferTest, PerChannelConsoleGetsItsCuesThenEveryOtherChannelCleared) {
    // A per-channel generation: the console keeps one time per channel, so a write must touch all
    // 16 channels.
    TSimConsole& sim = AddConsole(3, 0x140, 16);
    // An earlier scenario left fire times on channels 1, 3 and 9.
    for (int ch : {0, 2, 8}) sim.ChannelTimes[ch] = {0x00, 0x32, static_cast<uint8_t>(ch + 1), 0x00};
    // The cues are given out of time order. The expected packets and progress calls show the write
    // takes them by time, 1500 ms first.
    TProjectList scenario = Scenario({Cue(12340, 3, 5), Cue(1500, 3, 2)});
    StartRecording();
    ASSERT_EQ(controls.WriteScenario(scenario), 0);

    // 1500 ms is 15 (0x0F) hundreds of ms in byte 2. 12340 ms is 123 (0x7B) hundreds, and its
    // remaining 40 ms appears in byte 4 as 0x40.
    std::vector<TPacketBytes> expect{P(0x91, 0x00, 0x0F, 0x02, 0x00, 3), P(0x91, 0x00, 0x7B, 0x05, 0x40, 3)};
    // Channels 2 and 5 hold cues. Each of the other 14 channels is sent an empty time, and that is
    // what clears channels 1, 3 and 9 left from before.
    for (int c : {1, 3, 4, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}) expect.push_back(NoCueRecord(c, 3));
    EXPECT_EQ(Sent(0x91), expect);
    for (int ch : {0, 2, 8})
        EXPECT_EQ(sim.ChannelTimes[ch], (TSimConsole::TRecord{0xFF, 0xFF, uint8_t(ch + 1), 0})) << ch;
    // Each unanswered record write is followed by its 70 ms pause.
    const auto frames = SentFrames(0x91);
    // StartUs counts microseconds, so 70000 is the 70 ms gap.
    for (size_t i = 1; i < frames.size(); ++i) EXPECT_GE(frames[i].StartUs - frames[i - 1].StartUs, 70000u);
    // Percent is the cue's place among the 2 cues in time order: 0 of 2 gives 0, 1 of 2 gives 50.
    // Index is the device's place in the list, Number the console, Channel is 1-based.
    EXPECT_EQ(calls, (std::vector<ProgressCall>{{0, 0, 3, 2}, {50, 0, 3, 5}, FinalCall}));

    StartRecording();
    // Verify reads back only the channels that hold cues. The cleared channels are not read again
    // here.
    EXPECT_EQ(controls.VerifyScenario(scenario), 0);
    EXPECT_EQ(Sent(0x92), (std::vector<TPacketBytes>{P(0x92, 0, 0, 0x02, 0x00, 3), P(0x92, 0, 0, 0x05, 0x00, 3)}));
}

TEST_F(TransferTest, SequentialConsoleGetsItsRecordsThenNumberedFiller) {
    // A sequential generation: records are stored one after another, not one per channel.
    TSimConsole& sim = AddConsole(4, 0x150, 16);
    TProjectList scenario = Scenario({Cue(1000, 4, 7), Cue(2010, 4, 1), Cue(3000, 4, 16)});
    StartRecording();
    ASSERT_EQ(controls.WriteScenario(scenario), 0);

    // Records go in time order. 2010 ms is 20 (0x14) hundreds, with the 10 ms remainder as 0x10 in
    // byte 4; channel 16 is 0x10 in byte 3.
    std::vector<TPacketBytes> expect{P(0x91, 0x00, 0x0A, 0x07, 0x00, 4), P(0x91, 0x00, 0x14, 0x01, 0x10, 4),
                                     P(0x91, 0x00, 0x1E, 0x10, 0x00, 4)};
    // The three cue records take slots 1 to 3. The filler records carry the slot numbers 4 to 16
    // in their channel field, so every one of the 16 records is written.
    for (int c = 4; c <= 16; ++c) expect.push_back(NoCueRecord(c, 4));
    EXPECT_EQ(Sent(0x91), expect);
    // One record per channel: the 16-channel console ends up with exactly 16 records.
    EXPECT_EQ(sim.Records.size(), 16u);
    EXPECT_EQ(controls.VerifyScenario(scenario), 0);
}

TEST_F(TransferTest, FineConsoleRecordsAreEchoedAndFillEveryRecord) {
    // A fine-time generation with 512 channels, so a write fills 512 records.
    TSimConsole& sim = AddConsole(5, 0x165, 512);
    TProjectList scenario = Scenario({Cue(12344, 5, 300)});
    StartRecording();
    ASSERT_EQ(controls.WriteScenario(scenario), 0);
    const auto sent = Sent(0x91);
    ASSERT_EQ(sent.size(), 512u);
    // Channel 300 is 0x12C: byte 3 holds 0x2C and bit 0 of byte 4 holds the ninth bit. The 44 ms
    // remainder shows as 0x44, and together they give 0x45.
    EXPECT_EQ(sent[0], P(0x91, 0x00, 0x7B, 0x2C, 0x45, 5));
    EXPECT_EQ(sent[1], NoCueRecord(2, 5));
    // The record's channel field ends at line channel 511: the last filler repeats it.
    EXPECT_EQ(sent[510], NoCueRecord(511, 5));
    // Index 511 is slot 512, one past what the field can name, so it carries the same channel as
    // slot 511.
    EXPECT_EQ(sent[511], NoCueRecord(511, 5));
    // Every one of the 512 writes reaches the model; the echo handling drops none of them.
    EXPECT_EQ(RequestsWithCode(sim, 0x91).size(), 512u);
    EXPECT_EQ(controls.VerifyScenario(scenario), 0);
    // For this generation, verify counts records from 1 in byte 3 rather than naming a cue's
    // channel.
    EXPECT_EQ(Sent(0x92).front(), P(0x92, 0, 0, 0x01, 0x00, 5));
}

TEST_F(TransferTest, MotorConsoleGetsThreeRecordsPerCueAndNoFiller) {
    // A motor console at 0x165 with 4 channels.
    TSimConsole& sim = AddConsole(6, 0x165, 4, TSimConsoleKind::Motor);
    TProjectList scenario = Scenario({MotorCue(12300, 6, 53, 25, 127), MotorCue(500, 6, 50, 90, 0)});
    StartRecording();
    ASSERT_EQ(controls.WriteScenario(scenario), 0);
    // Each cue takes three records, numbered 0, 1 and 2 in byte 4, all with the cue's hundreds of
    // ms in byte 2 (500 ms gives 5, 12300 ms gives 123). The 500 ms cue goes first.
    EXPECT_EQ(Sent(0x91), (std::vector<TPacketBytes>{P(0x91, 0x00, 0x05, 90, 0, 6), P(0x91, 0x00, 0x05, 0, 1, 6),
                                                     P(0x91, 0x00, 0x05, 0x98, 2, 6), P(0x91, 0x00, 0x7B, 127, 0, 6),
                                                     P(0x91, 0x00, 0x7B, 25, 1, 6), P(0x91, 0x00, 0x7B, 0x81, 2, 6)}));
    // Both motor cues report channel 1, and the percent counts cues: 0 of 2, then 1 of 2.
    EXPECT_EQ(calls, (std::vector<ProgressCall>{{0, 0, 6, 1}, {50, 0, 6, 1}, FinalCall}));
    // 2 cues of 3 records each make 6, with no filler records after them.
    EXPECT_EQ(sim.Records.size(), 6u);
    // Its cues go where its last write ended: it is erased first.
    EXPECT_EQ(Sent(0x8A).size(), 1u);

    // Both cues, then the slot after the last, which must be empty.
    StartRecording();
    EXPECT_EQ(controls.VerifyScenario(scenario), 0);
    // Three reads per cue for the two cues, plus three for the empty slot after them: 9 in all.
    EXPECT_EQ(Sent(0x92).size(), 9u);
    // Records[4] is the second record of the 12300 ms cue, which was sent with 25 in byte 3.
    sim.Records[4][2] = 26;  // the rotation's duration differs
    EXPECT_EQ(controls.VerifyScenario(scenario), ResultScenarioDiffers);
}

TEST_F(TransferTest, MotorConsoleTooOldEndsTheRunAfterItsProgressCall) {
    // A motor console at 0x160, where 0x165 passed above.
    AddConsole(6, 0x160, 4, TSimConsoleKind::Motor);
    TProjectList scenario = Scenario({MotorCue(500, 6, 50, 90, 0)});
    StartRecording();
    // The firmware check runs after the first cue's progress call but before any record is sent.
    EXPECT_EQ(controls.WriteScenario(scenario), ResultFirmwareTooOld);
    EXPECT_TRUE(Sent(0x91).empty());
    EXPECT_EQ(calls, (std::vector<ProgressCall>{{0, 0, 6, 1}}));
    // Verify is refused the same way.
    EXPECT_EQ(controls.VerifyScenario(scenario), ResultFirmwareTooOld);
}

TEST_F(TransferTest, RemoteControlIsErasedWrittenAndVerified) {
    // A remote control model at firmware 0x146. It is added as device 0 on converter0.
    kv::TSimRemoteControl sim(line, segment0, 0x146);
    auto* remote = dynamic_cast<TRemoteControl*>(controls.AddDevice(0, converter0));
    ASSERT_NE(remote, nullptr);
    std::vector<ProgressCall> remoteCalls;
    // The remote control has its own progress callback. The fixture's controls.OnProgress is not
    // called for it, as the empty calls checked below show.
    remote->OnProgress = [&](int Percent, int Index, int Number, int Channel, bool&) {
        remoteCalls.push_back({Percent, Index, Number, Channel});
    };
    // Not sorted by the remote control: scenario order.
    TProjectList scenario = Scenario({Cue(12340, 5, 300), Cue(500, 17, 1)});
    // A reply window that is not the default, so the test can see that the erase puts it back.
    port->Timeout = 90;
    StartRecording();
    // The erase changes the port's reply window for its own reply and must restore it afterwards,
    // as the next check shows.
    ASSERT_EQ(remote->ClearMemory(), 0);
    EXPECT_EQ(port->Timeout, 90);
    ASSERT_EQ(remote->WriteScenario(scenario), 0);
    // The erase packet names console 0. The records follow in scenario order, each naming its
    // target console in byte 5; channel 300 sets bit 0 of byte 4 next to the 0x40 for 40 ms.
    EXPECT_EQ(Sent(), (std::vector<TPacketBytes>{P(0x8A, 0, 0, 0, 0, 0), P(0x91, 0x00, 0x7B, 0x2C, 0x41, 5),
                                                 P(0x91, 0x00, 0x05, 0x01, 0x00, 17)}));
    const auto writes = SentFrames(0x91);
    // At least 100 ms pass between the two record writes.
    EXPECT_GE(writes[1].StartUs - writes[0].StartUs, 100000u);
    // For the remote control, Index is the cue's position in the scenario, not a device's
    // position. The percent is 0 of 2, then 1 of 2.
    EXPECT_EQ(remoteCalls, (std::vector<ProgressCall>{{0, 0, 5, 300}, {50, 1, 17, 1}, FinalCall}));
    EXPECT_TRUE(calls.empty());

    // Each cue, then the record after the last, which must be empty.
    StartRecording();
    ASSERT_EQ(remote->VerifyScenario(scenario), 0);
    // A ping that names console 0, then reads of records 1, 2 and 3. Record 3 must read as empty.
    EXPECT_EQ(Sent(), (std::vector<TPacketBytes>{P(0x8F, 1, 2, 3, 4, 0), P(0x92, 0, 0, 1, 0, 0), P(0x92, 0, 0, 2, 0, 0),
                                                 P(0x92, 0, 0, 3, 0, 0)}));

    // A mismatch ends the verify at once with -2.
    sim.Cues[0].Record[2] = 0x2D;  // channel 301
    StartRecording();
    // The first record read back already differs, so only one 0x92 goes out.
    EXPECT_EQ(remote->VerifyScenario(scenario), -2);
    EXPECT_EQ(Sent(0x92).size(), 1u);
}

TEST_F(TransferTest, RemoteControlEraseNeedsFirmwareAndTheExactAcknowledgement) {
    kv::TSimRemoteControl sim(line, segment0, 0x145);
    auto* remote = dynamic_cast<TRemoteControl*>(controls.AddDevice(0, converter0));
    ASSERT_NE(remote, nullptr);
    StartRecording();
    // Firmware 0x145 is refused for the erase, with nothing sent; 0x146 is accepted below.
    EXPECT_EQ(remote->ClearMemory(), ResultFirmwareTooOld);
    EXPECT_TRUE(Sent().empty());

    // Both the device object and the model are raised, so the next attempts reach the line.
    remote->Version = sim.Version = 0x146;
    port->Timeout = 90;
    // An acknowledgement whose last byte is 0x01 is rejected with -2. The same bytes ending in
    // 0x00 are accepted below.
    sim.EraseAck = {0x7F, 'C', 'l', 'E', 'e', 0x01};
    EXPECT_EQ(remote->ClearMemory(), -2);
    // The reply window is restored after a failed erase as well.
    EXPECT_EQ(port->Timeout, 90);
    // An erase that takes longer than its 30 s window.
    sim.EraseAck = {0x7F, 'C', 'l', 'E', 'e', 0x00};
    // A 31 s erase, past the 30 s window, gives -3 only after the whole window has passed.
    sim.EraseUs = 31000000;
    const uint32_t start = clock.TickCount();
    EXPECT_EQ(remote->ClearMemory(), -3);
    EXPECT_GE(clock.TickCount() - start, 30000u);
    EXPECT_EQ(port->Timeout, 90);
}

// --- a write replaces the whole earlier scenario ----------------------------

struct GenerationCase {
    // The firmware generation the console model reports.
    int Version;
    // The console's channel count.
    int Channels;
};

// One run of the test per firmware generation listed in the instantiation below.
class TransferGenerationTest : public TransferFixture, public ::testing::WithParamInterface<GenerationCase> {};

TEST_P(TransferGenerationTest, ASecondWriteLeavesNothingOfTheFirst) {
    const GenerationCase& c = GetParam();
    TSimConsole& sim = AddConsole(8, c.Version, c.Channels);
    // The first write arms channels 1 to 5.
    TProjectList first =
        Scenario({Cue(1000, 8, 1), Cue(2000, 8, 2), Cue(3000, 8, 3), Cue(4000, 8, 4), Cue(5000, 8, 5)});
    // The second write uses only channels 4 and 2, so it must clear channels 1, 3 and 5.
    TProjectList second = Scenario({Cue(7000, 8, 4), Cue(8000, 8, 2)});
    ASSERT_EQ(controls.WriteScenario(first), 0);
    ASSERT_EQ(controls.WriteScenario(second), 0);
    EXPECT_EQ(controls.VerifyScenario(second), 0);
    // Whatever the console holds besides the two cues reads as no cue.
    int armed = 0;
    // Below FwSequentialCues the console keeps per-channel times; from it on, numbered records.
    if (c.Version < FwSequentialCues) {
        // A slot counts as armed when its first time byte is not 0xFF.
        for (int ch = 0; ch < c.Channels; ++ch) armed += sim.ChannelTimes[ch][0] != 0xFF;
    } else {
        for (const auto& record : sim.Records) armed += record[0] != 0xFF;
    }
    // Only the two cues of the second write remain.
    EXPECT_EQ(armed, 2);
}

// Six generations, from 0x000 up to 0x46B, all with 8 channels.
INSTANTIATE_TEST_SUITE_P(Generations, TransferGenerationTest,
                         ::testing::Values(GenerationCase{0x000, 8}, GenerationCase{0x147, 8}, GenerationCase{0x148, 8},
                                           GenerationCase{0x164, 8}, GenerationCase{0x165, 8},
                                           GenerationCase{0x46B, 8}));

// --- a write reports success only for what the console holds ----------------

enum class TWriteFault { None, SilentFromTheStart, SilentInTheMiddle, LosesACueRecord, LosesAnEmptyRecord };

// One generation with one injected failure and the result code the write must return.
struct ProvenWriteCase {
    int Version;
    TWriteFault Fault;
    // 0 for success, otherwise the expected error code.
    int Expect;
};

class ProvenWriteTest : public TransferFixture, public ::testing::WithParamInterface<ProvenWriteCase> {
protected:
    // Every slot of the console that holds a cue: 1-based channel and time in ms.
    static std::set<std::pair<int, int>> Armed(const TSimConsole& Sim) {
        std::set<std::pair<int, int>> armed;
        // Reads only the hundreds field in bytes 0 and 1, so milliseconds kept in byte 3 are
        // ignored. 0xFF 0xFF gives 65535 × 100 = 6553500 ms, the empty-slot time the refusal texts
        // show as 6553,5 s.
        auto Time = [](const TSimConsole::TRecord& R) { return (R[0] * 256 + R[1]) * 100; };
        // The same storage split as the console uses: per-channel times, or numbered records.
        if (Sim.Version < FwSequentialCues) {
            for (int ch = 0; ch < Sim.ChannelCount; ++ch)
                if (Time(Sim.ChannelTimes[ch]) != NoCueTime) armed.insert({ch + 1, Time(Sim.ChannelTimes[ch])});
        } else {
            // The channel is byte 2, with bit 0 of byte 3 as the ninth bit.
            for (const auto& record : Sim.Records)
                if (Time(record) != NoCueTime) armed.insert({record[2] + 256 * (record[3] & 1), Time(record)});
        }
        return armed;
    }
};

TEST_P(ProvenWriteTest, SuccessMeansTheConsoleHoldsExactlyTheScenario) {
    const ProvenWriteCase& c = GetParam();
    // An 8-channel console in the generation under test.
    TSimConsole& sim = AddConsole(8, c.Version, 8);
    // The previous show; its channel 3 fires at 5000 ms.
    TProjectList previous =
        Scenario({Cue(1000, 8, 1), Cue(2000, 8, 2), Cue(3000, 8, 4), Cue(4000, 8, 5), Cue(5000, 8, 3)});
    // The previous show is written cleanly first, so each failure hits a console that already
    // holds cues.
    ASSERT_EQ(controls.WriteScenario(previous), 0);
    TProjectList show = Scenario({Cue(7000, 8, 4), Cue(8000, 8, 2)});
    switch (c.Fault) {
        case TWriteFault::None: break;
        case TWriteFault::SilentFromTheStart: sim.Faults.Silent = true; break;
        // The console goes silent at the first progress call, once the write is already under way.
        case TWriteFault::SilentInTheMiddle: onProgress = [&sim](bool&) { sim.Faults.Silent = true; }; break;
        // The model drops the second record write, which carries the 8000 ms cue on channel 2.
        case TWriteFault::LosesACueRecord: sim.LoseRecord = 2; break;
        // The fourth write: channel 3's empty time, or the second filler record.
        case TWriteFault::LosesAnEmptyRecord: sim.LoseRecord = 4; break;
    }
    StartRecording();
    const int result = controls.WriteScenario(show);
    EXPECT_EQ(result, c.Expect);
    // On success, the console must hold exactly the two cues and nothing from the previous show.
    if (result == 0) {
        EXPECT_EQ(Armed(sim), (std::set<std::pair<int, int>>{{4, 7000}, {2, 8000}}));
        EXPECT_EQ(calls.back(), FinalCall);
        return;
    }
    // A failed write must not raise the final 100% call. With no calls at all, an all-zero
    // ProgressCall is compared, and it never equals FinalCall.
    EXPECT_NE(calls.empty() ? ProgressCall{} : calls.back(), FinalCall);
    // The log line for the failure names the console number.
    const bool named = std::any_of(logged.begin(), logged.end(), [](const std::string& line) {
        return line.starts_with("Запись сценария, пульт: 8, ");
    });
    EXPECT_TRUE(named);
    // A console that cannot acknowledge and does not answer its ping gets nothing.
    if (c.Fault == TWriteFault::SilentFromTheStart && c.Version < FwFineCueTimes) {
        EXPECT_EQ(Sent(), (std::vector<TPacketBytes>{P(0x8F, 1, 2, 3, 4, 8)}));
    }
}

// At 0x147 and 0x150 a lost record is caught by the read-back as ResultWriteDiffers. At 0x165 the
// missing echo fails the write at once with -3.
INSTANTIATE_TEST_SUITE_P(Generations, ProvenWriteTest,
                         ::testing::Values(ProvenWriteCase{0x147, TWriteFault::None, 0},
                                           ProvenWriteCase{0x147, TWriteFault::SilentFromTheStart, -3},
                                           ProvenWriteCase{0x147, TWriteFault::SilentInTheMiddle, -3},
                                           ProvenWriteCase{0x147, TWriteFault::LosesACueRecord, ResultWriteDiffers},
                                           ProvenWriteCase{0x147, TWriteFault::LosesAnEmptyRecord, ResultWriteDiffers},
                                           ProvenWriteCase{0x150, TWriteFault::None, 0},
                                           ProvenWriteCase{0x150, TWriteFault::SilentFromTheStart, -3},
                                           ProvenWriteCase{0x150, TWriteFault::SilentInTheMiddle, -3},
                                           ProvenWriteCase{0x150, TWriteFault::LosesACueRecord, ResultWriteDiffers},
                                           ProvenWriteCase{0x150, TWriteFault::LosesAnEmptyRecord, ResultWriteDiffers},
                                           ProvenWriteCase{0x165, TWriteFault::None, 0},
                                           ProvenWriteCase{0x165, TWriteFault::SilentFromTheStart, -3},
                                           ProvenWriteCase{0x165, TWriteFault::SilentInTheMiddle, -3},
                                           ProvenWriteCase{0x165, TWriteFault::LosesACueRecord, -3},
                                           ProvenWriteCase{0x165, TWriteFault::LosesAnEmptyRecord, -3}));

// Every generation's write ends with every slot it wrote read back once.
TEST_F(TransferTest, EveryGenerationsWriteReadsEverySlotBack) {
    // sims.size() is read before each add, so the consoles are numbered 9, 10 and 11.
    for (const int version : {0x140, 0x150, 0x165}) AddConsole(static_cast<int>(sims.size()) + 9, version, 4);
    AddConsole(12, 0x165, 4, TSimConsoleKind::Motor);
    TProjectList scenario =
        Scenario({Cue(10000, 9, 2), Cue(10000, 10, 2), Cue(10000, 11, 2), MotorCue(10000, 12, 50, 90, 0)});
    StartRecording();
    EXPECT_EQ(controls.WriteScenario(scenario), 0);
    // All 4 slots of each firing console are read back exactly once.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(RequestsWithCode(*sims[i], 0x92).size(), 4u) << i;
    EXPECT_EQ(RequestsWithCode(*sims[3], 0x92).size(), 6u);  // one motor cue and the empty slot after it
}

// The remote control acknowledges every cue: silence or a lost cue fails the
// write at that cue; a write that reports 0 left exactly the scenario.
TEST_F(TransferTest, ARemoteControlWriteSucceedsOnlyWithEveryCueTaken) {
    // A remote control model at 0x146 for the failure runs below.
    kv::TSimRemoteControl sim(line, segment0, 0x146);
    auto* remote = dynamic_cast<TRemoteControl*>(controls.AddDevice(0, converter0));
    ASSERT_NE(remote, nullptr);
    // Three cues for two different consoles.
    TProjectList scenario = Scenario({Cue(1000, 5, 1), Cue(2000, 6, 2), Cue(3000, 5, 3)});
    enum class Fault { None, SilentFromTheStart, SilentInTheMiddle, LosesACue };
    // Every failure case reuses the same model and device, so each loop pass first resets the
    // model.
    for (const Fault fault : {Fault::None, Fault::SilentFromTheStart, Fault::SilentInTheMiddle, Fault::LosesACue}) {
        // Clearing the faults and the stored cues keeps one pass's leftovers out of the next.
        sim.Faults = {};
        sim.Cues.clear();
        sim.WriteMode = true;
        sim.Faults.Silent = fault == Fault::SilentFromTheStart;
        // The callback runs for each cue, so these failures begin only after the write has
        // started.
        remote->OnProgress = [&](int, int Index, int, int, bool&) {
            if (fault == Fault::SilentInTheMiddle) sim.Faults.Silent = true;
            // The second cue goes unheard; the third would be heard again.
            if (fault == Fault::LosesACue) sim.Faults.MuteCode = Index == 0 ? 0x91 : -1;
        };
        const int result = remote->WriteScenario(scenario);
        if (fault == Fault::None) {
            EXPECT_EQ(result, 0);
            // Without failures, the model holds all three cues in scenario order.
            ASSERT_EQ(sim.Cues.size(), 3u);
            EXPECT_EQ(sim.Cues[1].Console, 6);
            // 3000 ms is 30 (0x1E) hundreds, and the channel is 3.
            EXPECT_EQ(sim.Cues[2].Record, (TSimConsole::TRecord{0x00, 0x1E, 0x03, 0x00}));
        } else {
            // Every injected failure ends with -3.
            EXPECT_EQ(result, -3) << static_cast<int>(fault);
        }
    }
}

// --- verify ------------------------------------------------------------------

// A time finer than the memory's step would be stored as another time: the
// write refuses it before anything goes out.
struct PrecisionCase {
    // The firmware generation of the console.
    int Version;
    // A firing console or a motor console.
    TSimConsoleKind Kind;
    // The cue time under test, in ms.
    int TimeMs;
    int Step;                      // 0: accepted
    const char* Shown = "10,005";  // the time as the refusal writes it
};

// One run per generation, kind and time in the Steps list below.
class TimeStepTest : public TransferFixture, public ::testing::WithParamInterface<PrecisionCase> {};

TEST_P(TimeStepTest, ATimeFinerThanTheMemoryHoldsIsRefusedBeforeAnyPacket) {
    const PrecisionCase& c = GetParam();
    AddConsole(9, c.Version, 16, c.Kind);
    TProjectList scenario =
        Scenario({c.Kind == TSimConsoleKind::Motor ? MotorCue(c.TimeMs, 9, 50, 90, 0) : Cue(c.TimeMs, 9, 3)});
    StartRecording();
    // An accepted time must also verify back unchanged.
    if (c.Step == 0) {
        EXPECT_EQ(controls.WriteScenario(scenario), 0);
        EXPECT_EQ(controls.VerifyScenario(scenario), 0);
        return;
    }
    EXPECT_EQ(controls.WriteScenario(scenario), ResultScenarioRefused);
    // Nothing goes out when a time is refused, not even the ping.
    EXPECT_TRUE(Sent().empty());
    const std::string seconds = c.Shown;
    // Motor cues have no channel, so the parenthesis closes right after the time.
    const std::string where = c.Kind == TSimConsoleKind::Motor ? ")" : ", канал 3)";
    // The seconds use a decimal comma; the step is given in ms.
    EXPECT_EQ(controls.Refusal, "Пульт 9, команда 1 (время " + seconds + " с" + where +
                                    ": время точнее шага памяти устройства: " + std::to_string(c.Step) +
                                    " мс. Сценарий отклонен: в устройства ничего не записано.");
}

// Firing consoles use a 10 ms step below 0x165 and a 2 ms step at 0x165; motor cues use 100 ms. So
// 10005 fails both firing steps, 10004 passes the 2 ms step, and 10050 fails the motor step.
INSTANTIATE_TEST_SUITE_P(Steps, TimeStepTest,
                         ::testing::Values(PrecisionCase{0x140, TSimConsoleKind::Ordinary, 10005, 10},
                                           PrecisionCase{0x147, TSimConsoleKind::Ordinary, 10005, 10},
                                           PrecisionCase{0x147, TSimConsoleKind::Ordinary, 10000, 0},
                                           PrecisionCase{0x150, TSimConsoleKind::Ordinary, 10005, 10},
                                           PrecisionCase{0x150, TSimConsoleKind::Ordinary, 10010, 0},
                                           PrecisionCase{0x165, TSimConsoleKind::Ordinary, 10005, 2},
                                           PrecisionCase{0x165, TSimConsoleKind::Ordinary, 10004, 0},
                                           PrecisionCase{0x165, TSimConsoleKind::Motor, 10050, 100, "10,05"}));

TEST_F(TransferTest, VerifyFindsAConsoleWhoseMemoryDiffers) {
    // A fine-time console and a sequential console in one run.
    TSimConsole& a = AddConsole(10, 0x165, 16);
    TSimConsole& b = AddConsole(11, 0x150, 16);
    TProjectList scenario = Scenario({Cue(1000, 10, 1), Cue(2000, 11, 2), Cue(3000, 11, 3)});
    ASSERT_EQ(controls.WriteScenario(scenario), 0);
    ASSERT_EQ(controls.VerifyScenario(scenario), 0);
    // Records[1] of console 11 is its second record, the 3000 ms cue on channel 3.
    b.Records[1][2] = 0x04;  // the second cue of console 11 names channel 4
    StartRecording();
    EXPECT_EQ(controls.VerifyScenario(scenario), ResultScenarioDiffers);
    // Verify stops at the record that differs, after 2 reads.
    EXPECT_EQ(RequestsWithCode(b, 0x92).size(), 2u);
    // 3 cues and 2 devices: round(100 × (3 × 1 + 2) / 6) = 83, for device 1 and the cue in place 2
    // in time order.
    EXPECT_EQ(calls.back(), (ProgressCall{83, 1, 11, 3}));
    // A console that answers nothing: the exchange's code.
    b.Records[1][2] = 0x03;
    a.Faults.Silent = true;
    // A console that does not answer gives the exchange's code, -3, not ResultScenarioDiffers.
    EXPECT_EQ(controls.VerifyScenario(scenario), -3);
}

// --- cancel and failures ------------------------------------------------------

TEST_F(TransferTest, AbortInTheFirstProgressCallSendsNothingMore) {
    AddConsole(12, 0x150, 16);
    AddConsole(13, 0x140, 16);
    TProjectList scenario = Scenario({Cue(1000, 12, 1), Cue(2000, 12, 2), Cue(3000, 13, 1)});
    // Every progress call asks to abort, so the run stops at the first one.
    onProgress = [](bool& Abort) { Abort = true; };
    // Member pointers run the same checks for write and for verify.
    for (auto run : {&TControls::WriteScenario, &TControls::VerifyScenario}) {
        StartRecording();
        EXPECT_EQ((controls.*run)(scenario), ResultAborted);
        EXPECT_EQ(calls.size(), 1u);
        const auto sent = Sent();
        ASSERT_FALSE(sent.empty());
        // The first record or read for console 12 still goes out before the abort takes effect.
        EXPECT_EQ(sent.back()[0], run == &TControls::WriteScenario ? 0x91 : 0x92);
        EXPECT_EQ(sent.back()[5], 12);
        // Console 13 sees neither a record nor a read.
        EXPECT_TRUE(RequestsWithCode(*sims[1], 0x91).empty());
        EXPECT_TRUE(RequestsWithCode(*sims[1], 0x92).empty());
    }
    StartRecording();
    // The erase is cancelled the same way, and console 13 receives nothing.
    EXPECT_EQ(controls.ClearMemory(), ResultAborted);
    EXPECT_TRUE(sims[1]->Requests.empty());
    std::vector<uint8_t> buffer;
    int32_t size = 0;
    StartRecording();
    // The black box read stops after one 0x94 request; size already reports two records.
    EXPECT_EQ(controls.ReadBlackBox(buffer, size), ResultAborted);
    EXPECT_EQ(Sent(0x94).size(), 1u);
    EXPECT_EQ(size, 2 * BlackBoxRecordSize);
}

TEST_F(TransferTest, AFailingConsoleLeavesTheNextUntouched) {
    TSimConsole& a = AddConsole(14, 0x165, 16);
    AddConsole(15, 0x165, 16);
    TProjectList scenario = Scenario({Cue(1000, 14, 1), Cue(2000, 15, 2)});
    // Console 14 does not answer record writes.
    a.Faults.MuteCode = 0x91;
    StartRecording();
    EXPECT_EQ(controls.WriteScenario(scenario), -3);
    // Every console was pinged before the first record; no record went further.
    EXPECT_EQ(sims[1]->Requests, (std::vector<TPacketBytes>{P(0x8F, 1, 2, 3, 4, 15)}));
    EXPECT_NE(calls.back(), FinalCall);
    // The log line names the console, the code and the record, and tells the user to erase the
    // consoles and write the scenario again.
    EXPECT_TRUE(std::count(logged.begin(), logged.end(),
                           "Запись сценария, пульт: 14, ошибка: -3. Пульт 14, запись 1: нет ответа. Удалите сценарий в "
                           "пультах (Ctrl+F8) и запишите его снова."));

    a.Faults.MuteCode = -1;
    // A mismatched echo gives -1, a different code from the -3 for no answer.
    a.EchoMismatchNext = 1;
    StartRecording();
    EXPECT_EQ(controls.WriteScenario(scenario), -1);
    // After the echo failure, console 15 again received only its ping.
    EXPECT_EQ(sims[1]->Requests, (std::vector<TPacketBytes>{P(0x8F, 1, 2, 3, 4, 15)}));
}

// The exchanges that raise no progress (a write's empty records and its
// read-back, an erase's read-back, the remote control's old records) each
// let the program look at the line first: a stop there ends the operation
// before the next exchange, as cancelled.
TEST_F(TransferTest, AStopBetweenExchangesWithoutProgressEndsTheOperation) {
    AddConsole(8, 0x165, 16);
    // A remote control at 0x145 holding 16 earlier cues, on the second segment and converter.
    kv::TSimRemoteControl remote(line, segment1, 0x145);
    for (uint8_t k = 1; k <= 16; ++k) remote.Cues.push_back({{0x00, k, k, 0x00}, 9});
    auto* remoteControl = dynamic_cast<TRemoteControl*>(controls.AddDevice(0, converter1));
    ASSERT_NE(remoteControl, nullptr);
    TProjectList show = Scenario({Cue(1000, 8, 1)});
    // One operation, the step at which it is stopped, and how many writes and reads must have gone
    // out by then.
    struct TCase {
        const char* Name;
        std::function<int()> Run;
        int StopAt;  // the step that hears the stop
        size_t Writes, Reads;
    };
    // The counts fit one step before each empty record and each read-back. At StopAt 5, four
    // fillers follow the cue record. At StopAt 20, all 15 fillers and 4 reads go through.
    const std::vector<TCase> cases = {
        {"empty records", [&] { return controls.WriteScenario(show); }, 5, 1 + 4, 0},
        {"read-back", [&] { return controls.WriteScenario(show); }, 20, 16, 4},
        {"erase", [&] { return controls.ClearMemory(); }, 3, 0, 1},
        {"remote's old records", [&] { return remoteControl->ReadHeldEnd(show); }, 3, 0, 2},
    };
    for (const TCase& c : cases) {
        // A write cut short leaves the console's write position astray: erased first.
        controls.OnStep = nullptr;
        ASSERT_EQ(controls.ClearMemory(), 0);
        int steps = 0;
        // Abort is set only on the step whose count reaches StopAt.
        const TControlStepEvent stop = [&](bool& Abort) { Abort = ++steps == c.StopAt; };
        controls.OnStep = stop;
        // The remote control gets the same handler, so its steps are counted too.
        remoteControl->OnStep = stop;
        StartRecording();
        EXPECT_EQ(c.Run(), ResultAborted) << c.Name;
        EXPECT_EQ(steps, c.StopAt) << c.Name;
        EXPECT_EQ(Sent(0x91).size(), c.Writes) << c.Name;
        EXPECT_EQ(Sent(0x92).size(), c.Reads) << c.Name;
        // After a stop, the final 100% call is never raised.
        EXPECT_TRUE(calls.empty() || calls.back() != FinalCall) << c.Name;
    }
}

class FillerFailureTest : public TransferFixture, public ::testing::WithParamInterface<int> {};

TEST_P(FillerFailureTest, AFailedEmptySlotWriteEndsTheRunWithItsCode) {
    AddConsole(16, GetParam(), 8);
    AddConsole(17, GetParam(), 8);
    TProjectList scenario = Scenario({Cue(1000, 16, 1), Cue(2000, 17, 1)});
    // Once the cue of console 16 is written, its converter loses the echo.
    onProgress = [this](bool&) {
        // When calls.size() is 1, the first cue of console 16 has been written; from then on
        // converter0 gives no echo.
        if (calls.size() == 1) driver.SetFaults(converter0, {.NoEcho = true});
    };
    StartRecording();
    // The run ends with the lost echo's code, -2, not with ResultAborted.
    EXPECT_EQ(controls.WriteScenario(scenario), -2);
    EXPECT_EQ(calls.size(), 1u);
    // Console 17, which comes after the failure, receives no record.
    EXPECT_TRUE(RequestsWithCode(*sims[1], 0x91).empty());
}

// One firing generation each from the per-channel, sequential and fine-time storage.
INSTANTIATE_TEST_SUITE_P(Generations, FillerFailureTest, ::testing::Values(0x140, 0x150, 0x165));

// --- cues the target cannot hold ----------------------------------------------

struct RefusalCase {
    // The case name shown in the test's name.
    const char* Name;
    int Version;
    TSimConsoleKind Kind;
    int Channels;
    // These cues are added after console 20's valid cue.
    std::vector<TProjectItem> BadCues;  // for the second console
    // Only the start of the refusal text is compared.
    const char* Refusal;                // how the refusal text starts
};

class RefusalTest : public TransferFixture, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(RefusalTest, NothingIsSentForAScenarioWithACueTheConsoleCannotHold) {
    const RefusalCase& c = GetParam();
    // Console 20 holds a valid cue; console 21 gets the bad cues.
    TSimConsole& first = AddConsole(20, 0x165, 16);
    AddConsole(21, c.Version, c.Channels, c.Kind);
    TProjectList scenario = Scenario({Cue(1000, 20, 1)});
    for (const auto& cue : c.BadCues) scenario.Add(cue);
    StartRecording();
    EXPECT_EQ(controls.WriteScenario(scenario), ResultScenarioRefused);
    EXPECT_TRUE(Sent().empty());
    EXPECT_TRUE(calls.empty());
    // Console 20's valid cue is not written either, because every cue is checked before anything
    // is sent.
    EXPECT_TRUE(first.Records.empty());
    // The refusal names the console, the cue and the reason, and that nothing was written.
    EXPECT_EQ(controls.Refusal.rfind(c.Refusal, 0), 0u) << controls.Refusal;
    EXPECT_TRUE(controls.Refusal.ends_with(". Сценарий отклонен: в устройства ничего не записано."))
        << controls.Refusal;
}

// Short names for the case list below.
const TSimConsoleKind Ordinary = TSimConsoleKind::Ordinary;
const TSimConsoleKind Motor = TSimConsoleKind::Motor;

// The command number counts cues in time order from 1, so NegativeTime's -100 ms cue is command 1.
// The upper time limits follow each step just below the empty-slot 6553,5 s: 6553,498 at 2 ms,
// 6553,49 at 10 ms, 6553,4 at 100 ms. A 2-channel sequential console holds 2 records, so its third
// cue is refused.
INSTANTIATE_TEST_SUITE_P(
    Cues, RefusalTest,
    ::testing::Values(
        RefusalCase{"TimePastTheWord",
                    0x165,
                    Ordinary,
                    16,
                    {Cue(6553600, 21, 1)},
                    "Пульт 21, команда 2 (время 6553,6 с, канал 1): время вне диапазона от 0 до 6553,498 с; "
                    "время 6553,5 с означает пустую запись."},
        RefusalCase{"TimeOfAnEmptySlot",
                    0x150,
                    Ordinary,
                    16,
                    {Cue(NoCueTime, 21, 1)},
                    "Пульт 21, команда 2 (время 6553,5 с, канал 1): время вне диапазона от 0 до 6553,49 с; "
                    "время 6553,5 с означает пустую запись."},
        RefusalCase{"NegativeTime",
                    0x140,
                    Ordinary,
                    16,
                    {Cue(-100, 21, 1)},
                    "Пульт 21, команда 1 (время -0,1 с, канал 1): время вне диапазона от 0 до 6553,49 с"},
        RefusalCase{"MotorTimeOfAnEmptySlot",
                    0x165,
                    Motor,
                    4,
                    {MotorCue(NoCueTime, 21, 50, 90, 0)},
                    "Пульт 21, команда 2 (время 6553,5 с): время вне диапазона от 0 до 6553,4 с"},
        RefusalCase{"ChannelPastTheConsole",
                    0x150,
                    Ordinary,
                    16,
                    {Cue(2000, 21, 17)},
                    "Пульт 21, команда 2 (время 2 с, канал 17): каналов в пульте: 16."},
        RefusalCase{"ChannelPastTheRecord",
                    0x165,
                    Ordinary,
                    512,
                    {Cue(2000, 21, 512)},
                    "Пульт 21, команда 2 (время 2 с, канал 512): канал не помещается в запись сценария."},
        RefusalCase{"MotorCueForAFiringConsole",
                    0x165,
                    Ordinary,
                    16,
                    {MotorCue(2000, 21, 50, 90, 0)},
                    "Пульт 21, команда 2 (время 2 с): команда двигателя для пульта без двигателя."},
        RefusalCase{"ChannelCueForAMotorConsole",
                    0x165,
                    Motor,
                    4,
                    {Cue(2000, 21, 1)},
                    "Пульт 21, команда 2 (время 2 с, канал 1): пульт управления двигателем принимает только "
                    "команды двигателя."},
        RefusalCase{"MotorSpeedPast255",
                    0x165,
                    Motor,
                    4,
                    {MotorCue(2000, 21, 53, 10, 300)},
                    "Пульт 21, команда 2 (время 2 с): параметры команды двигателя вне 0..255."},
        RefusalCase{"SecondTimeForOneChannel",
                    0x140,
                    Ordinary,
                    16,
                    {Cue(2000, 21, 3), Cue(3000, 21, 3)},
                    "Пульт 21, команда 3 (время 3 с, канал 3): второй запуск того же канала"},
        RefusalCase{"MoreCuesThanRecords",
                    0x150,
                    Ordinary,
                    2,
                    {Cue(2000, 21, 1), Cue(3000, 21, 2), Cue(4000, 21, 2)},
                    "Пульт 21, команда 4 (время 4 с, канал 2): команд больше, чем записей в памяти пульта: 2."}),
    [](const auto& info) { return std::string(info.param.Name); });

// The refusal is put together from the language file's numbered texts.
TEST_F(TransferTest, ARefusalIsWrittenInTheProgramsTexts) {
    AddConsole(21, 0x150, 16);
    // Texts 0 to 120 become "<n>", so the refusal shows which numbered texts it is built from.
    for (int i = 0; i <= 120; ++i) LocalizedStrings.push_back("<" + std::to_string(i) + ">");
    TProjectList scenario = Scenario({Cue(2000, 21, 17)});
    EXPECT_EQ(controls.WriteScenario(scenario), ResultScenarioRefused);
    // The localizer is reset before the comparison; Refusal already holds the text built during
    // the write.
    ResetLocalizerForTests();
    EXPECT_EQ(controls.Refusal, "<100> 21, <102> 1 (<103> 2 <107>, <104> 17): <114> 16. <105>");
}

TEST_F(TransferTest, ChannelCountReadByThePingIsCheckedBeforeTheConsoleIsWritten) {
    // The device list first learns 16 channels when the console is added.
    TSimConsole& sim = AddConsole(22, 0x150, 16);
    // Changed after the device was added, so only a fresh ping can see it.
    sim.ChannelCount = 4;  // the console now reports fewer channels
    TProjectList scenario = Scenario({Cue(1000, 22, 8)});
    StartRecording();
    EXPECT_EQ(controls.WriteScenario(scenario), ResultScenarioRefused);
    // Only the ping goes out: the channel count it reads refuses channel 8 before any record.
    EXPECT_EQ(Sent(), (std::vector<TPacketBytes>{P(0x8F, 1, 2, 3, 4, 22)}));
    // The device object now holds the count reported by the ping.
    EXPECT_EQ(Console(22).ChannelCount, 4);
}

TEST_F(TransferTest, RemoteControlRefusesCuesItCannotHold) {
    kv::TSimRemoteControl sim(line, segment0, 0x146);
    auto* remote = dynamic_cast<TRemoteControl*>(controls.AddDevice(0, converter0));
    ASSERT_NE(remote, nullptr);
    // Console numbers 300 and 0 fall outside 1..199. Channel 513 does not fit the record's channel
    // field, while 512 would.
    const std::vector<std::pair<TProjectItem, std::string>> cases = {
        {MotorCue(2000, 5, 50, 90, 0), "ПДУ(Р), команда 2 (время 2 с): ПДУ(Р) не хранит команды двигателя."},
        {Cue(2000, 300, 1), "ПДУ(Р), команда 2 (время 2 с, канал 1): номер пульта вне 1..199."},
        {Cue(2000, 0, 1), "ПДУ(Р), команда 2 (время 2 с, канал 1): номер пульта вне 1..199."},
        {Cue(6553600, 5, 1),
         "ПДУ(Р), команда 2 (время 6553,6 с, канал 1): время вне диапазона от 0 до 6553,49 с; время 6553,5 с "
         "означает пустую запись."},
        {Cue(-1, 5, 1), "ПДУ(Р), команда 1 (время -0,001 с, канал 1): время вне диапазона"},
        {Cue(2000, 5, 513), "ПДУ(Р), команда 2 (время 2 с, канал 513): канал не помещается в запись сценария."},
    };
    for (const auto& [bad, refusal] : cases) {
        TProjectList scenario = Scenario({Cue(1000, 5, 1), bad});
        // Sorting puts the -1 ms cue first, which makes it command 1.
        scenario.SortByTime();
        StartRecording();
        // The check alone and the write both refuse the scenario.
        EXPECT_EQ(remote->CheckScenario(scenario), ResultScenarioRefused);
        EXPECT_EQ(remote->WriteScenario(scenario), ResultScenarioRefused);
        EXPECT_EQ(remote->Refusal.rfind(refusal, 0), 0u) << remote->Refusal;
        EXPECT_TRUE(Sent().empty());
    }
    // A valid scenario passes, and Refusal is emptied of the last case's text.
    EXPECT_EQ(remote->CheckScenario(Scenario({Cue(1000, 5, 1)})), 0);
    EXPECT_EQ(remote->Refusal, "");
}

// --- erase ----------------------------------------------------------------------

TEST_F(TransferTest, EraseByGenerationRestoresTheReplyWindow) {
    TSimConsole& old = AddConsole(30, 0x140, 4);
    AddConsole(31, 0x150, 16);
    AddConsole(32, 0x46B, 16);
    // Channel 2 of the per-channel console holds a time before the erase.
    old.ChannelTimes[1] = {0x00, 0x10, 0x02, 0x00};
    port->Timeout = 90;
    StartRecording();
    // Erase covers three generations: per-channel, sequential and the 0x46B console.
    ASSERT_EQ(controls.ClearMemory(), 0);
    EXPECT_EQ(port->Timeout, 90);
    std::vector<TPacketBytes> expect;
    // The per-channel console is erased by sending an empty time to each of its 4 channels.
    for (int c = 1; c <= 4; ++c) expect.push_back(NoCueRecord(c, 30));
    EXPECT_EQ(Sent(0x91), expect);
    // The sequential console gets one 0x8A, and the 0x46B console one 0x95.
    EXPECT_EQ(Sent(0x8A), (std::vector<TPacketBytes>{P(0x8A, 0, 0, 0, 0, 31)}));
    EXPECT_EQ(Sent(0x95), (std::vector<TPacketBytes>{P(0x95, 0, 0, 0, 0, 32)}));
    EXPECT_EQ(old.ChannelTimes[1][0], 0xFF);
    // Total 36 channels: 1..4 of 36 per channel, then 20 and 36 of 36.
    EXPECT_EQ(calls, (std::vector<ProgressCall>{{3, 0, 30, 1},
                                                {6, 0, 30, 2},
                                                {8, 0, 30, 3},
                                                {11, 0, 30, 4},
                                                {56, 1, 31, 16},
                                                {100, 2, 32, 16},
                                                FinalCall}));
}

TEST_F(TransferTest, AFailedEraseRestoresTheWindowAndLeavesTheNextConsole) {
    TSimConsole& a = AddConsole(33, 0x150, 16);
    AddConsole(34, 0x46B, 16);
    // 6 s, past the 5 s erase window for this console.
    a.EraseUs = 6000000;  // longer than the 5 s window
    port->Timeout = 90;
    StartRecording();
    EXPECT_EQ(controls.ClearMemory(), -3);
    EXPECT_EQ(port->Timeout, 90);
    // Console 34 is left untouched after the failure.
    EXPECT_TRUE(sims[1]->Requests.empty());
    // A console that does not answer its ping ends the erase before it.
    a.Faults.Silent = true;
    StartRecording();
    EXPECT_EQ(controls.ClearMemory(), -3);
    // No erase packet is sent when the ping gets no answer.
    EXPECT_TRUE(Sent(0x8A).empty());
    EXPECT_TRUE(sims[1]->Requests.empty());
}

TEST_F(TransferTest, EraseProgressStaysInRangeWhenNoChannelCountWasKnown) {
    AddConsole(35, 0x140, 4);
    AddConsole(36, 0x150, 16);
    // A channel count of 0 for both consoles.
    Console(35).ChannelCount = 0;
    Console(36).ChannelCount = 0;
    ASSERT_EQ(controls.ClearMemory(), 0);
    // Four calls for console 35's channels, one for console 36 and the final call.
    ASSERT_EQ(calls.size(), 6u);
    for (const auto& call : calls) {
        EXPECT_GE(call.Percent, 0);
        EXPECT_LE(call.Percent, 100);
    }
    EXPECT_EQ(calls[3].Percent, 50);  // the first of two consoles is done
    EXPECT_EQ(calls.back(), FinalCall);

    // Counts that grew since the run began do not push it past 100.
    calls.clear();
    // Counts of 1, while the consoles have 4 and 16 channels.
    Console(35).ChannelCount = 1;
    Console(36).ChannelCount = 1;
    ASSERT_EQ(controls.ClearMemory(), 0);
    for (const auto& call : calls) EXPECT_LE(call.Percent, 100);
}

// --- progress -----------------------------------------------------------------------

TEST_F(TransferTest, WriteProgressCountsCuesOverEveryDevice) {
    // A radio module, device 245, with no cues in the scenario.
    kv::TSimRadioModule radio(line, segment0, 245, 0x120);
    AddConsole(40, 0x165, 16);
    // The radio module is still counted as a device, which makes D = 3 in the progress figures.
    ASSERT_NE(controls.AddDevice(245, converter0), nullptr);
    AddConsole(41, 0x165, 16);
    TProjectList scenario = Scenario({Cue(1000, 40, 1), Cue(2000, 41, 5), Cue(3000, 40, 2), Cue(4000, 41, 6)});
    ASSERT_EQ(controls.WriteScenario(scenario), 0);
    // C = 4 cues, D = 3 devices: (4 i + j) / 12.
    EXPECT_EQ(calls,
              (std::vector<ProgressCall>{{0, 0, 40, 1}, {17, 0, 40, 2}, {75, 2, 41, 5}, {92, 2, 41, 6}, FinalCall}));

    calls.clear();
    TProjectList empty;
    // An empty scenario raises only the final call.
    EXPECT_EQ(controls.WriteScenario(empty), 0);
    EXPECT_EQ(calls, (std::vector<ProgressCall>{FinalCall}));
    // A control set with no devices: write and erase both return 0.
    TControls none(*port);
    EXPECT_EQ(none.WriteScenario(scenario), 0);
    EXPECT_EQ(none.ClearMemory(), 0);
}

// --- channels used by the scenario ------------------------------------------------------

TEST_F(TransferTest, MarkUsedChannelsMarksChannelCuesOfTheListedConsoles) {
    AddConsole(50, 0x165, 16);
    AddConsole(51, 0x165, 4, TSimConsoleKind::Motor);
    kv::TSimRemoteControl remote(line, segment0, 0x146);
    ASSERT_NE(controls.AddDevice(0, converter0), nullptr);
    // Index 9 was marked by an earlier scenario and must be cleared.
    Console(50).ChannelUsed[9] = 1;  // from the scenario before
    // Channels 600 and 0 lie outside the console's range. Cue(5000, 51, 2) is a channel cue for
    // the motor console, and console 99 is not in the device list.
    TProjectList scenario =
        Scenario({Cue(1000, 50, 1), Cue(2000, 50, 16), Cue(3000, 50, 600), Cue(3000, 50, 0),
                  MotorCue(4000, 51, 50, 90, 0), Cue(5000, 51, 2), Cue(6000, 99, 3), Cue(7000, 0, 1)});
    // Marks come only from the scenario passed in; earlier marks do not stay.
    controls.MarkUsedChannels(scenario);
    std::vector<int> used50, used51;
    for (int ch = 0; ch < MaxConsoleChannels; ++ch) {
        if (Console(50).ChannelUsed[ch]) used50.push_back(ch);
        if (Console(51).ChannelUsed[ch]) used51.push_back(ch);
    }
    // Channels 1 and 16 only, as 0-based indices 0 and 15; index 9 is no longer marked.
    EXPECT_EQ(used50, (std::vector<int>{0, 15}));
    // The motor console's channel cue marks index 1; its motor cue marks nothing.
    EXPECT_EQ(used51, (std::vector<int>{1}));
}

}  // namespace

// A write counts only once what the device holds has been read back: the
// faults of a real line (a lost record, a lost acknowledgement and its
// re-send, a console switched off part-way, a record stored with another
// time) each end the write with a failure that names the console, the slot
// and what to do, in words, never with success. Also the channel that only
// the per-channel memory holds, the motor console's shorter show, and the
// remote control that is never erased.
#include <gtest/gtest.h>

#include "tests/core/TransferFixture.h"

#include "sim/SimDevices.h"

#include <algorithm>
#include <functional>

using kv::TSimConsole;

namespace {

class WriteProofTest : public TransferFixture {
protected:
    static int TimeOf(const TSimConsole::TRecord& R) { return (R[0] * 256 + R[1]) * 100 + 10 * (R[3] >> 4); }
    bool Logged(const std::string& Text) const {
        return std::any_of(logged.begin(), logged.end(),
                           [&](const std::string& Line) { return Line.find(Text) != std::string::npos; });
    }
    static TProjectList Cues(int Count, int Console) {
        TProjectList list;
        for (int k = 1; k <= Count; ++k) list.Add(Cue(1000 * k, Console, k));
        return list;
    }
};

enum class TFault { LostAcknowledgement, LostRecord, SilentAfterRecord2, OtherTime };

struct FaultCase {
    const char* Name;
    int Version;
    int LinkTag;  // of the console model; -1 without a trailer
    TFault Fault;
    int Expect;
};

class WriteFaultTest : public WriteProofTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(WriteFaultTest, NeverSucceedsAndSaysToEraseAndWriteAgain) {
    const FaultCase& c = GetParam();
    TSimConsole& sim = AddSim(8, kv::TSimConsoleKind::Ordinary, c.Version, 16);
    sim.LinkTag = c.LinkTag;
    ASSERT_NE(controls.AddDevice(8, converter0), nullptr);
    ASSERT_EQ(Console(8).LinkTag, c.LinkTag);
    switch (c.Fault) {
        case TFault::LostAcknowledgement: sim.RecordFaults.LoseEchoOf = 2; break;
        case TFault::LostRecord: sim.LoseRecord = 2; break;
        case TFault::SilentAfterRecord2: sim.RecordFaults.SilentAfter = 2; break;
        case TFault::OtherTime: sim.RecordFaults.OtherTimeOf = 2; break;
    }
    TProjectList show = Cues(5, 8);
    const int result = controls.WriteScenario(show);
    EXPECT_EQ(result, c.Expect);
    EXPECT_NE(calls.back(), FinalCall);
    EXPECT_TRUE(controls.Failure.starts_with("Пульт 8, ")) << controls.Failure;
    EXPECT_TRUE(controls.Failure.ends_with("Удалите сценарий в пультах (Ctrl+F8) и запишите его снова."))
        << controls.Failure;
    EXPECT_TRUE(Logged("Запись сценария, пульт: 8, ошибка: " + std::to_string(c.Expect) + ". " + controls.Failure));

    // What the box says to do puts it right.
    sim.Faults.Silent = false;
    ASSERT_EQ(controls.ClearMemory(), 0);
    EXPECT_EQ(controls.WriteScenario(show), 0);
    EXPECT_EQ(controls.VerifyScenario(show), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, WriteFaultTest,
    ::testing::Values(
        // The acknowledgement is lost, the record goes out again and is stored twice.
        FaultCase{"TaggedLostAcknowledgement", 0x165, 42, TFault::LostAcknowledgement, ResultWriteDiffers},
        FaultCase{"UntaggedLostAcknowledgement", 0x165, -1, TFault::LostAcknowledgement, PortWriteFailed},
        FaultCase{"UnacknowledgedLostRecord", 0x150, -1, TFault::LostRecord, ResultWriteDiffers},
        FaultCase{"SilentAfterRecord2", 0x150, -1, TFault::SilentAfterRecord2, PortNoReply},
        FaultCase{"TaggedSilentAfterRecord2", 0x165, 42, TFault::SilentAfterRecord2, PortNoReply},
        FaultCase{"UnacknowledgedOtherTime", 0x150, -1, TFault::OtherTime, ResultWriteDiffers},
        FaultCase{"AcknowledgedOtherTime", 0x165, -1, TFault::OtherTime, ResultWriteDiffers}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(WriteProofTest, AMismatchNamesTheSlotWhatItHoldsAndWhatWasAsked) {
    TSimConsole& sequential = AddConsole(8, 0x150, 4);
    TSimConsole& perChannel = AddConsole(9, 0x147, 4);
    TProjectList show = Scenario({Cue(1000, 8, 1), Cue(2000, 8, 3), Cue(1500, 9, 2)});
    sequential.RecordFaults.OtherTimeOf = 2;
    EXPECT_EQ(controls.WriteScenario(show), ResultWriteDiffers);
    EXPECT_EQ(controls.Failure,
              "Пульт 8, запись 2: хранится время 2,01 с, канал 3; по сценарию время 2 с, канал 3. Удалите сценарий в "
              "пультах (Ctrl+F8) и запишите его снова.");

    // A per-channel memory is right again after the next write: no erase to ask for.
    ASSERT_EQ(controls.ClearMemory(), 0);
    perChannel.RecordFaults.OtherTimeOf = 1;
    EXPECT_EQ(controls.WriteScenario(show), ResultWriteDiffers);
    EXPECT_EQ(controls.Failure,
              "Пульт 9, канал 2: хранится время 1,51 с, канал 2; по сценарию время 1,5 с, канал 2. Запишите сценарий "
              "снова.");

    // The verify names the slot too.
    ASSERT_EQ(controls.WriteScenario(show), 0);
    perChannel.ChannelTimes[1] = {0xFF, 0xFF, 0x00, 0x00};
    EXPECT_EQ(controls.VerifyScenario(show), ResultScenarioDiffers);
    EXPECT_EQ(controls.Failure,
              "Пульт 9, канал 2: хранится пустая запись; по сценарию время 1,5 с, канал 2. Запишите сценарий снова.");
    EXPECT_TRUE(Logged("Проверка сценария, пульт: 9, ошибка: -100. " + controls.Failure));
}

// The per-channel record carries the channel's whole high part, so the
// last channel of a 512-channel console below 0x148 is written and proven.
TEST_F(WriteProofTest, Channel512OfAPerChannelConsoleIsWrittenAndProven) {
    TSimConsole& sim = AddConsole(3, 0x147, 512);
    TProjectList show = Scenario({Cue(12340, 3, 512), Cue(500, 3, 1)});
    StartRecording();
    ASSERT_EQ(controls.WriteScenario(show), 0) << controls.Refusal << controls.Failure;
    const auto writes = Sent(0x91);
    ASSERT_EQ(writes.size(), 512u);
    EXPECT_EQ(writes[1], (TPacketBytes{0x91, 0x00, 0x7B, 0x00, 0x42, 3}));
    EXPECT_EQ(TimeOf(sim.ChannelTimes[511]), 12340);
    EXPECT_EQ(Sent(0x92).size(), 512u);
    EXPECT_EQ(controls.VerifyScenario(show), 0);
    // The erase reaches it as well.
    ASSERT_EQ(controls.ClearMemory(), 0);
    EXPECT_EQ(TimeOf(sim.ChannelTimes[511]), NoCueTime);
}

// A shorter show on a motor console, whose memory ends at its last cue:
// nothing of the longer one stays after it.
TEST_F(WriteProofTest, AShorterShowOnAMotorConsoleLeavesExactlyItsCues) {
    TSimConsole& sim = AddConsole(6, 0x165, 4, kv::TSimConsoleKind::Motor);
    TProjectList five;
    for (int k = 1; k <= 5; ++k) five.Add(MotorCue(1000 * k, 6, KindMotorCentre, 10 * k, 0));
    ASSERT_EQ(controls.WriteScenario(five), 0) << controls.Failure;
    TProjectList three;
    for (int k = 0; k < 3; ++k) three.Add(five.GetItem(k));
    ASSERT_EQ(controls.WriteScenario(three), 0) << controls.Failure;
    EXPECT_EQ(controls.VerifyScenario(three), 0) << controls.Failure;
    const auto held = std::count_if(sim.Records.begin(), sim.Records.end(),
                                    [](const TSimConsole::TRecord& R) { return TimeOf(R) != NoCueTime; });
    EXPECT_EQ(held, 9);  // three cues of three records
}

// An erase that did not reach the old show's end: the slot after the new
// show's last cue holds the old cue there, and neither the write nor the
// verify reports success.
TEST_F(WriteProofTest, AnOldMotorCueAfterTheLastFailsTheWriteAndTheVerify) {
    TSimConsole& sim = AddConsole(6, 0x165, 4, kv::TSimConsoleKind::Motor);
    TProjectList five;
    for (int k = 1; k <= 5; ++k) five.Add(MotorCue(1000 * k, 6, KindMotorCentre, 10 * k, 0));
    ASSERT_EQ(controls.WriteScenario(five), 0) << controls.Failure;
    sim.EraseKeepsFrom = 10;  // cues 4 and 5 stay
    TProjectList three;
    for (int k = 0; k < 3; ++k) three.Add(five.GetItem(k));
    const std::string old =
        "Пульт 6, запись 4: хранится время 4 с, команда двигателя 50 (40, 0); по сценарию пустая запись";
    EXPECT_EQ(controls.WriteScenario(three), ResultWriteDiffers);
    EXPECT_EQ(controls.Failure, old + ". Запишите сценарий снова.");
    EXPECT_EQ(controls.VerifyScenario(three), ResultScenarioDiffers);
    EXPECT_EQ(controls.Failure, old + ". Запишите сценарий снова.");
}

// Two empty records that differ name their running numbers: they tell how
// far the console's write position went astray.
TEST_F(WriteProofTest, TwoEmptyRecordsThatDifferNameTheirNumbers) {
    TSimConsole& sim = AddConsole(8, 0x150, 4);
    sim.LoseRecord = 2;  // the first empty record
    TProjectList show = Scenario({Cue(1000, 8, 1)});
    EXPECT_EQ(controls.WriteScenario(show), ResultWriteDiffers);
    EXPECT_EQ(controls.Failure,
              "Пульт 8, запись 2: хранится пустая запись с номером 3; по сценарию пустая запись с номером 2. Удалите "
              "сценарий в пультах (Ctrl+F8) и запишите его снова.");
}

// A result code is said in words; a converter that is gone is named as such.
TEST_F(WriteProofTest, AFailureSaysItsCauseInWords) {
    TSimConsole& sim = AddConsole(8, 0x165, 4);
    TProjectList show = Scenario({Cue(1000, 8, 1)});
    struct TCase {
        std::function<void()> Fault;
        int Expect;
        const char* Words;
    };
    const std::vector<TCase> cases = {
        {[&] { sim.Faults.MuteCode = 0x91; }, PortNoReply, "нет ответа"},
        {[&] { sim.Faults.CorruptNext = 3; }, PortWriteFailed, "сбой передачи (нет эха или ответ искажен)"},
        {[&] { sim.EchoMismatchNext = 1; }, PortNotOpen, "ответ не соответствует запросу"},
        {[&] { onProgress = [this](bool&) { driver.Unplug(converter0); }; }, PortNotOpen, "преобразователь отключен"},
    };
    for (const TCase& c : cases) {
        c.Fault();
        EXPECT_EQ(controls.WriteScenario(show), c.Expect) << c.Words;
        EXPECT_TRUE(controls.Failure.starts_with("Пульт 8, запись ")) << controls.Failure;
        EXPECT_NE(controls.Failure.find(std::string(": ") + c.Words + ". Удалите"), std::string::npos)
            << controls.Failure;
        sim.Faults = {};
    }
}

class RemoteProofTest : public WriteProofTest {
protected:
    RemoteProofTest()
        : sim(line, segment0, 0x145), remote(dynamic_cast<TRemoteControl*>(controls.AddDevice(0, converter0))) {}

    // As the station and the writer do it: the old records are found, the
    // operator switches the remote control into write mode, the cues go in,
    // the operator switches it back, and it is read back.
    int Write(const TProjectList& Show) {
        if (const int R = remote->ReadHeldEnd(Show); R != 0) return R;
        sim.WriteMode = true;
        if (const int R = remote->WriteScenario(Show); R != 0) return R;
        return remote->VerifyScenario(Show);
    }
    int Armed() const {
        return static_cast<int>(std::count_if(sim.Cues.begin(), sim.Cues.end(),
                                              [](const auto& Cue) { return TimeOf(Cue.Record) != NoCueTime; }));
    }

    kv::TSimRemoteControl sim;
    TRemoteControl* remote;
};

TEST_F(RemoteProofTest, AShorterScenarioLeavesNoOldCueArmed) {
    ASSERT_NE(remote, nullptr);
    ASSERT_EQ(Write(Cues(16, 5)), 0);
    ASSERT_EQ(Armed(), 16);
    TProjectList shorter = Cues(5, 5);
    ASSERT_EQ(Write(shorter), 0);
    EXPECT_EQ(Armed(), 5);
    for (size_t k = 5; k < sim.Cues.size(); ++k) EXPECT_EQ(TimeOf(sim.Cues[k].Record), NoCueTime) << k;
}

TEST_F(RemoteProofTest, AnOldCuePastTheScenarioFailsTheVerify) {
    ASSERT_EQ(Write(Cues(16, 5)), 0);
    // Written without looking for the old records first.
    TProjectList shorter = Cues(5, 5);
    sim.WriteMode = true;
    ASSERT_EQ(remote->WriteScenario(shorter), 0);
    EXPECT_EQ(remote->VerifyScenario(shorter), -2);
    EXPECT_EQ(remote->Failure,
              "ПДУ(Р), запись 6: хранится время 6 с, Пульт 5, канал 6; по сценарию пустая запись. Запишите сценарий "
              "снова.");
    EXPECT_TRUE(Logged("Проверка сценария в ПДУ(Р): " + remote->Failure));
}

TEST_F(RemoteProofTest, ATimeFinerThanTenMillisecondsIsRefused) {
    TProjectList show = Scenario({Cue(10005, 5, 1)});
    StartRecording();
    EXPECT_EQ(remote->CheckScenario(show), ResultScenarioRefused);
    EXPECT_EQ(remote->Refusal,
              "ПДУ(Р), команда 1 (время 10,005 с, канал 1): время точнее шага памяти устройства: 10 "
              "мс. Сценарий отклонен: в устройства ничего не записано.");
    EXPECT_EQ(remote->WriteScenario(show), ResultScenarioRefused);
    EXPECT_TRUE(Sent().empty());
}

}  // namespace

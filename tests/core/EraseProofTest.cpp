// An erase counts only once every slot it emptied reads back empty, on every
// generation: a lost per-channel packet, a record the erase did not reach and
// a console switched off after the first packet each end it with a failure
// that names the console and the slot, never with success.
#include <gtest/gtest.h>

#include "tests/core/TransferFixture.h"

#include "sim/SimDevices.h"

#include <algorithm>

using kv::TSimConsole;
using kv::TSimConsoleKind;

namespace {

enum class TEraseFault { None, LostChannelPacket, RecordsKeptFrom5, NothingErased, SilentAfterFirstPacket };

struct EraseCase {
    const char* Name;
    int Version;
    TSimConsoleKind Kind;
    TEraseFault Fault;
    int Expect;
    const char* Failure;  // what the failure says, before what to do
};

class EraseProofTest : public TransferFixture, public ::testing::WithParamInterface<EraseCase> {
protected:
    static bool Empty(const TSimConsole::TRecord& R) { return R[0] == 0xFF && R[1] == 0xFF; }
    // Whether every slot of the console's scenario memory is empty.
    static bool HoldsNothing(const TSimConsole& Sim) {
        if (Sim.Version < FwSequentialCues)
            return std::all_of(Sim.ChannelTimes.begin(), Sim.ChannelTimes.begin() + Sim.ChannelCount, Empty);
        return std::all_of(Sim.Records.begin(), Sim.Records.end(), Empty);
    }
    // The previous show: five cues at 1 to 5 s, on channels 1 to 5.
    static TProjectList PreviousShow(TSimConsoleKind Kind) {
        TProjectList show;
        for (int k = 1; k <= 5; ++k)
            show.Add(Kind == TSimConsoleKind::Motor ? MotorCue(1000 * k, 8, KindMotorCentre, k, 0)
                                                    : Cue(1000 * k, 8, k));
        return show;
    }
};

TEST_P(EraseProofTest, SucceedsOnlyWhenEverySlotReadsEmpty) {
    const EraseCase& c = GetParam();
    TSimConsole& sim = AddConsole(8, c.Version, 16, c.Kind);
    TProjectList previous = PreviousShow(c.Kind);
    ASSERT_EQ(controls.WriteScenario(previous), 0) << controls.Failure;
    switch (c.Fault) {
        case TEraseFault::None: break;
        case TEraseFault::LostChannelPacket: sim.LoseRecord = 3; break;
        case TEraseFault::RecordsKeptFrom5: sim.EraseKeepsFrom = 5; break;
        case TEraseFault::NothingErased: sim.EraseKeepsFrom = 1; break;
        case TEraseFault::SilentAfterFirstPacket: onProgress = [&sim](bool&) { sim.Faults.Silent = true; }; break;
    }
    StartRecording();
    EXPECT_EQ(controls.ClearMemory(), c.Expect);
    if (c.Expect == 0) {
        EXPECT_TRUE(HoldsNothing(sim));
        EXPECT_EQ(calls.back(), FinalCall);
        EXPECT_EQ(controls.Failure, "");
        // Read back: each channel or record, or the motor console's first cue.
        EXPECT_EQ(Sent(0x92).size(), c.Kind == TSimConsoleKind::Motor ? 3u : 16u);
        return;
    }
    EXPECT_NE(calls.back(), FinalCall);
    const std::string failure = std::string(c.Failure) + ". Удалите сценарий в пультах снова (Ctrl+F8).";
    EXPECT_EQ(controls.Failure, failure);
    EXPECT_TRUE(std::count(logged.begin(), logged.end(),
                           "Удаление сценария, пульт: 8, ошибка: " + std::to_string(c.Expect) + ". " + failure));

    // Erased again on a sound line, it holds nothing.
    sim.Faults.Silent = false;
    onProgress = nullptr;
    EXPECT_EQ(controls.ClearMemory(), 0);
    EXPECT_TRUE(HoldsNothing(sim));
}

const TSimConsoleKind Ordinary = TSimConsoleKind::Ordinary;
const TSimConsoleKind Motor = TSimConsoleKind::Motor;
const char* const Record5Kept =
    "Пульт 8, запись 5: хранится время 5 с, канал 5; после удаления должна быть пустая запись";

INSTANTIATE_TEST_SUITE_P(
    Generations, EraseProofTest,
    ::testing::Values(
        EraseCase{"PerChannel", 0x147, Ordinary, TEraseFault::None, 0, ""},
        EraseCase{"Records", 0x150, Ordinary, TEraseFault::None, 0, ""},
        EraseCase{"FineRecords", 0x165, Ordinary, TEraseFault::None, 0, ""},
        EraseCase{"FastErase", 0x46B, Ordinary, TEraseFault::None, 0, ""},
        EraseCase{"Motor", 0x165, Motor, TEraseFault::None, 0, ""},
        EraseCase{"PerChannelLostPacket", 0x147, Ordinary, TEraseFault::LostChannelPacket, ResultEraseIncomplete,
                  "Пульт 8, канал 3: хранится время 3 с, канал 3; после удаления должна быть пустая запись"},
        EraseCase{"RecordKept", 0x150, Ordinary, TEraseFault::RecordsKeptFrom5, ResultEraseIncomplete, Record5Kept},
        EraseCase{"FineRecordKept", 0x165, Ordinary, TEraseFault::RecordsKeptFrom5, ResultEraseIncomplete, Record5Kept},
        EraseCase{"FastRecordKept", 0x46B, Ordinary, TEraseFault::RecordsKeptFrom5, ResultEraseIncomplete, Record5Kept},
        EraseCase{"MotorNothingErased", 0x165, Motor, TEraseFault::NothingErased, ResultEraseIncomplete,
                  "Пульт 8, запись 1: хранится время 1 с, команда двигателя 50 (1, 0); после удаления должна быть "
                  "пустая запись"},
        EraseCase{"PerChannelSilent", 0x147, Ordinary, TEraseFault::SilentAfterFirstPacket, PortNoReply,
                  "Пульт 8, канал 1: нет ответа"},
        EraseCase{"RecordsSilent", 0x150, Ordinary, TEraseFault::SilentAfterFirstPacket, PortNoReply,
                  "Пульт 8, запись 1: нет ответа"},
        EraseCase{"FineRecordsSilent", 0x165, Ordinary, TEraseFault::SilentAfterFirstPacket, PortNoReply,
                  "Пульт 8, запись 1: нет ответа"}),
    [](const auto& Info) { return std::string(Info.param.Name); });

}  // namespace

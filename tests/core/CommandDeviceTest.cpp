// The command set against the simulated consoles, radio modules, remote
// control and stations: retries, the link-tag trailer, content checks, cut,
// corrupt and missing replies, and the port state restored on every path.
#include "tests/core/CommandFixture.h"

namespace {

using kv::TSimConsoleKind;
using kv::TSimTrailer;
using Commands = CommandFixture;

TEST_F(Commands, IdentifyReadsTheLinkTagTrailer) {
    // Each case pairs the trailer the console sends with the tag Identify should report. Anything
    // but a good trailer gives -1, while the channel count is still read.
    struct Case {
        TSimTrailer Trailer;
        int Expected;
    };
    auto& Console = AddConsole(5, TSimConsoleKind::Ordinary, 0x165, 64);
    Console.LinkTag = 42;
    for (const Case C : {Case{TSimTrailer::Good, 42}, Case{TSimTrailer::Wrong, -1}, Case{TSimTrailer::Short, -1},
                         Case{TSimTrailer::Missing, -1}}) {
        Console.Trailer = C.Trailer;
        int Count = -5, Tag = -5;
        const uint32_t Start = Now();
        EXPECT_EQ(port->Identify(5, Count, 0, Tag), 0);
        EXPECT_EQ(Count, 64);
        EXPECT_EQ(Tag, C.Expected) << static_cast<int>(C.Trailer);
        // 50 ms before the trailer read, 200 ms after it.
        EXPECT_GE(Now() - Start, 250u);
        ExpectPortStateRestored();
    }
    // With Port -1 the trailer comes from whichever converter has it.
    Console.Trailer = TSimTrailer::Good;
    int Count = 0, Tag = 0;
    EXPECT_EQ(port->Identify(5, Count, -1, Tag), 0);
    EXPECT_EQ(Tag, 42);
    // The trailer bytes did not reach the parser.
    EXPECT_EQ(port->RxCount(), 0);
}

TEST_F(Commands, IdentifyFailureRestoresListenAndPresets) {
    // With the console silent, Identify fails, yet Count is reset to 0 and Tag to -1.
    auto& Console = AddConsole(5, TSimConsoleKind::Ordinary, 0x165);
    Console.LinkTag = 7;
    Console.Faults.Silent = true;
    int Count = 9, Tag = 9;
    EXPECT_EQ(port->Identify(5, Count, 0, Tag), -3);
    EXPECT_EQ(Count, 0);
    EXPECT_EQ(Tag, -1);
    ExpectPortStateRestored();
    port->Listen = false;  // a caller's own setting comes back as it was
    EXPECT_EQ(port->Identify(5, Count, 0, Tag), -3);
    EXPECT_FALSE(port->Listen.load());
}

// Return codes by cause: a cut or corrupt reply or a wrong converter echo gives -2, a late or
// missing reply gives -3, and a closed port gives -1. Junk bytes before a reply are skipped and
// the read still succeeds.
TEST_F(Commands, FailuresPassThroughTheirCodes) {
    auto& Console = AddConsole(3, TSimConsoleKind::Ordinary, 0x268);
    int Version = 0;
    EXPECT_EQ(port->ReadVersion(3, Version, 0, -1), 0);
    EXPECT_EQ(Version, 0x268);
    Console.Faults.CutNext = 1;
    EXPECT_EQ(port->ReadVersion(3, Version, 0, -1), -2);
    Console.Faults.CorruptNext = 1;
    EXPECT_EQ(port->ReadVersion(3, Version, 0, -1), -2);
    Console.Faults.LateNext = 1;
    EXPECT_EQ(port->ReadVersion(3, Version, 0, -1), -3);
    Console.Faults.Silent = true;
    EXPECT_EQ(port->ReadVersion(3, Version, 0, -1), -3);
    Console.Faults.Silent = false;
    Console.Faults.JunkBeforeNext = {0x13, 0x55, 0xAA};
    EXPECT_EQ(port->ReadVersion(3, Version, 0, -1), 0);
    EXPECT_EQ(Version, 0x268);
    kv::TSimConverterFaults Echo;
    Echo.WrongEcho = true;
    driver.SetFaults(0, Echo);
    EXPECT_EQ(port->ReadVersion(3, Version, 0, -1), -2);
    driver.SetFaults(0, {});
    port->ClosePort();
    EXPECT_EQ(port->ReadVersion(3, Version, 0, -1), -1);
}

TEST_F(Commands, LinkTagGivesTheReplyMoreWindows) {
    auto& Console = AddConsole(3, TSimConsoleKind::Ordinary, 0x268);
    int Version = 0;
    // Second window, after a second send.
    Console.Faults.IgnoreNext = 1;
    // A link tag of 42 lets the command send again after the first window stays empty, making two
    // sends.
    EXPECT_EQ(port->ReadVersion(3, Version, 0, 42), 0);
    EXPECT_EQ(sent.size(), 2u);
    // Third window, without a further send: the reply to the second send is late.
    sent.clear();
    Console.Faults.IgnoreNext = 1;
    Console.Faults.LateNext = 1;
    Console.Faults.LateUs = 100000;
    EXPECT_EQ(port->ReadVersion(3, Version, 0, 42), 0);
    EXPECT_EQ(sent.size(), 2u);
    // Without a link tag one window only.
    sent.clear();
    Console.Faults.IgnoreNext = 1;
    EXPECT_EQ(port->ReadVersion(3, Version, 0, -1), -3);
    EXPECT_EQ(sent.size(), 1u);
}

TEST_F(Commands, FireAndModePacketsGoThreeTimesWithALinkTag) {
    auto& Console = AddConsole(4, TSimConsoleKind::Ordinary, 0x268);
    // Without a link tag the fire packet goes out once. With tag 17 it goes three more times, four
    // fires in all, and every frame is identical.
    EXPECT_EQ(port->FireChannel(4, 0, 0, -1), 0);
    EXPECT_EQ(Console.Fires.size(), 1u);
    EXPECT_EQ(port->FireChannel(4, 0, 0, 17), 0);
    EXPECT_EQ(Console.Fires.size(), 4u);
    const auto Frames = PcFrames();
    ASSERT_EQ(Frames.size(), 4u);
    for (const auto& F : Frames) EXPECT_EQ(F, Frame({0x84, 0x01, 0x00, 0x80, 0x00, 4}));

    const uint32_t Start = Now();
    // SetMode with a link tag also goes out three times and takes at least 20 ms; each of the
    // three records mode 3.
    EXPECT_EQ(port->SetMode(4, 0, 1, 0, 17), 0);
    EXPECT_GE(Now() - Start, 20u);
    EXPECT_EQ(Console.ModesSet, (std::vector<uint8_t>{3, 3, 3}));
    EXPECT_EQ(Console.TestMode, 0);
    EXPECT_EQ(Console.ForcingOff, 1);
}

// Each call has one argument out of range. It returns -1 before anything is sent, and each refusal
// adds one log line naming the method and the value.
TEST_F(Commands, ValuesThatDoNotFitAreRefusedAndLogged) {
    AddConsole(4, TSimConsoleKind::HighVoltage, 0x268);
    double Value = 0;
    int Time = 0;
    EXPECT_EQ(port->FireWithCharge(4, 0, 16384, 0, -1), -1);
    EXPECT_EQ(port->Charge(4, 20000, 0, -1), -1);
    EXPECT_EQ(port->FireChannel(4, 512, 0, -1), -1);
    EXPECT_EQ(port->MeasureChannel(4, 512, Value, 0, -1), -1);
    EXPECT_EQ(port->WriteCueFine(4, 0, 6553501, 0, -1), -1);
    EXPECT_EQ(port->WriteCue(4, 511, 1000, 0, -1), -1);
    EXPECT_EQ(port->WriteChannelTime(4, 0, -100, 0, -1), -1);
    EXPECT_EQ(port->WriteRemoteCue(4, 0, 7000000, 0, -1), -1);
    EXPECT_EQ(port->WriteMotorCue(4, 1000, 53, 10, 300, 0, -1), -1);
    EXPECT_EQ(port->WriteMotorCue(4, 1000, 7, 10, 10, 0, -1), -1);
    EXPECT_EQ(port->ReadChannelTime(4, 600, Time, 0, -1), -1);
    EXPECT_TRUE(PcFrames().empty());
    // Eleven calls give eleven log lines; the first is the FireWithCharge call with 16384.
    ASSERT_EQ(logged.size(), 11u);
    EXPECT_NE(logged[0].find("FireWithCharge"), std::string::npos);
    EXPECT_NE(logged[0].find("16384"), std::string::npos);
    // The edge values still go out.
    EXPECT_EQ(port->FireWithCharge(4, 511, 16383, 0, -1), 0);
    EXPECT_EQ(port->WriteCue(4, 510, 6553500, 0, -1), 0);
    // The edge values 511/16383 and 510/6553500 are accepted, one frame each.
    EXPECT_EQ(PcFrames().size(), 2u);
}

TEST_F(Commands, RaisedWindowsAreRestoredOnEveryPath) {
    auto& Old = AddConsole(3, TSimConsoleKind::Ordinary, 0x150);
    auto& New = AddConsole(4, TSimConsoleKind::Ordinary, 0x46B);
    // An erase takes longer than the ordinary window but fits the raised one.
    Old.EraseUs = 4000000;
    New.FastEraseUs = 2500000;
    EXPECT_EQ(port->ClearMemory(3, 0, -1), 0);
    ExpectPortStateRestored();
    EXPECT_EQ(port->ClearMemoryFast(4, 0, -1), 0);
    ExpectPortStateRestored();
    // Silent: the whole raised window passes, then it is restored.
    Old.Faults.Silent = true;
    uint32_t Start = Now();
    EXPECT_EQ(port->ClearMemory(3, 0, -1), -3);
    // ClearMemory's raised window lasts at least 5000 ms. ClearMemoryFast on the old console lasts
    // at least 3000 ms but under 5000 ms, so each command raises its own window.
    EXPECT_GE(Now() - Start, 5000u);
    ExpectPortStateRestored();
    Start = Now();
    EXPECT_EQ(port->ClearMemoryFast(3, 0, -1), -3);  // 0x150 has no fast erase
    EXPECT_GE(Now() - Start, 3000u);
    EXPECT_LT(Now() - Start, 5000u);
    ExpectPortStateRestored();
    int Station = 9, Version = 0;
    // No station answers, and Station keeps its 9.
    EXPECT_EQ(port->QueryStation(Station, Version, 0), -3);
    ExpectPortStateRestored();
    EXPECT_EQ(Station, 9);
}

TEST_F(Commands, RaisedWindowsAreRestoredAfterCutAndCorruptReplies) {
    auto& Console = AddConsole(4, TSimConsoleKind::Ordinary, 0x46B);
    // Station 0x44 answers on the same line. The loop arms a cut reply on the first pass and a
    // corrupt one on the second.
    kv::TSimStation Station(line, Segment(), 0x44, 1);
    OwnStationId = 0x21;
    for (int Fault = 0; Fault < 2; ++Fault) {
        auto Arm = [&](kv::TSimFaults& F) { (Fault == 0 ? F.CutNext : F.CorruptNext) = 1; };
        Arm(Console.Faults);
        EXPECT_EQ(port->ClearMemory(4, 0, -1), -2);
        ExpectPortStateRestored();
        Arm(Console.Faults);
        EXPECT_EQ(port->ClearMemoryFast(4, 0, -1), -2);
        ExpectPortStateRestored();
        Arm(Station.Faults);
        int Id = 0x44, Version = 0;
        EXPECT_EQ(port->QueryStation(Id, Version, 0), -2);
        ExpectPortStateRestored();
        Arm(Console.Faults);
        Console.LinkTag = 5;
        int Count = 0, Tag = 0;
        // Identify fails with -2 and reports no tag, even though the console has one.
        EXPECT_EQ(port->Identify(4, Count, 0, Tag), -2);
        EXPECT_EQ(Tag, -1);
        ExpectPortStateRestored();
    }
}

TEST_F(Commands, ChangeNumberChecksTheRegisterAndPings) {
    auto& Console = AddConsole(5, TSimConsoleKind::Ordinary, 0x167);
    // The number change goes out as a register write, a read-back and a final query. The write
    // carries 12 as 0x0C, followed by its bitwise complement 0xF3.
    EXPECT_EQ(port->ChangeNumber(5, 12, 0, -1), 0);
    const auto Frames = PcFrames();
    ASSERT_EQ(Frames.size(), 3u);
    EXPECT_EQ(Frames[0], Frame({0x81, 0x01, 0xFE, 0x0C, 0xF3, 0x05}));
    EXPECT_EQ(Frames[1], Frame({0x82, 0x01, 0xFE, 0x00, 0x00, 0x05}));
    EXPECT_EQ(Frames[2], Frame({0x8F, 0x01, 0x02, 0x03, 0x04, 0x05}));
    // The console answers its new number from now on.
    int Version = 0;
    // After the change the console answers only to 12, and number 5 gets no reply.
    EXPECT_EQ(port->ReadVersion(12, Version, 0, -1), 0);
    EXPECT_EQ(Console.Number, 12);
    EXPECT_EQ(port->ReadVersion(5, Version, 0, -1), -3);
}

TEST_F(Commands, ChangeNumberMakesThreeAttemptsAndReportsTheLast) {
    struct Case {
        const char* Name;
        int Version;
        int MuteCode;
        int Expected;
    };
    // Each case fails at a different step. Whichever step fails, the write is attempted three
    // times, taking at least 450 ms in all, and the result is that of the last attempt.
    const Case Cases[] = {
        {"final query unanswered", 0x167, 0x8F, -3},
        {"write not taken: read-back differs", 0x167, 0x81, -1},
        {"no number register", 0x166, -1, -3},
    };
    for (const auto& C : Cases) {
        // Consoles and frames are reset, so each case counts only its own writes.
        consoles.clear();
        line.ClearFrames();
        auto& Console = AddConsole(5, TSimConsoleKind::Ordinary, C.Version);
        Console.Faults.MuteCode = C.MuteCode;
        const uint32_t Start = Now();
        EXPECT_EQ(port->ChangeNumber(5, 12, 0, -1), C.Expected) << C.Name;
        int Writes = 0;
        for (const auto& F : PcFrames()) Writes += F[0] == 0x81;
        EXPECT_EQ(Writes, 3) << C.Name;
        EXPECT_GE(Now() - Start, 3u * 150u) << C.Name;
    }
}

TEST_F(Commands, CueMemoryOfEveryGeneration) {
    auto& PerChannel = AddConsole(1, TSimConsoleKind::Ordinary, 0x147);
    auto& Coarse = AddConsole(2, TSimConsoleKind::Ordinary, 0x150);
    auto& Fine = AddConsole(3, TSimConsoleKind::Ordinary, 0x165);
    int Time = 0, Channel = 0;

    // The per-channel console (0x147) stores times in tens: 12345 reads back as 12340, a write
    // takes at least 70 ms, and a channel never written reads 6553500.
    uint32_t Start = Now();
    EXPECT_EQ(port->WriteChannelTime(1, 4, 12345, 0, -1), 0);
    EXPECT_GE(Now() - Start, 70u);
    EXPECT_EQ(port->ReadChannelTime(1, 4, Time, 0, -1), 0);
    EXPECT_EQ(Time, 12340);
    EXPECT_EQ(port->ReadChannelTime(1, 5, Time, 0, -1), 0);
    EXPECT_EQ(Time, 6553500);  // never written: no cue

    // The coarse console (0x150) also drops the units, so 10005 reads back as 10000; the fine
    // console keeps 10004.
    EXPECT_EQ(port->WriteCue(2, 299, 10005, 0, -1), 0);
    EXPECT_EQ(port->ReadCue(2, 0, Channel, Time, 0, -1), 0);
    EXPECT_EQ(Channel, 299);
    EXPECT_EQ(Time, 10000);

    EXPECT_EQ(port->WriteCueFine(3, 299, 10005, 0, -1), 0);
    EXPECT_EQ(port->WriteCueFine(3, 7, 10004, 0, -1), 0);
    // Cue index 1 is the second cue written, on channel 7.
    EXPECT_EQ(port->ReadCueFine(3, 1, Channel, Time, 0, -1), 0);
    EXPECT_EQ(Channel, 7);
    EXPECT_EQ(Time, 10004);
    // A console echo that differs from what was sent fails the write with -1.
    Fine.EchoMismatchNext = 1;
    EXPECT_EQ(port->WriteCueFine(3, 7, 10004, 0, -1), -1);

    // Erasing console 2 empties its records; the per-channel console holds no records from its
    // channel-time write.
    EXPECT_EQ(port->ClearMemory(2, 0, -1), 0);
    EXPECT_TRUE(Coarse.Records.empty());
    EXPECT_EQ(PerChannel.Records.size(), 0u);
}

TEST_F(Commands, MotorCueRoundTripAndContentChecks) {
    auto& Motor = AddConsole(6, TSimConsoleKind::Motor, 0x165, 4);
    int Time = 0, Kind = 0, P1 = 0, P2 = 0;
    // A motor cue is three records that share the time word 0x007B (12300 in hundreds). Their
    // third bytes are 200, 25 and 0x81, and each carries its record index.
    EXPECT_EQ(port->WriteMotorCue(6, 12300, 53, 25, 200, 0, -1), 0);
    ASSERT_EQ(Motor.Records.size(), 3u);
    EXPECT_EQ(Motor.Records[0], (kv::TSimConsole::TRecord{0x00, 0x7B, 200, 0}));
    EXPECT_EQ(Motor.Records[1], (kv::TSimConsole::TRecord{0x00, 0x7B, 25, 1}));
    EXPECT_EQ(Motor.Records[2], (kv::TSimConsole::TRecord{0x00, 0x7B, 0x81, 2}));
    EXPECT_EQ(port->WriteMotorCue(6, 500, 50, 90, 0, 0, -1), 0);
    EXPECT_EQ(port->ReadMotorCue(6, 0, Time, Kind, P1, P2, 0, -1), 0);
    EXPECT_EQ((std::vector<int>{Time, Kind, P1, P2}), (std::vector<int>{12300, 53, 25, 200}));
    EXPECT_EQ(port->ReadMotorCue(6, 1, Time, Kind, P1, P2, 0, -1), 0);
    EXPECT_EQ((std::vector<int>{Time, Kind, P1, P2}), (std::vector<int>{500, 50, 90, 0}));

    // Time words that differ between the three records: -1.
    Motor.Records[4][1] ^= 1;
    EXPECT_EQ(port->ReadMotorCue(6, 1, Time, Kind, P1, P2, 0, -1), -1);
    // An unknown sub-command leaves kind and parameters alone.
    Motor.Records[4][1] ^= 1;
    // Record 5 is the second cue's sub-command record, and 0x42 is not a known sub-command.
    Motor.Records[5][2] = 0x42;
    Kind = P1 = P2 = -7;
    EXPECT_EQ(port->ReadMotorCue(6, 1, Time, Kind, P1, P2, 0, -1), 0);
    EXPECT_EQ((std::vector<int>{Kind, P1, P2}), (std::vector<int>{-7, -7, -7}));
    // A wrong echo ends the write at that record.
    line.ClearFrames();
    Motor.EchoMismatchNext = 1;
    EXPECT_EQ(port->WriteMotorCue(6, 500, 51, 90, 0, 0, -1), -1);
    // Only the first record went out before the mismatched echo stopped the write.
    EXPECT_EQ(PcFrames().size(), 1u);

    // Rotate left is sent as sub-command 0x81 with its duration, and centre as 0x98.
    EXPECT_EQ(port->MotorRotateLeft(6, 100, 25, 0, -1), 0);
    EXPECT_EQ(port->MotorCenter(6, 80, 0, -1), 0);
    ASSERT_EQ(Motor.Moves.size(), 2u);
    EXPECT_EQ(Motor.Moves[0].SubCommand, 0x81);
    EXPECT_EQ(Motor.Moves[0].Duration, 25);
    EXPECT_EQ(Motor.Moves[1].SubCommand, 0x98);
}

TEST_F(Commands, HighVoltageConsole) {
    auto& HV = AddConsole(7, TSimConsoleKind::HighVoltage, 0x268, 4);
    // The channel word 1234 reads back as 1.234.
    HV.ChannelWord[2] = 1234;
    double Value = 0, Out = 0, Supply = 0;
    uint8_t Mode = 0;
    int Energy = 0;
    EXPECT_EQ(port->Charge(7, 450, 0, -1), 0);
    EXPECT_EQ(HV.ChargeVoltage, 450);
    EXPECT_EQ(port->FireWithCharge(7, 2, 300, 0, -1), 0);
    ASSERT_EQ(HV.Fires.size(), 1u);
    EXPECT_EQ(HV.Fires[0].Channel, 2);
    EXPECT_EQ(HV.Fires[0].Voltage, 300);
    EXPECT_EQ(port->WriteEnergy(7, 150, 0, -1), 0);
    EXPECT_EQ(port->ReadEnergy(7, Energy, 0, -1), 0);
    EXPECT_EQ(Energy, 150);
    EXPECT_EQ(port->StopHV(7, 0, -1), 0);
    EXPECT_EQ(HV.TestMode, 1);
    EXPECT_EQ(port->MeasureChannel(7, 2, Value, 0, -1), 0);
    EXPECT_DOUBLE_EQ(Value, 1.234);
    EXPECT_EQ(port->ReadVoltagesHV(7, Out, Supply, Mode, 0, -1), 0);
    EXPECT_DOUBLE_EQ(Out, 400.0);
    // An ordinary console knows no charge and no energy.
    AddConsole(8, TSimConsoleKind::Ordinary, 0x268);
    EXPECT_EQ(port->Charge(8, 450, 0, -1), -3);
    EXPECT_EQ(port->ReadEnergy(8, Energy, 0, -1), -3);
}

TEST_F(Commands, ClockFollowsTheTimeCode) {
    AddConsole(2, TSimConsoleKind::Ordinary, 0x36B);
    int Clock = -1;
    uint8_t Model = 0;
    // The time code 123456 goes out as 04 D2, i.e. 1234 in hundreds. The console's clock starts
    // from 123400 and reads 124400 to 124500 one second later.
    EXPECT_EQ(port->SendRunTimeCode(123456), 0);
    EXPECT_EQ(PcFrames().back(), Frame({0x90, 0x04, 0xD2, 0x80, 0x00, 0x00}));
    kv::Sleep(1000);
    EXPECT_EQ(port->ReadClock(2, Clock, Model, 0, -1), 0);
    EXPECT_GE(Clock, 124400);
    EXPECT_LE(Clock, 124500);
    EXPECT_EQ(Model, 'A');
    // The stop time code holds the clock at 130000, however long passes.
    EXPECT_EQ(port->SendStopTimeCode(130000), 0);
    kv::Sleep(1000);
    EXPECT_EQ(port->ReadClock(2, Clock, Model, 0, -1), 0);
    EXPECT_EQ(Clock, 130000);
    double Temperature = 0;
    EXPECT_EQ(port->ReadTemperature(2, Temperature, 0, -1), 0);
    // The simulated console reports 21 degrees.
    EXPECT_DOUBLE_EQ(Temperature, 21.0);
}

TEST_F(Commands, BlackBoxPages) {
    auto& Console = AddConsole(2, TSimConsoleKind::Ordinary, 0x268);
    // Page 7935 reads event-memory bytes 31740–31743; the two middle bytes, never set, come back
    // as 0xFF.
    Console.EventMemory[31740] = 0x11;
    Console.EventMemory[31743] = 0x44;
    Console.BlackBoxAddress = 0x2345;
    int Address = 0;
    uint8_t B1 = 0, B2 = 0, B3 = 0, B4 = 0;
    EXPECT_EQ(port->ReadBlackBoxAddress(2, Address, 0, -1), 0);
    EXPECT_EQ(Address, 0x2345);
    EXPECT_EQ(port->ReadBlackBoxQuad(2, 7935, B1, B2, B3, B4, 0, -1), 0);
    EXPECT_EQ((std::vector<uint8_t>{B1, B2, B3, B4}), (std::vector<uint8_t>{0x11, 0xFF, 0xFF, 0x44}));
}

TEST_F(Commands, RemoteControlTakesCuesForAnyConsole) {
    kv::TSimRemoteControl Remote(line, Segment(), 0x146);
    // A console of a number the cues name, on the same line (no echo below 0x165).
    auto& Console17 = AddConsole(17, TSimConsoleKind::Ordinary, 0x150);
    TPacket Reply{};
    // The erase, as the remote-control transfer sends it, switches write mode on.
    port->Timeout = 30000;
    EXPECT_EQ(port->Transact(req::ClearMemory(0), 0x7F, Reply, 0, -1), 0);
    port->Timeout = 70;
    EXPECT_EQ(Reply, (TPacket{0x7F, 'C', 'l', 'E', 'e', 0x00}));
    EXPECT_TRUE(Remote.WriteMode);
    uint32_t Start = Now();
    EXPECT_EQ(port->WriteRemoteCue(5, 299, 12345, 0, -1), 0);
    // A remote-cue write takes at least 100 ms.
    EXPECT_GE(Now() - Start, 100u);
    EXPECT_EQ(port->WriteRemoteCue(17, 0, 500, 0, -1), 0);
    int IndexChannel = 1, Console = 0, Time = 0;
    // Index 1 is the second cue written, the one for console 17.
    EXPECT_EQ(port->ReadRemoteCue(IndexChannel, Console, Time, 0, -1), 0);
    EXPECT_EQ((std::vector<int>{Console, IndexChannel, Time}), (std::vector<int>{17, 0, 500}));
    // The console heard the PC's cue record, but not the remote control's
    // reply, which looks like one.
    EXPECT_EQ(Console17.Records.size(), 1u);
    // Out of write mode after the read: cue records are no longer its own.
    EXPECT_EQ(port->WriteRemoteCue(5, 1, 100, 0, -1), -3);
    int Version = 0;
    // Number 0 reaches the remote control, which answers with its own version.
    EXPECT_EQ(port->ReadVersion(0, Version, 0, -1), 0);
    EXPECT_EQ(Version, 0x146);
}

TEST_F(Commands, RadioModuleAnswersVersionAndPing) {
    kv::TSimRadioModule Radio(line, Segment(), 241, 0x120);
    int Version = 0;
    EXPECT_EQ(port->ReadVersion(241, Version, 0, -1), 0);
    EXPECT_EQ(Version, 0x120);
    const uint32_t Start = Now();
    // A ping to the radio module takes at least 200 ms; a ping to a number no device has returns
    // -3.
    EXPECT_EQ(port->Ping(241, 0), 0);
    EXPECT_GE(Now() - Start, 200u);
    EXPECT_EQ(port->Ping(242, 0), -3);
}

// A station answer counts only from the station asked and for this station;
// the others stay on the line for the device list.
TEST_F(Commands, QueryStationTakesOnlyTheAnswerOfTheStationAsked) {
    // The station's own id, 0x21, goes into byte 3 of the query, and the station asked, 0x44, goes
    // into byte 4.
    OwnStationId = 0x21;
    kv::TSimStation Asked(line, Segment(), 0x44, 3, 7);
    kv::TSimStation Other(line, Segment(), 0x55, 2, 8);
    auto& Foreign = AddScripted();
    Foreign.RequestCode = 0x01;
    // Another station's answer to a third station, just after our query.
    Foreign.Answer(kv::TScriptedAnswer::Reply({0x02, 0x01, 0x00, 0x66, 0x77, 0xFF}, 500));
    int Station = 0x44, Version = 0;
    EXPECT_EQ(port->QueryStation(Station, Version, 0), 0);
    EXPECT_EQ(Station, 0x44);
    // The version comes from the station asked, which was built with 3.
    EXPECT_EQ(Version, 3);
    ExpectPortStateRestored();
    EXPECT_EQ(PcFrames()[0], Frame({0x01, 0x00, 0x00, 0x21, 0x44, 0xFF}));
    EXPECT_EQ(Other.Requests.size(), 0u);  // not asked: not answered
    // The foreign reply was not consumed: it is still parsed as a packet afterwards.
    ParseAndDispatch();
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(packets[0], (TPacket{0x02, 0x01, 0x00, 0x66, 0x77, 0xFF}));
}

TEST_F(Commands, QueryStationLeavesAnAnswerToAnotherStationOnTheLine) {
    OwnStationId = 0x21;
    auto& Foreign = AddScripted();
    // The station asked answers, but to another asker: not this station's answer.
    Foreign.Answer(kv::TScriptedAnswer::Reply({0x02, 0x01, 0x00, 0x44, 0x99, 0xFF}, 500));
    int Station = 0x44, Version = 7;
    // With nothing accepted the query returns -3, and Station and Version keep their values.
    EXPECT_EQ(port->QueryStation(Station, Version, 0), -3);
    EXPECT_EQ(Station, 0x44);
    EXPECT_EQ(Version, 7);
    ExpectPortStateRestored();
    ParseAndDispatch();
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(packets[0][4], 0x99);
}

TEST_F(Commands, StationsAnswerStatusRequestsAfterARandomPause) {
    OwnStationId = 0x21;
    kv::TSimStation A(line, Segment(), 0x44, 3, 1);
    A.WorkState = 1;
    A.LaunchMode = 2;
    kv::TSimStation B(line, Segment(), 0x55, 3, 2);
    // The status request goes out with this station's id, and line.Run gives both stations time to
    // answer. The converters are then polled under IOLock until the input queue is empty.
    EXPECT_EQ(port->SendPacket(req::StatusRequest(OwnStationId, 0), -1), 0);
    line.Run(200000);
    std::lock_guard Io(port->IOLock);
    while (port->PollConverters() && port->CommPort->InQueue() > 0) {}
    ParseAndDispatch();
    ASSERT_EQ(packets.size(), 2u);
    for (const auto& P : packets) {
        // Both answers carry 0x04 in byte 0 and this station's id in byte 4.
        EXPECT_EQ(P[0], 0x04);
        EXPECT_EQ(P[4], 0x21);
    }
    // The answer with 0x44 in byte 3 is station A's.
    const auto& FromA = packets[0][3] == 0x44 ? packets[0] : packets[1];
    EXPECT_EQ(FromA[1], 0x21);
}

}  // namespace

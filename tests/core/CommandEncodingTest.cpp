// The request bytes and the encodings of the command set, against the
// console examples.
#include "core/kv_encodings.h"

#include <gtest/gtest.h>

namespace {

// One request row: Actual is empty when the builder refuses its arguments, and the loop below then
// fails that row by Name before it compares any bytes.
struct RequestCase {
    const char* Name;
    std::optional<TPacketBytes> Actual;
    TPacketBytes Expected;
};

// Each packet is six bytes. Most rows end with the bus number passed first, the station messages
// end with 0xFF, and the time codes end with 0x00. A channel goes as channel + 1, low byte first,
// so channel 299 gives 0x2C 0x01 (300). A voltage goes as two 7-bit halves with 0x80 set on the
// high one, so 300 gives 0x82 0x2C (2 and 44), and 16383 gives 0xFF 0x7F, the largest that fits.
TEST(CommandEncoding, RequestBytesOfEveryCommand) {
    // Times count in steps of 100 ms, high byte first. 123456 ms gives 1234, 0x04 0xD2, and 12345
    // gives 123, 0x00 0x7B. Running and stopped time codes differ only in byte 3. WriteNumber
    // follows its value with its complement, 0x0C and then 0xF3. ReadBlackBoxQuad pages 0 and 7935
    // both fit 0x400 + 4 × page, giving 0x0400 and 0x7FFC.
    const RequestCase Cases[] = {
        {"ReadVersion", req::ReadVersion(1), {0x80, 0x00, 0x01, 0x02, 0x03, 0x01}},
        {"ReadClock", req::ReadClock(7), {0x89, 0, 0, 0, 0, 7}},
        {"ChannelCount", req::ChannelCount(5), {0x8F, 0x01, 0x02, 0x03, 0x04, 0x05}},
        {"ReadVoltages", req::ReadVoltages(9), {0x85, 0, 0, 0, 0, 9}},
        {"ReadTemperature", req::ReadTemperature(9), {0x8D, 0, 0, 0, 0, 9}},
        {"Measure ch 299", req::MeasureChannel(3, 299), {0x83, 0x2C, 0x01, 0, 0, 3}},
        {"Fire ch 0", req::FireWithCharge(4, 0, 0), {0x84, 0x01, 0x00, 0x80, 0x00, 4}},
        {"FireWithCharge ch 9 300 V", req::FireWithCharge(4, 9, 300), {0x84, 0x0A, 0x00, 0x82, 0x2C, 4}},
        {"Fire last channel", req::FireWithCharge(4, 511, 16383), {0x84, 0x00, 0x02, 0xFF, 0x7F, 4}},
        {"Charge 450 V", req::Charge(6, 450), {0x84, 0x00, 0x00, 0x83, 0xC2, 6}},
        {"SetMode test, forcing on", req::SetMode(2, 1, 0), {0x88, 0, 0, 0, 0, 2}},
        {"SetMode launch, forcing off", req::SetMode(2, 0, 1), {0x88, 3, 0, 0, 0, 2}},
        {"SetMode unknown, unknown", req::SetMode(2, 2, 2), {0x88, 1, 0, 0, 0, 2}},
        {"StopHV", req::StopHV(8), {0x88, 0x01, 0x00, 0x01, 0x00, 8}},
        {"WriteNumber 5 -> 12", req::WriteNumber(5, 12), {0x81, 0x01, 0xFE, 0x0C, 0xF3, 0x05}},
        {"ReadNumber", req::ReadNumber(5), {0x82, 0x01, 0xFE, 0x00, 0x00, 0x05}},
        {"WriteEnergy", req::WriteEnergy(5, 200), {0x81, 0x01, 0xFD, 200, 0xFF, 5}},
        {"ReadEnergy", req::ReadEnergy(5), {0x82, 0x01, 0xFD, 0x00, 0x00, 5}},
        {"MotorRotateLeft", req::Motor(3, enc::MotorRotateLeftCode, 100, 25), {0x8C, 0x81, 100, 25, 0, 3}},
        {"MotorRotateRight", req::Motor(3, enc::MotorRotateRightCode, 100, 25), {0x8C, 0x91, 100, 25, 0, 3}},
        {"MotorLeft", req::Motor(3, enc::MotorLeftCode, 7, 0), {0x8C, 0x94, 7, 0, 0, 3}},
        {"MotorRight", req::Motor(3, enc::MotorRightCode, 7, 0), {0x8C, 0x92, 7, 0, 0, 3}},
        {"MotorCenter", req::Motor(3, enc::MotorCenterCode, 7, 0), {0x8C, 0x98, 7, 0, 0, 3}},
        {"RunTimeCode 123456", req::RunTimeCode(123456), {0x90, 0x04, 0xD2, 0x80, 0x00, 0x00}},
        {"StopTimeCode 123456", req::StopTimeCode(123456), {0x90, 0x04, 0xD2, 0x00, 0x00, 0x00}},
        {"Started", req::Started(123456, 0x33), {0x10, 0x04, 0xD2, 0x33, 0x00, 0xFF}},
        {"Stopped", req::Stopped(123456, 0x33), {0x11, 0x04, 0xD2, 0x33, 0x00, 0xFF}},
        {"StationQuery", req::StationQuery(0x33, 0x44), {0x01, 0x00, 0x00, 0x33, 0x44, 0xFF}},
        {"StationAnswer", req::StationAnswer(1, 0x44, 0x33), {0x02, 0x01, 0x00, 0x44, 0x33, 0xFF}},
        {"StatusRequest", req::StatusRequest(0x33, 0), {0x03, 0x00, 0x00, 0x33, 0x00, 0xFF}},
        {"WriteCue 5/299/12345", req::WriteCue(5, 299, 12345, false), {0x91, 0x00, 0x7B, 0x2C, 0x41, 0x05}},
        {"WriteCueFine 5/299/12345", req::WriteCue(5, 299, 12345, true), {0x91, 0x00, 0x7B, 0x2C, 0x45, 0x05}},
        {"WriteCue NoCueTime", req::WriteCue(1, 0, enc::NoCueTime, false), {0x91, 0xFF, 0xFF, 0x01, 0x00, 0x01}},
        {"WriteCue last cue channel", req::WriteCue(1, 510, 9, true), {0x91, 0, 0, 0xFF, 0x09, 0x01}},
        {"WriteRemoteCue", req::WriteRemoteCue(5, 299, 12345), {0x91, 0x00, 0x7B, 0x2C, 0x41, 0x05}},
        {"WriteRemoteCue ch 511", req::WriteRemoteCue(9, 511, 0), {0x91, 0, 0, 0x00, 0x02, 9}},
        {"Motor record part 2", req::WriteMotorRecord(4, 12345, 2, 0x98), {0x91, 0x00, 0x7B, 0x98, 0x02, 4}},
        {"ReadChannelTime ch 299", req::ReadChannelTime(5, 299), {0x92, 0, 0, 0x2C, 0x01, 5}},
        {"ReadRecord 1", req::ReadRecord(5, 1), {0x92, 0, 0, 0x01, 0x00, 5}},
        {"ReadRecord 300", req::ReadRecord(5, 300), {0x92, 0, 0, 0x2C, 0x01, 5}},
        {"Remote read index 0", req::ReadRecord(0, 1), {0x92, 0x00, 0x00, 0x01, 0x00, 0x00}},
        {"ClearMemory", req::ClearMemory(5), {0x8A, 0, 0, 0, 0, 5}},
        {"ClearMemoryFast", req::ClearMemoryFast(5), {0x95, 0, 0, 0, 0, 5}},
        {"ReadBlackBoxAddress", req::ReadBlackBoxAddress(5), {0x8E, 0, 0, 0, 0, 5}},
        {"ReadBlackBoxQuad page 0", req::ReadBlackBoxQuad(5, 0), {0x94, 0x04, 0x00, 0, 0, 5}},
        {"ReadBlackBoxQuad page 7935", req::ReadBlackBoxQuad(5, 7935), {0x94, 0x7F, 0xFC, 0, 0, 5}},
        {"bus number keeps its low byte", req::ReadVersion(0x1F0), {0x80, 0x00, 0x01, 0x02, 0x03, 0xF0}},
    };
    // ASSERT stops at the first refused builder, because dereferencing the empty optional below
    // would be undefined.
    for (const auto& C : Cases) {
        ASSERT_TRUE(C.Actual.has_value()) << C.Name;
        // Comparing hex text instead of arrays prints both packets readably when a row differs.
        EXPECT_EQ(enc::HexBytes(C.Actual->data(), 6), enc::HexBytes(C.Expected.data(), 6)) << C.Name;
    }
}

// The reply each request waits for, as the console examples give it: the
// complement of the request's code but for the text replies, the station
// answers and the remote control's cue record.
TEST(CommandEncoding, EachRequestWaitsForItsReplyCode) {
    // For instance, ReadClock's 0x89 complements to 0x76, while ReadTemperature's 0x8D would give
    // 0x72, yet its text reply carries 0x7F.
    struct TReplyCase {
        const char* Name;
        uint8_t Actual;
        uint8_t Expected;
    };
    // StatusRequest goes through enc::ReplyCode directly. Its request code is the 0x03 seen in the
    // packet above, and the reply it waits for is 0x04.
    const TReplyCase cases[] = {
        {"ReadVersion", req::ReadVersionReply, 0x7F},
        {"ReadClock", req::ReadClockReply, 0x76},
        {"ChannelCount", req::ChannelCountReply, 0x70},
        {"ReadVoltages", req::ReadVoltagesReply, 0x7A},
        {"ReadTemperature", req::ReadTemperatureReply, 0x7F},
        {"MeasureChannel", req::MeasureChannelReply, 0x7C},
        {"Charge", req::ChargeReply, 0x7B},
        {"StopHV", req::StopHVReply, 0x77},
        {"ReadNumber", req::ReadNumberReply, 0x7D},
        {"WriteEnergy", req::WriteEnergyReply, 0x7E},
        {"ReadEnergy", req::ReadEnergyReply, 0x7D},
        {"Motor", req::MotorReply, 0x73},
        {"StationQuery", req::StationQueryReply, 0x02},
        {"StatusRequest", enc::ReplyCode(enc::CodeStatusRequest), 0x04},
        {"WriteCue", req::WriteCueReply, 0x6E},
        {"WriteRemoteCue", req::WriteRemoteCueReply, 0x6E},
        {"ReadChannelTime", req::ReadChannelTimeReply, 0x6D},
        {"ReadRecord", req::ReadRecordReply, 0x6D},
        {"ReadRecord, remote control", req::RemoteRecordReply, 0x91},
        {"ClearMemory", req::ClearMemoryReply, 0x7F},
        {"ClearMemoryFast", req::ClearMemoryFastReply, 0x7F},
        {"ReadBlackBoxAddress", req::ReadBlackBoxAddressReply, 0x71},
        {"ReadBlackBoxQuad", req::ReadBlackBoxQuadReply, 0x6B},
    };
    // The single byte is compared as hex text so that a failure prints both codes readably.
    for (const auto& c : cases) EXPECT_EQ(enc::HexBytes(&c.Actual, 1), enc::HexBytes(&c.Expected, 1)) << c.Name;
}

// Values the packet cannot carry are refused, never wrapped.
TEST(CommandEncoding, ValuesOutsideTheirFieldAreRefused) {
    // Channels run from 0 to 511 and voltages from 0 to 16383 (14 bits). The builders return an
    // empty optional, tested here as false, for anything outside those ranges.
    EXPECT_FALSE(req::MeasureChannel(1, 512));
    EXPECT_FALSE(req::MeasureChannel(1, -1));
    EXPECT_FALSE(req::FireWithCharge(1, 512, 0));
    EXPECT_FALSE(req::FireWithCharge(1, 0, 16384));
    EXPECT_FALSE(req::FireWithCharge(1, 0, -1));
    EXPECT_FALSE(req::Charge(1, 16384));
    EXPECT_FALSE(req::WriteCue(1, 511, 0, false));  // line channel 512: the record keeps one high bit
    // NoCueTime is the largest time a cue record takes. A negative cue time is refused, not
    // clamped as the time codes below are.
    EXPECT_FALSE(req::WriteCue(1, 0, enc::NoCueTime + 1, true));
    EXPECT_FALSE(req::WriteCue(1, 0, -10, false));
    EXPECT_FALSE(req::WriteRemoteCue(1, 512, 0));
    // 7000000 ms is 70000 steps of 100 ms, past the 65535 that the two time bytes hold.
    EXPECT_FALSE(req::WriteMotorRecord(1, 7000000, 0, 0));
    EXPECT_FALSE(req::ReadChannelTime(1, 512));
    // Records are numbered from 1 up to 0xFFFF, so 0 and 0x10000 are refused.
    EXPECT_FALSE(req::ReadRecord(1, 0));
    EXPECT_FALSE(req::ReadRecord(1, 0x10000));
    EXPECT_FALSE(req::ReadBlackBoxQuad(1, -1));
}

// The running time code carries the show time: it saturates instead.
TEST(CommandEncoding, TimeCodeSaturates) {
    // 7000000 ms would be 70000 steps, over 0xFFFF, so both time bytes stay at 0xFF.
    const TPacketBytes Late = req::RunTimeCode(7000000);
    EXPECT_EQ(Late[1], 0xFF);
    EXPECT_EQ(Late[2], 0xFF);
    // Negative times clamp to zero here, where a cue write would refuse them.
    const TPacketBytes Early = req::StopTimeCode(-200);
    EXPECT_EQ(Early[1], 0x00);
    EXPECT_EQ(Early[2], 0x00);
    EXPECT_EQ(req::Started(-5, 1)[2], 0x00);
}

TEST(CommandEncoding, CueRecordDecoding) {
    // 6D 00 7B 2C 45 05: channel 299, 12344 ms fine, 12340 ms coarse.
    EXPECT_EQ(enc::CueChannel(0x2C, 0x45), 299);
    // CueTime reads bytes 1, 2 and 4. The same bytes give 12344 ms read as a fine record and 12340
    // ms read as a coarse one, so the reader must be told which kind it has.
    EXPECT_EQ(enc::CueTime(0x00, 0x7B, 0x45, true), 12344);
    EXPECT_EQ(enc::CueTime(0x00, 0x7B, 0x45, false), 12340);
    // Remote control: 91 00 7B 2C 41 05.
    EXPECT_EQ(enc::RemoteCueChannel(0x2C, 0x41), 299);
    // The remote control's record reaches channel 511, which the console's cue record refuses.
    EXPECT_EQ(enc::RemoteCueChannel(0x00, 0x02), 511);
    EXPECT_EQ(enc::CueTime(0x00, 0x7B, 0x41, false), 12340);
    // Every even millisecond survives the fine record; odd ones lose one.
    for (int T : {0, 2, 10004, 6553498, enc::NoCueTime}) {
        // Channel 510 is the highest a cue record takes, so each round trip also checks that the
        // time's bits in byte 4 leave the channel intact.
        const auto P = req::WriteCue(1, 510, T, true);
        ASSERT_TRUE(P);
        EXPECT_EQ(enc::CueTime((*P)[1], (*P)[2], (*P)[4], true), T) << T;
        EXPECT_EQ(enc::CueChannel((*P)[3], (*P)[4]), 510) << T;
    }
    // CueByte4 builds byte 4 on its own. 10005 ms, with 0x00 0x64 (100 steps) before it, reads
    // back as 10004, the odd millisecond dropped.
    EXPECT_EQ(enc::CueTime(0x00, 0x64, enc::CueByte4(10005, 1, true), true), 10004);
}

TEST(CommandEncoding, TextReplies) {
    // The version is read as three hex digits, lower case included; a character that is not hex
    // gives -1.
    EXPECT_EQ(enc::VersionOfChars('1', '6', '5'), 0x165);
    EXPECT_EQ(enc::VersionOfChars('4', '6', 'b'), 0x46B);
    EXPECT_EQ(enc::VersionOfChars('0', '0', 'x'), -1);
    // The temperature is a sign or a blank followed by digits; an unreadable character gives 0.0
    // instead of failing.
    EXPECT_DOUBLE_EQ(enc::TemperatureOfChars('-', '0', '7'), -7.0);
    EXPECT_DOUBLE_EQ(enc::TemperatureOfChars('+', '0', '7'), 7.0);
    EXPECT_DOUBLE_EQ(enc::TemperatureOfChars(' ', ' ', '7'), 7.0);
    EXPECT_DOUBLE_EQ(enc::TemperatureOfChars('-', '?', '7'), 0.0);
}

// The station messages are read back field by field, and the status answer
// built from its fields is the one the station sends (a request from station
// 0x5A to station 3, armed in automatic and manual launch, direct control).
TEST(CommandEncoding, StationMessages) {
    // StationMessageOf reads the code, sender and receiver back out of the packet that
    // StatusRequest built.
    const auto request = enc::StationMessageOf(req::StatusRequest(0x5A, 3));
    ASSERT_TRUE(request);
    EXPECT_EQ(request->Code, enc::CodeStatusRequest);
    EXPECT_EQ(request->From, 0x5A);
    EXPECT_EQ(request->To, 3);
    // A station message ends in 0xFF, so a packet ending in a bus number such as 7 is not read as
    // one.
    EXPECT_FALSE(enc::StationMessageOf({0x03, 0, 0, 0x5A, 3, 7}));  // a console's bus: no station message

    // Work state goes into the low nibble of byte 1 and launch mode into the high one, so {1, 2,
    // 0} gives 0x21; byte 2 carries the control mode.
    const TPacketBytes answer = enc::StatusAnswer({1, 2, 0}, 3, 0x5A);
    EXPECT_EQ(answer, (TPacketBytes{0x04, 0x21, 0x00, 3, 0x5A, 0xFF}));
    const enc::TStationStatus status = enc::StationStatusOf({0x04, 0x12, 0xF1, 3, 0x5A, 0xFF});
    EXPECT_EQ(status.WorkState, 2);
    EXPECT_EQ(status.LaunchMode, 1);
    EXPECT_EQ(status.ControlMode, 1);
    // Oversized fields are cut to their bits instead of spilling into their neighbours: 0x1F keeps
    // F, 0x12 keeps 2 and 0xF1 keeps 1, giving 0x2F 0x01.
    EXPECT_EQ(enc::StatusAnswer({0x1F, 0x12, 0xF1}, 3, 0x5A), (TPacketBytes{0x04, 0x2F, 0x01, 3, 0x5A, 0xFF}));
}

TEST(CommandEncoding, MotorCodes) {
    // Each kind from 50 to 54 maps to a code and back again, so the two functions are inverses
    // over that range.
    for (int Kind = 50; Kind <= 54; ++Kind) {
        const auto Code = enc::MotorCodeOfKind(Kind);
        ASSERT_TRUE(Code);
        EXPECT_EQ(enc::MotorKindOfCode(*Code), Kind);
    }
    // Kind 0 and code 0x00 have no mapping, and both give an empty result.
    EXPECT_FALSE(enc::MotorCodeOfKind(0));
    EXPECT_FALSE(enc::MotorKindOfCode(0x00));
}

}  // namespace

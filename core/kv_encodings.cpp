/*
 * Encodes and decodes the fields of six-byte packets: enc turns channels, times in ms, charge
 * voltages and mode flags into the bytes that carry them, and reads times, channels, station
 * status and text replies back out; req builds each request from those pieces, with byte 0 the
 * code and byte 5 the low byte of the bus number. The checked encoders return nullopt for a value
 * its field cannot hold, and every req builder that uses one passes that nullopt on instead of
 * sending a cut-off field. All functions are pure and share no state.
 */
#include "core/kv_encodings.h"

#include <algorithm>

#include "utils/VtMisc.h"

namespace enc {

// Maps 0..511 to line channels 1..512; 512 needs bit 8, so callers split the result over two
// bytes.
std::optional<int> LineChannel(int Channel) {
    if (Channel < 0 || Channel > MaxChannel) return std::nullopt;
    return Channel + 1;
}

// Stops at line channel 511 (0x1FF, high part 1) because CueByte4 adds the high part to the low
// nibble; line channel 512 would put 2 there, in bit 1, where the fine units digit goes.
std::optional<int> CueLineChannel(int Channel) {
    if (Channel < 0 || Channel > MaxCueChannel) return std::nullopt;
    return Channel + 1;
}

std::optional<int> RemoteLineChannel(int Channel) {
    // The remote control keeps four bits of the high part; the channels of a
    // console stop at 512 anyway.
    return LineChannel(Channel);
}

// Truncates: 12345 ms gives word 123, and the 45 left over goes to byte 4 through CueByte4. The
// NoCueTime bound keeps the word within 0xFFFF.
std::optional<uint16_t> TimeWord(int TimeMs) {
    if (TimeMs < 0 || TimeMs > NoCueTime) return std::nullopt;
    return static_cast<uint16_t>(TimeMs / 100);
}

// Divides before clamping, so division truncates toward zero: -50 ms gives 0, -150 gives -1 and
// then 0, and 7000000 gives 70000 and then 65535.
uint16_t SaturatedTimeWord(int TimeMs) { return static_cast<uint16_t>(std::clamp(TimeMs / 100, 0, 0xFFFF)); }

// Worked example: 12345 ms, line channel 300 (0x12C), Fine: tens digit 4 gives 0x40, high part 1
// gives 0x41, units 5 gives (5/2)*2 = 4, so 0x45. An odd units digit is rounded down to even.
uint8_t CueByte4(int TimeMs, int LineChannelNo, bool Fine) {
    int b4 = 16 * ((TimeMs / 10) % 10) + (LineChannelNo >> 8);
    if (Fine) b4 += 2 * ((TimeMs % 10) / 2);
    return static_cast<uint8_t>(b4);
}

// A packet on StationBus is excluded, so a station message with code 0x90 is never taken for a
// time code. Byte 3 tells the running form from the stop form.
bool IsRunningTimeCode(const TPacketBytes& Packet) {
    return Packet[0] == CodeTimeCode && Packet[3] == TimeCodeRunning && Packet[5] != StationBus;
}

bool IsStopTimeCode(const TPacketBytes& Packet) {
    return Packet[0] == CodeTimeCode && Packet[3] == 0 && Packet[5] != StationBus;
}

// Keeps the time bytes and the bus, so SameTimeAndBus matches the stop form against the running
// code it came from.
TPacketBytes StopFormOf(const TPacketBytes& RunningCode) {
    TPacketBytes stop = RunningCode;
    stop[3] = 0;
    return stop;
}

// Ignores bytes 0 and 3, so a running code and a stop code with the same time compare equal.
bool SameTimeAndBus(const TPacketBytes& A, const TPacketBytes& B) {
    return A[1] == B[1] && A[2] == B[2] && A[4] == B[4] && A[5] == B[5];
}

// Example: bytes 0x01 and 0x2C give 300, which is 30000 ms.
int TimeCodeMs(const TPacketBytes& Packet) { return (Packet[1] * 256 + Packet[2]) * 100; }

std::optional<TStationMessage> StationMessageOf(const TPacketBytes& Packet) {
    if (Packet[5] != StationBus) return std::nullopt;
    return TStationMessage{Packet[0], Packet[3], Packet[4]};
}

// Inverse of StatusAnswer. Each field comes back as 4 bits.
TStationStatus StationStatusOf(const TPacketBytes& Answer) {
    return {static_cast<uint8_t>(Answer[1] & 0x0F), static_cast<uint8_t>(Answer[1] >> 4),
            static_cast<uint8_t>(Answer[2] & 0x0F)};
}

// Masks each field to 4 bits, so a value above 15 loses its high bits and StationStatusOf reads
// back only what is left.
TPacketBytes StatusAnswer(const TStationStatus& Status, uint8_t Own, uint8_t Asker) {
    return {CodeStatusAnswer,
            static_cast<uint8_t>((Status.WorkState & 0x0F) | ((Status.LaunchMode & 0x0F) << 4)),
            static_cast<uint8_t>(Status.ControlMode & 0x0F),
            Own,
            Asker,
            StationBus};
}

// Inverse of TimeWord and CueByte4. Without Fine, bits 1..3 of B4 are not read because they may
// hold channel bits. The 0x45 example gives 12300 + 40 + 4 = 12344.
int CueTime(uint8_t WHi, uint8_t WLo, uint8_t B4, bool Fine) {
    int timeMs = (WHi * 256 + WLo) * 100 + 10 * (B4 >> 4);
    if (Fine) timeMs += B4 & 0x0E;
    return timeMs;
}

// Only bit 0 of B4 belongs to the channel here. For example, B3 0x2C and B4 0x41 give 44 + 256 - 1
// = 299.
int CueChannel(uint8_t B3, uint8_t B4) { return B3 + 256 * (B4 & 1) - 1; }

// Takes the whole low nibble, so the largest result is 255 + 256*15 - 1 = 4094.
int RemoteCueChannel(uint8_t B3, uint8_t B4) { return B3 + 256 * (B4 & 0x0F) - 1; }

// Splits 14 bits as 7 high bits in byte 3 (bit 7 always set) and 7 low bits in byte 4. For 1000
// (0x3E8), byte 3 is 0x80 + 7 = 0x87 and byte 4 is 0x68, or 0xE8 with WantReply.
std::optional<std::array<uint8_t, 2>> ChargeBytes(int Voltage, bool WantReply) {
    if (Voltage < 0 || Voltage > MaxChargeVoltage) return std::nullopt;
    return std::array<uint8_t, 2>{static_cast<uint8_t>(0x80 + (Voltage >> 7)),
                                  static_cast<uint8_t>((WantReply ? 0x80 : 0) + (Voltage & 0x7F))};
}

// Any nonzero ForcingOff sets bit 0. Bit 1 is set only when TestMode is 0.
uint8_t ModeByte(uint8_t TestMode, uint8_t ForcingOff) {
    return static_cast<uint8_t>((ForcingOff != 0 ? 1 : 0) + (TestMode == 0 ? 2 : 0));
}

// Must stay the inverse of MotorKindOfCode: a kind added to one switch needs its pair in the
// other.
std::optional<uint8_t> MotorCodeOfKind(int Kind) {
    switch (Kind) {
        case 50: return MotorCenterCode;
        case 51: return MotorLeftCode;
        case 52: return MotorRightCode;
        case 53: return MotorRotateLeftCode;
        case 54: return MotorRotateRightCode;
        default: return std::nullopt;
    }
}

std::optional<int> MotorKindOfCode(uint8_t Code) {
    switch (Code) {
        case MotorCenterCode: return 50;
        case MotorLeftCode: return 51;
        case MotorRightCode: return 52;
        case MotorRotateLeftCode: return 53;
        case MotorRotateRightCode: return 54;
        default: return std::nullopt;
    }
}

// C1 is the most significant digit.
int VersionOfChars(uint8_t C1, uint8_t C2, uint8_t C3) {
    return static_cast<int>(HexToInt(std::string{static_cast<char>(C1), static_cast<char>(C2), static_cast<char>(C3)}));
}

// The result is a whole number. Any sign character other than '-' counts as positive.
double TemperatureOfChars(uint8_t Sign, uint8_t D1, uint8_t D2) {
    const int value = StrToIntZero(std::string{static_cast<char>(D1), static_cast<char>(D2)});
    return Sign == '-' ? -value : value;
}

// A Count of 0 or less gives an empty string. Bytes must hold Count bytes.
std::string HexBytes(const uint8_t* Bytes, int Count) {
    static constexpr char Digits[] = "0123456789ABCDEF";
    std::string text;
    for (int i = 0; i < Count; ++i) {
        if (i) text += ' ';
        text += Digits[Bytes[i] >> 4];
        text += Digits[Bytes[i] & 15];
    }
    return text;
}

}  // namespace enc

namespace req {

namespace {

// Keeps only the low 8 bits, so a bus number of 0x105 is sent to bus 5.
uint8_t N(int Number) { return static_cast<uint8_t>(Number & 0xFF); }
uint8_t B(int V) { return static_cast<uint8_t>(V & 0xFF); }

TPacketBytes Make(uint8_t Code, uint8_t B1, uint8_t B2, uint8_t B3, uint8_t B4, uint8_t Bus) {
    return TPacketBytes{Code, B1, B2, B3, B4, Bus};
}

// Byte 5 is 0, not StationBus, so IsRunningTimeCode and IsStopTimeCode accept these packets on the
// receiving side.
TPacketBytes TimeCode(int TimeMs, uint8_t Running) {
    const uint16_t word = enc::SaturatedTimeWord(TimeMs);
    return Make(enc::CodeTimeCode, B(word >> 8), B(word), Running, 0x00, 0x00);
}

// StationId sits in byte 3, which StationMessageOf reads as From. Byte 4 is 0, so the message is
// for every station.
TPacketBytes ShowMessage(uint8_t Code, int TimeMs, uint8_t StationId) {
    const uint16_t word = enc::SaturatedTimeWord(TimeMs);
    return Make(Code, B(word >> 8), B(word), StationId, 0x00, enc::StationBus);
}

}  // namespace

TPacketBytes ReadVersion(int Number) { return Make(enc::CodeVersion, 0x00, 0x01, 0x02, 0x03, N(Number)); }
TPacketBytes ReadClock(int Number) { return Make(enc::CodeClock, 0, 0, 0, 0, N(Number)); }
TPacketBytes ChannelCount(int Number) { return Make(enc::CodeChannelCount, 0x01, 0x02, 0x03, 0x04, N(Number)); }
TPacketBytes ReadVoltages(int Number) { return Make(enc::CodeVoltages, 0, 0, 0, 0, N(Number)); }
TPacketBytes ReadTemperature(int Number) { return Make(enc::CodeTemperature, 0, 0, 0, 0, N(Number)); }

// The line channel is little-endian in bytes 1 and 2, while a time word is big-endian.
std::optional<TPacketBytes> MeasureChannel(int Number, int Channel) {
    const auto lineChannel = enc::LineChannel(Channel);
    if (!lineChannel) return std::nullopt;
    return Make(enc::CodeMeasure, B(*lineChannel), B(*lineChannel >> 8), 0, 0, N(Number));
}

// Both values are checked before either is used; if either does not fit, no packet is built.
// WantReply is false, so bit 7 of byte 4 stays clear.
std::optional<TPacketBytes> FireWithCharge(int Number, int Channel, int Voltage) {
    const auto lineChannel = enc::LineChannel(Channel);
    const auto charge = enc::ChargeBytes(Voltage, false);
    if (!lineChannel || !charge) return std::nullopt;
    return Make(enc::CodeFire, B(*lineChannel), B(*lineChannel >> 8), (*charge)[0], (*charge)[1], N(Number));
}

// Uses the fire code with channel bytes 0. WantReply sets bit 7 of byte 4, which marks the charge
// that is answered with ChargeReply.
std::optional<TPacketBytes> Charge(int Number, int Voltage) {
    const auto charge = enc::ChargeBytes(Voltage, true);
    if (!charge) return std::nullopt;
    return Make(enc::CodeFire, 0, 0, (*charge)[0], (*charge)[1], N(Number));
}

TPacketBytes SetMode(int Number, uint8_t TestMode, uint8_t ForcingOff) {
    return Make(enc::CodeMode, enc::ModeByte(TestMode, ForcingOff), 0, 0, 0, N(Number));
}

TPacketBytes StopHV(int Number) { return Make(enc::CodeMode, 0x01, 0x00, 0x01, 0x00, N(Number)); }

// Byte 4 is the complement of the new number: 0x05 gives 0xFA.
TPacketBytes WriteNumber(int Number, uint8_t NewNumber) {
    return Make(enc::CodeWriteRegister, 0x01, 0xFE, NewNumber, B(0xFF - NewNumber), N(Number));
}

TPacketBytes ReadNumber(int Number) { return Make(enc::CodeReadRegister, 0x01, 0xFE, 0, 0, N(Number)); }

TPacketBytes WriteEnergy(int Number, uint8_t Energy) {
    return Make(enc::CodeWriteRegister, 0x01, 0xFD, Energy, 0xFF, N(Number));
}

TPacketBytes ReadEnergy(int Number) { return Make(enc::CodeReadRegister, 0x01, 0xFD, 0, 0, N(Number)); }

TPacketBytes Motor(int Number, uint8_t SubCommand, uint8_t Speed, uint8_t Duration) {
    return Make(enc::CodeMotor, SubCommand, Speed, Duration, 0, N(Number));
}

TPacketBytes RunTimeCode(int TimeMs) { return TimeCode(TimeMs, enc::TimeCodeRunning); }
TPacketBytes StopTimeCode(int TimeMs) { return TimeCode(TimeMs, 0x00); }
TPacketBytes Started(int TimeMs, uint8_t StationId) { return ShowMessage(enc::CodeShowStarted, TimeMs, StationId); }
TPacketBytes Stopped(int TimeMs, uint8_t StationId) { return ShowMessage(enc::CodeShowStopped, TimeMs, StationId); }

TPacketBytes StationQuery(uint8_t OwnId, uint8_t StationAsked) {
    return Make(enc::CodeStationQuery, 0, 0, OwnId, StationAsked, enc::StationBus);
}

TPacketBytes StationAnswer(uint8_t MajorVersion, uint8_t OwnId, uint8_t Asker) {
    return Make(enc::CodeStationAnswer, MajorVersion, 0, OwnId, Asker, enc::StationBus);
}

TPacketBytes StatusRequest(uint8_t OwnId, uint8_t StationAsked) {
    return Make(enc::CodeStatusRequest, 0, 0, OwnId, StationAsked, enc::StationBus);
}

// The three cue builders differ only in the channel check; the console form refuses line channel
// 512.
std::optional<TPacketBytes> WriteCue(int Number, int Channel, int TimeMs, bool Fine) {
    const auto lineChannel = enc::CueLineChannel(Channel);
    const auto word = enc::TimeWord(TimeMs);
    if (!lineChannel || !word) return std::nullopt;
    return Make(enc::CodeWriteCue, B(*word >> 8), B(*word), B(*lineChannel), enc::CueByte4(TimeMs, *lineChannel, Fine),
                N(Number));
}

// Line channel 512 goes out as byte 3 0x00 with 2 in the low nibble of byte 4. Fine is false, so
// bit 1 holds the high part alone.
std::optional<TPacketBytes> WriteChannelTime(int Number, int Channel, int TimeMs) {
    const auto lineChannel = enc::LineChannel(Channel);
    const auto word = enc::TimeWord(TimeMs);
    if (!lineChannel || !word) return std::nullopt;
    return Make(enc::CodeWriteCue, B(*word >> 8), B(*word), B(*lineChannel), enc::CueByte4(TimeMs, *lineChannel, false),
                N(Number));
}

std::optional<TPacketBytes> WriteRemoteCue(int Console, int Channel, int TimeMs) {
    const auto lineChannel = enc::RemoteLineChannel(Channel);
    const auto word = enc::TimeWord(TimeMs);
    if (!lineChannel || !word) return std::nullopt;
    return Make(enc::CodeWriteCue, B(*word >> 8), B(*word), B(*lineChannel), enc::CueByte4(TimeMs, *lineChannel, false),
                N(Console));
}

// No channel check is made. Byte 4 carries Part in place of CueByte4, so the tens digit of the
// time is not sent.
std::optional<TPacketBytes> WriteMotorRecord(int Number, int TimeMs, uint8_t Part, uint8_t B3) {
    const auto word = enc::TimeWord(TimeMs);
    if (!word) return std::nullopt;
    return Make(enc::CodeWriteCue, B(*word >> 8), B(*word), B3, Part, N(Number));
}

// The channel is little-endian in bytes 3 and 4 here, not in bytes 1 and 2 as in MeasureChannel.
std::optional<TPacketBytes> ReadChannelTime(int Number, int Channel) {
    const auto lineChannel = enc::LineChannel(Channel);
    if (!lineChannel) return std::nullopt;
    return Make(enc::CodeReadCue, 0, 0, B(*lineChannel), B(*lineChannel >> 8), N(Number));
}

// Record 0 is refused. Bytes 3 and 4 are little-endian, so record 258 goes out as 0x02 0x01.
std::optional<TPacketBytes> ReadRecord(int Number, int Record) {
    if (Record < 1 || Record > 0xFFFF) return std::nullopt;
    return Make(enc::CodeReadCue, 0, 0, B(Record), B(Record >> 8), N(Number));
}

TPacketBytes ClearMemory(int Number) { return Make(enc::CodeClearMemory, 0, 0, 0, 0, N(Number)); }
TPacketBytes ClearMemoryFast(int Number) { return Make(enc::CodeClearMemoryFast, 0, 0, 0, 0, N(Number)); }
TPacketBytes ReadBlackBoxAddress(int Number) { return Make(enc::CodeBlackBoxAddress, 0, 0, 0, 0, N(Number)); }

// The address is big-endian in bytes 1 and 2, and the check keeps it within 16 bits. For example,
// page 2 gives 0x408.
std::optional<TPacketBytes> ReadBlackBoxQuad(int Number, int Page) {
    const int address = 0x400 + 4 * Page;
    if (Page < 0 || address > 0xFFFF) return std::nullopt;
    return Make(enc::CodeReadBlackBox, B(address >> 8), B(address), 0, 0, N(Number));
}

}  // namespace req

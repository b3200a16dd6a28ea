#include "core/kv_encodings.h"

#include <algorithm>

#include "utils/VtMisc.h"

namespace Enc {

std::optional<int> LineChannel(int Channel)
{
    if (Channel < 0 || Channel > MaxChannel) return std::nullopt;
    return Channel + 1;
}

std::optional<int> CueLineChannel(int Channel)
{
    if (Channel < 0 || Channel > MaxCueChannel) return std::nullopt;
    return Channel + 1;
}

std::optional<int> RemoteLineChannel(int Channel)
{
    // The remote control keeps four bits of the high part; the channels of a
    // console stop at 512 anyway.
    return LineChannel(Channel);
}

std::optional<uint16_t> TimeWord(int TimeMs)
{
    if (TimeMs < 0 || TimeMs > NoCueTime) return std::nullopt;
    return static_cast<uint16_t>(TimeMs / 100);
}

uint16_t SaturatedTimeWord(int TimeMs)
{
    return static_cast<uint16_t>(std::clamp(TimeMs / 100, 0, 0xFFFF));
}

uint8_t CueByte4(int TimeMs, int LineChannelNo, bool Fine)
{
    int B4 = 16 * ((TimeMs / 10) % 10) + (LineChannelNo >> 8);
    if (Fine) B4 += 2 * ((TimeMs % 10) / 2);
    return static_cast<uint8_t>(B4);
}

int CueTime(uint8_t WHi, uint8_t WLo, uint8_t B4, bool Fine)
{
    int T = (WHi * 256 + WLo) * 100 + 10 * (B4 >> 4);
    if (Fine) T += B4 & 0x0E;
    return T;
}

int CueChannel(uint8_t B3, uint8_t B4) { return B3 + 256 * (B4 & 1) - 1; }

int RemoteCueChannel(uint8_t B3, uint8_t B4) { return B3 + 256 * (B4 & 0x0F) - 1; }

std::optional<std::array<uint8_t, 2>> ChargeBytes(int Voltage, bool WantReply)
{
    if (Voltage < 0 || Voltage > MaxChargeVoltage) return std::nullopt;
    return std::array<uint8_t, 2>{static_cast<uint8_t>(0x80 + (Voltage >> 7)),
                                  static_cast<uint8_t>((WantReply ? 0x80 : 0) + (Voltage & 0x7F))};
}

uint8_t ModeByte(uint8_t TestMode, uint8_t ForcingOff)
{
    return static_cast<uint8_t>((ForcingOff != 0 ? 1 : 0) + (TestMode == 0 ? 2 : 0));
}

std::optional<uint8_t> MotorCodeOfKind(int Kind)
{
    switch (Kind) {
    case 50: return MotorCenterCode;
    case 51: return MotorLeftCode;
    case 52: return MotorRightCode;
    case 53: return MotorRotateLeftCode;
    case 54: return MotorRotateRightCode;
    default: return std::nullopt;
    }
}

std::optional<int> MotorKindOfCode(uint8_t Code)
{
    switch (Code) {
    case MotorCenterCode: return 50;
    case MotorLeftCode: return 51;
    case MotorRightCode: return 52;
    case MotorRotateLeftCode: return 53;
    case MotorRotateRightCode: return 54;
    default: return std::nullopt;
    }
}

int VersionOfChars(uint8_t C1, uint8_t C2, uint8_t C3)
{
    return static_cast<int>(HexToInt(std::string{static_cast<char>(C1), static_cast<char>(C2), static_cast<char>(C3)}));
}

double TemperatureOfChars(uint8_t Sign, uint8_t D1, uint8_t D2)
{
    const int Value = StrToIntZero(std::string{static_cast<char>(D1), static_cast<char>(D2)});
    return Sign == '-' ? -Value : Value;
}

std::string HexBytes(const uint8_t* Bytes, int Count)
{
    static constexpr char Digits[] = "0123456789ABCDEF";
    std::string S;
    for (int I = 0; I < Count; ++I) {
        if (I) S += ' ';
        S += Digits[Bytes[I] >> 4];
        S += Digits[Bytes[I] & 15];
    }
    return S;
}

}  // namespace Enc

namespace Req {

namespace {

uint8_t N(int Number) { return static_cast<uint8_t>(Number & 0xFF); }
uint8_t B(int V) { return static_cast<uint8_t>(V & 0xFF); }

TPacketBytes Make(uint8_t Code, uint8_t B1, uint8_t B2, uint8_t B3, uint8_t B4, uint8_t Bus)
{
    return TPacketBytes{Code, B1, B2, B3, B4, Bus};
}

TPacketBytes TimeCode(int TimeMs, uint8_t Running)
{
    const uint16_t W = Enc::SaturatedTimeWord(TimeMs);
    return Make(0x90, B(W >> 8), B(W), Running, 0x00, 0x00);
}

TPacketBytes ShowMessage(uint8_t Code, int TimeMs, uint8_t StationId)
{
    const uint16_t W = Enc::SaturatedTimeWord(TimeMs);
    return Make(Code, B(W >> 8), B(W), StationId, 0x00, 0xFF);
}

}  // namespace

TPacketBytes ReadVersion(int Number) { return Make(0x80, 0x00, 0x01, 0x02, 0x03, N(Number)); }
TPacketBytes ReadClock(int Number) { return Make(0x89, 0, 0, 0, 0, N(Number)); }
TPacketBytes ChannelCount(int Number) { return Make(0x8F, 0x01, 0x02, 0x03, 0x04, N(Number)); }
TPacketBytes ReadVoltages(int Number) { return Make(0x85, 0, 0, 0, 0, N(Number)); }
TPacketBytes ReadTemperature(int Number) { return Make(0x8D, 0, 0, 0, 0, N(Number)); }

std::optional<TPacketBytes> MeasureChannel(int Number, int Channel)
{
    const auto C = Enc::LineChannel(Channel);
    if (!C) return std::nullopt;
    return Make(0x83, B(*C), B(*C >> 8), 0, 0, N(Number));
}

std::optional<TPacketBytes> FireWithCharge(int Number, int Channel, int Voltage)
{
    const auto C = Enc::LineChannel(Channel);
    const auto V = Enc::ChargeBytes(Voltage, false);
    if (!C || !V) return std::nullopt;
    return Make(0x84, B(*C), B(*C >> 8), (*V)[0], (*V)[1], N(Number));
}

std::optional<TPacketBytes> Charge(int Number, int Voltage)
{
    const auto V = Enc::ChargeBytes(Voltage, true);
    if (!V) return std::nullopt;
    return Make(0x84, 0, 0, (*V)[0], (*V)[1], N(Number));
}

TPacketBytes SetMode(int Number, uint8_t TestMode, uint8_t ForcingOff)
{
    return Make(0x88, Enc::ModeByte(TestMode, ForcingOff), 0, 0, 0, N(Number));
}

TPacketBytes StopHV(int Number) { return Make(0x88, 0x01, 0x00, 0x01, 0x00, N(Number)); }

TPacketBytes WriteNumber(int Number, uint8_t NewNumber)
{
    return Make(0x81, 0x01, 0xFE, NewNumber, B(0xFF - NewNumber), N(Number));
}

TPacketBytes ReadNumber(int Number) { return Make(0x82, 0x01, 0xFE, 0, 0, N(Number)); }
TPacketBytes WriteEnergy(int Number, uint8_t Energy) { return Make(0x81, 0x01, 0xFD, Energy, 0xFF, N(Number)); }
TPacketBytes ReadEnergy(int Number) { return Make(0x82, 0x01, 0xFD, 0, 0, N(Number)); }

TPacketBytes Motor(int Number, uint8_t SubCommand, uint8_t Speed, uint8_t Duration)
{
    return Make(0x8C, SubCommand, Speed, Duration, 0, N(Number));
}

TPacketBytes RunTimeCode(int TimeMs) { return TimeCode(TimeMs, 0x80); }
TPacketBytes StopTimeCode(int TimeMs) { return TimeCode(TimeMs, 0x00); }
TPacketBytes Started(int TimeMs, uint8_t StationId) { return ShowMessage(0x10, TimeMs, StationId); }
TPacketBytes Stopped(int TimeMs, uint8_t StationId) { return ShowMessage(0x11, TimeMs, StationId); }

TPacketBytes StationQuery(uint8_t OwnId, uint8_t StationAsked) { return Make(0x01, 0, 0, OwnId, StationAsked, 0xFF); }

TPacketBytes StationAnswer(uint8_t MajorVersion, uint8_t OwnId, uint8_t Asker)
{
    return Make(0x02, MajorVersion, 0, OwnId, Asker, 0xFF);
}

TPacketBytes StatusRequest(uint8_t OwnId, uint8_t StationAsked) { return Make(0x03, 0, 0, OwnId, StationAsked, 0xFF); }

std::optional<TPacketBytes> WriteCue(int Number, int Channel, int TimeMs, bool Fine)
{
    const auto C = Enc::CueLineChannel(Channel);
    const auto W = Enc::TimeWord(TimeMs);
    if (!C || !W) return std::nullopt;
    return Make(0x91, B(*W >> 8), B(*W), B(*C), Enc::CueByte4(TimeMs, *C, Fine), N(Number));
}

std::optional<TPacketBytes> WriteChannelTime(int Number, int Channel, int TimeMs)
{
    const auto C = Enc::LineChannel(Channel);
    const auto W = Enc::TimeWord(TimeMs);
    if (!C || !W) return std::nullopt;
    return Make(0x91, B(*W >> 8), B(*W), B(*C), Enc::CueByte4(TimeMs, *C, false), N(Number));
}

std::optional<TPacketBytes> WriteRemoteCue(int Console, int Channel, int TimeMs)
{
    const auto C = Enc::RemoteLineChannel(Channel);
    const auto W = Enc::TimeWord(TimeMs);
    if (!C || !W) return std::nullopt;
    return Make(0x91, B(*W >> 8), B(*W), B(*C), Enc::CueByte4(TimeMs, *C, false), N(Console));
}

std::optional<TPacketBytes> WriteMotorRecord(int Number, int TimeMs, uint8_t Part, uint8_t B3)
{
    const auto W = Enc::TimeWord(TimeMs);
    if (!W) return std::nullopt;
    return Make(0x91, B(*W >> 8), B(*W), B3, Part, N(Number));
}

std::optional<TPacketBytes> ReadChannelTime(int Number, int Channel)
{
    const auto C = Enc::LineChannel(Channel);
    if (!C) return std::nullopt;
    return Make(0x92, 0, 0, B(*C), B(*C >> 8), N(Number));
}

std::optional<TPacketBytes> ReadRecord(int Number, int Record)
{
    if (Record < 1 || Record > 0xFFFF) return std::nullopt;
    return Make(0x92, 0, 0, B(Record), B(Record >> 8), N(Number));
}

TPacketBytes ClearMemory(int Number) { return Make(0x8A, 0, 0, 0, 0, N(Number)); }
TPacketBytes ClearMemoryFast(int Number) { return Make(0x95, 0, 0, 0, 0, N(Number)); }
TPacketBytes ReadBlackBoxAddress(int Number) { return Make(0x8E, 0, 0, 0, 0, N(Number)); }

std::optional<TPacketBytes> ReadBlackBoxQuad(int Number, int Page)
{
    const int A = 0x400 + 4 * Page;
    if (Page < 0 || A > 0xFFFF) return std::nullopt;
    return Make(0x94, B(A >> 8), B(A), 0, 0, N(Number));
}

}  // namespace Req

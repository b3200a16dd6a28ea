#pragma once
// The encodings of the console command set, in one place: channel numbers,
// time words, cue bytes, charge voltages, and the exact six request bytes of
// every command. Pure functions, no I/O, used by the command methods of
// TPortProto. The simulated devices do not share them: they decode every
// request from its bytes on their own (taking only the time word of an empty
// cue record from here), so a fault in an encoding here shows up in the tests
// as a device that does not answer as it should.
//
// A value that a packet cannot carry is never wrapped: the builders return
// std::nullopt and the command refuses it.
#include <array>
#include <cstdint>
#include <optional>
#include <string>

using TPacketBytes = std::array<uint8_t, 6>;

namespace enc {

// Codes on the line (byte 0 of a packet).
inline constexpr uint8_t CodeStationQuery = 0x01;
inline constexpr uint8_t CodeStationAnswer = 0x02;
inline constexpr uint8_t CodeStatusRequest = 0x03;
inline constexpr uint8_t CodeStatusAnswer = 0x04;
inline constexpr uint8_t CodeShowStarted = 0x10;
inline constexpr uint8_t CodeShowStopped = 0x11;
inline constexpr uint8_t CodeAnnounce = 0x70;  // a console announces itself
inline constexpr uint8_t CodeTextReply = 0x7F;
inline constexpr uint8_t CodeVersion = 0x80;  // also the search probe
inline constexpr uint8_t CodeWriteRegister = 0x81;
inline constexpr uint8_t CodeReadRegister = 0x82;
inline constexpr uint8_t CodeMeasure = 0x83;
inline constexpr uint8_t CodeFire = 0x84;  // and the charge
inline constexpr uint8_t CodeVoltages = 0x85;
inline constexpr uint8_t CodeMode = 0x88;
inline constexpr uint8_t CodeClock = 0x89;
inline constexpr uint8_t CodeClearMemory = 0x8A;
inline constexpr uint8_t CodeMotor = 0x8C;
inline constexpr uint8_t CodeTemperature = 0x8D;
inline constexpr uint8_t CodeBlackBoxAddress = 0x8E;
inline constexpr uint8_t CodeChannelCount = 0x8F;
inline constexpr uint8_t CodeTimeCode = 0x90;
inline constexpr uint8_t CodeWriteCue = 0x91;
inline constexpr uint8_t CodeReadCue = 0x92;
inline constexpr uint8_t CodeReadBlackBox = 0x94;
inline constexpr uint8_t CodeClearMemoryFast = 0x95;

// The bus number of the station messages, between PC stations.
inline constexpr uint8_t StationBus = 0xFF;
// Byte 3 of the time code while the show runs; 0 when it stopped.
inline constexpr uint8_t TimeCodeRunning = 0x80;

// The reply code a request waits for: the bitwise complement of its code,
// except the text replies to the erases and the temperature, and the answers
// between stations. The remote control is the one device that answers a code
// otherwise (req::RemoteRecordReply).
constexpr uint8_t ReplyCode(uint8_t RequestCode) {
    switch (RequestCode) {
        case CodeClearMemory:
        case CodeTemperature:
        case CodeClearMemoryFast: return CodeTextReply;
        case CodeStationQuery: return CodeStationAnswer;
        case CodeStatusRequest: return CodeStatusAnswer;
        default: return static_cast<uint8_t>(~RequestCode);
    }
}

// The time of an empty cue record: the largest time the 16-bit count of
// 100 ms carries (65535 * 100).
inline constexpr int NoCueTime = 6553500;
// Highest 0-based channel of a measure or fire packet (line channel 512).
inline constexpr int MaxChannel = 511;
// Highest 0-based channel of a console cue record: the record carries one bit
// of the channel's high byte, so line channel 511.
inline constexpr int MaxCueChannel = 510;
// Highest charge voltage: 14 bits.
inline constexpr int MaxChargeVoltage = 16383;

// Channel argument (0-based) -> line channel C (1-based). Checked variants
// give nullopt when C does not fit the field.
std::optional<int> LineChannel(int Channel);        // measure, fire, per-channel read
std::optional<int> CueLineChannel(int Channel);     // console cue record
std::optional<int> RemoteLineChannel(int Channel);  // remote-control cue record

// Time word W = T div 100 for 0 <= T <= NoCueTime, else nullopt.
std::optional<uint16_t> TimeWord(int TimeMs);
// The running time code and the station messages carry the show time, which
// may lie before 0 (negative offset) or past the word: saturated to 0..65535.
uint16_t SaturatedTimeWord(int TimeMs);
// Byte 4 of a cue record: tens digit in the high nibble, the channel's high
// part in the low nibble, plus the even units digit in bits 1..3 when Fine.
uint8_t CueByte4(int TimeMs, int LineChannelNo, bool Fine);

// A time code from the line (not a station message): the running form while
// a show runs, the stop form when it stopped.
bool IsRunningTimeCode(const TPacketBytes& Packet);
bool IsStopTimeCode(const TPacketBytes& Packet);
// The stop form of a running time code: the same bytes, byte 3 cleared.
TPacketBytes StopFormOf(const TPacketBytes& RunningCode);
// Two time codes carry the same time (bytes 1, 2 and 4) to the same bus.
bool SameTimeAndBus(const TPacketBytes& A, const TPacketBytes& B);
// The show time a time code carries, in whole 100 ms (the finer digit in
// byte 4 is not used).
int TimeCodeMs(const TPacketBytes& Packet);

// A station message (bus StationBus): byte 0 its code, byte 3 the station
// that sent it, byte 4 the station it is for (0: every station).
struct TStationMessage {
    uint8_t Code = 0;
    uint8_t From = 0;
    uint8_t To = 0;
};
// The station message a packet is; nullopt for any packet of another bus.
std::optional<TStationMessage> StationMessageOf(const TPacketBytes& Packet);
// What a station's status answer reports: the low nibble of byte 1 its
// launch state, the high nibble its launch mode, the low nibble of byte 2 its
// control mode.
struct TStationStatus {
    uint8_t WorkState = 0;
    uint8_t LaunchMode = 0;
    uint8_t ControlMode = 0;
};
TStationStatus StationStatusOf(const TPacketBytes& Answer);
// The status answer of station Own to the request of station Asker.
TPacketBytes StatusAnswer(const TStationStatus& Status, uint8_t Own, uint8_t Asker);

// Decoding of a cue record reply (bytes 1..4).
int CueTime(uint8_t WHi, uint8_t WLo, uint8_t B4, bool Fine);
int CueChannel(uint8_t B3, uint8_t B4);        // console: bit 0 of byte 4
int RemoteCueChannel(uint8_t B3, uint8_t B4);  // remote control: low nibble

// Charge voltage bytes 3 and 4 of code 0x84; nullopt past 14 bits or below 0.
// WantReply sets bit 7 of byte 4 (the charge command awaits 0x7B).
std::optional<std::array<uint8_t, 2>> ChargeBytes(int Voltage, bool WantReply);

// Mode byte of code 0x88: bit 0 forcing off, bit 1 launch mode. The value 2
// (unknown) counts as forcing off and as test mode.
uint8_t ModeByte(uint8_t TestMode, uint8_t ForcingOff);

// Motor sub-commands (byte 1 of 0x8C; byte 3 of the third motor cue record).
inline constexpr uint8_t MotorRotateLeftCode = 0x81;
inline constexpr uint8_t MotorRotateRightCode = 0x91;
inline constexpr uint8_t MotorLeftCode = 0x94;
inline constexpr uint8_t MotorRightCode = 0x92;
inline constexpr uint8_t MotorCenterCode = 0x98;
// Cue kind 50..54 -> sub-command; nullopt for any other kind.
std::optional<uint8_t> MotorCodeOfKind(int Kind);
// Sub-command -> cue kind 50..54; nullopt for any other byte.
std::optional<int> MotorKindOfCode(uint8_t Code);

// Text replies.
// Three characters as hexadecimal digits (HexToInt).
int VersionOfChars(uint8_t C1, uint8_t C2, uint8_t C3);
// Two characters as a decimal number (StrToIntZero: 0 when they are no
// number); negated when the sign character is '-'.
double TemperatureOfChars(uint8_t Sign, uint8_t D1, uint8_t D2);

// Hexadecimal dump "80 00 01 02 03 01" for log lines and test messages.
std::string HexBytes(const uint8_t* Bytes, int Count);

}  // namespace enc

// The request packets of the command set, bytes 0..5 (the transport adds the
// CRC). N is the low 8 bits of the bus number. Builders that carry a channel,
// a time or a voltage give nullopt when it does not fit. Each builder of an
// answered request is followed by the code of its reply.
namespace req {

TPacketBytes ReadVersion(int Number);
inline constexpr uint8_t ReadVersionReply = enc::ReplyCode(enc::CodeVersion);
TPacketBytes ReadClock(int Number);
inline constexpr uint8_t ReadClockReply = enc::ReplyCode(enc::CodeClock);
TPacketBytes ChannelCount(int Number);  // ReadChannelCount, Ping, Identify
inline constexpr uint8_t ChannelCountReply = enc::ReplyCode(enc::CodeChannelCount);
TPacketBytes ReadVoltages(int Number);
inline constexpr uint8_t ReadVoltagesReply = enc::ReplyCode(enc::CodeVoltages);
TPacketBytes ReadTemperature(int Number);
inline constexpr uint8_t ReadTemperatureReply = enc::ReplyCode(enc::CodeTemperature);
std::optional<TPacketBytes> MeasureChannel(int Number, int Channel);
inline constexpr uint8_t MeasureChannelReply = enc::ReplyCode(enc::CodeMeasure);
std::optional<TPacketBytes> FireWithCharge(int Number, int Channel, int Voltage);
std::optional<TPacketBytes> Charge(int Number, int Voltage);
inline constexpr uint8_t ChargeReply = enc::ReplyCode(enc::CodeFire);
TPacketBytes SetMode(int Number, uint8_t TestMode, uint8_t ForcingOff);
TPacketBytes StopHV(int Number);
inline constexpr uint8_t StopHVReply = enc::ReplyCode(enc::CodeMode);
TPacketBytes WriteNumber(int Number, uint8_t NewNumber);
TPacketBytes ReadNumber(int Number);
inline constexpr uint8_t ReadNumberReply = enc::ReplyCode(enc::CodeReadRegister);
TPacketBytes WriteEnergy(int Number, uint8_t Energy);
inline constexpr uint8_t WriteEnergyReply = enc::ReplyCode(enc::CodeWriteRegister);
TPacketBytes ReadEnergy(int Number);
inline constexpr uint8_t ReadEnergyReply = enc::ReplyCode(enc::CodeReadRegister);
TPacketBytes Motor(int Number, uint8_t SubCommand, uint8_t Speed, uint8_t Duration);
inline constexpr uint8_t MotorReply = enc::ReplyCode(enc::CodeMotor);
TPacketBytes RunTimeCode(int TimeMs);
TPacketBytes StopTimeCode(int TimeMs);
TPacketBytes Started(int TimeMs, uint8_t StationId);
TPacketBytes Stopped(int TimeMs, uint8_t StationId);
TPacketBytes StationQuery(uint8_t OwnId, uint8_t StationAsked);
inline constexpr uint8_t StationQueryReply = enc::ReplyCode(enc::CodeStationQuery);
TPacketBytes StationAnswer(uint8_t MajorVersion, uint8_t OwnId, uint8_t Asker);
TPacketBytes StatusRequest(uint8_t OwnId, uint8_t StationAsked);
// Cue record 0x91 addressed to Number (a console, or the console number of a
// remote-control cue). Fine adds the units digit.
std::optional<TPacketBytes> WriteCue(int Number, int Channel, int TimeMs, bool Fine);
// The fine form and the motor records are answered with the record; the plain
// form is not answered.
inline constexpr uint8_t WriteCueReply = enc::ReplyCode(enc::CodeWriteCue);
// The per-channel fire time of consoles below 0x148: the same record with the
// channel's whole high part in the low nibble of byte 4, so every channel up
// to line channel 512 fits (the console reads it back by the full channel).
std::optional<TPacketBytes> WriteChannelTime(int Number, int Channel, int TimeMs);
std::optional<TPacketBytes> WriteRemoteCue(int Console, int Channel, int TimeMs);
inline constexpr uint8_t WriteRemoteCueReply = enc::ReplyCode(enc::CodeWriteCue);
// Motor cue record: part 0..2, byte 3 given.
std::optional<TPacketBytes> WriteMotorRecord(int Number, int TimeMs, uint8_t Part, uint8_t B3);
std::optional<TPacketBytes> ReadChannelTime(int Number, int Channel);
inline constexpr uint8_t ReadChannelTimeReply = enc::ReplyCode(enc::CodeReadCue);
// Record number Record (1-based) in bytes 3 and 4.
std::optional<TPacketBytes> ReadRecord(int Number, int Record);
inline constexpr uint8_t ReadRecordReply = enc::ReplyCode(enc::CodeReadCue);
// The remote control answers the same read with a cue record of its own.
inline constexpr uint8_t RemoteRecordReply = enc::CodeWriteCue;
TPacketBytes ClearMemory(int Number);
inline constexpr uint8_t ClearMemoryReply = enc::ReplyCode(enc::CodeClearMemory);
TPacketBytes ClearMemoryFast(int Number);
inline constexpr uint8_t ClearMemoryFastReply = enc::ReplyCode(enc::CodeClearMemoryFast);
TPacketBytes ReadBlackBoxAddress(int Number);
inline constexpr uint8_t ReadBlackBoxAddressReply = enc::ReplyCode(enc::CodeBlackBoxAddress);
// Page 0..7935 of the event memory (address 0x400 + 4 * Page).
std::optional<TPacketBytes> ReadBlackBoxQuad(int Number, int Page);
inline constexpr uint8_t ReadBlackBoxQuadReply = enc::ReplyCode(enc::CodeReadBlackBox);

}  // namespace req

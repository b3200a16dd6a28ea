// The command set of TPortProto: one method per console command and station
// message. Each builds its request (core/kv_encodings.h), exchanges it through
// the transport, decodes the reply and returns the result code.
#include <algorithm>
#include <string>

#include "core/kv_encodings.h"
#include "core/kv_ports.h"
#include "platform/Clock.h"
#include "utils/Localizer.h"
#include "utils/Logs.h"
#include "utils/VtMisc.h"

namespace {

// The result of an exchange that succeeded; each command compares the transport's result with it
// before it decodes a reply.
constexpr int Ok = 0;
// Returned as well when a reply or a read-back does not hold what was written or asked, so a
// caller sees it as it sees a failed exchange.
constexpr int Mismatch = -1;  // also: a value the packet cannot carry

// Keeps the port thread off the converters while a command reads raw bytes.
class TListenOffGuard {
public:
    // Saves the Listen flag as it was and clears it, so that while the guard lives the port thread
    // does not take bytes that a command reads itself.
    explicit TListenOffGuard(TPort& Port) : port_(Port), old_(Port.Listen.load()) { Port.Listen = false; }
    // Puts back the saved value rather than setting the flag: a guard made while Listen was
    // already off leaves it off.
    ~TListenOffGuard() { port_.Listen = old_; }
    TListenOffGuard(const TListenOffGuard&) = delete;
    TListenOffGuard& operator=(const TListenOffGuard&) = delete;

private:
    TPort& port_;
    bool old_;
};

// A value that the packet cannot carry is not sent: wrapped, it would name
// another channel, time or voltage.
int Refuse(const char* Command, int Number, const std::string& What) {
    // Nothing is sent: the refusal is logged with the command, the console's number and the value
    // that could not be carried, and the caller gets Mismatch as its result.
    Log(GetLocalizedString(198, "Команда") + " " + Command + " " + GetLocalizedString(199, "пульту") + " " +
            std::to_string(Number) + " " + GetLocalizedString(200, "не отправлена:") + " " + What,
        1);
    return Mismatch;
}

// "канал 5", "время 1200 мс", ...: a word of the refusal and its value.
std::string Named(const std::string& Word, int64_t Value) { return Word + " " + std::to_string(Value); }
// Channels are 0-based in code but shown 1-based, so channel 4 reads "канал 5"; the widening to
// int64_t keeps the +1 from overflowing at the largest int.
std::string ChannelText(int Channel) { return Named(GetLocalizedString(104, "канал"), int64_t{Channel} + 1); }
std::string TimeText(int TimeMs) {
    return Named(GetLocalizedString(103, "время"), TimeMs) + " " + GetLocalizedString(132, "мс");
}
std::string VoltageText(int Voltage) { return Named(GetLocalizedString(201, "напряжение"), Voltage); }
std::string RecordText(int Record) { return Named(GetLocalizedString(125, "запись"), Record); }

// Two reply bytes as one big-endian number: Hi 0x04 and Lo 0xB0 give 4 * 256 + 176 = 1200.
int Word(uint8_t Hi, uint8_t Lo) { return Hi * 256 + Lo; }

// Compares only the four data bytes 1 to 4, so an echo whose code byte differs from the request's
// still counts as the same data.
bool SameData(const TPacket& A, const TPacket& B) {
    return A[1] == B[1] && A[2] == B[2] && A[3] == B[3] && A[4] == B[4];
}

}  // namespace

// A request to one device, whose reply carries that device's bus number: a
// reply from another device is not taken for it.
int TPortProto::Ask(const TPacket& Request, uint8_t ReplyCode, TPacket& Reply, int Port, int LinkTag) {
    // Request[5] is passed as the bus number that the reply must carry; the remote-cue commands
    // call Transact without it.
    return Transact(Request, ReplyCode, Reply, Port, LinkTag, Request[5]);
}

// ---------------------------------------------------------------- identity and status

int TPortProto::ReadVersion(int Number, int& Version, int Port, int LinkTag) {
    // Cleared first, so a console that does not answer is left at version 0, which is below every
    // firmware threshold.
    Version = 0;
    TPacket reply{};
    const int result = Ask(req::ReadVersion(Number), req::ReadVersionReply, reply, Port, LinkTag);
    if (result == Ok) Version = enc::VersionOfChars(reply[2], reply[3], reply[4]);
    return result;
}

// On failure Clock and Model keep what the caller passed in.
int TPortProto::ReadClock(int Number, int& Clock, uint8_t& Model, int Port, int LinkTag) {
    TPacket reply{};
    const int result = Ask(req::ReadClock(Number), req::ReadClockReply, reply, Port, LinkTag);
    if (result == Ok) {
        // Bytes 1 and 2 are a word scaled by 100: 0x00 and 0x0C give 1200.
        Clock = Word(reply[1], reply[2]) * 100;
        Model = reply[3];
    }
    return result;
}

namespace {

// Count from a 0x8F reply: the console says "Ok" before it; 0 without.
int CountOfReply(const TPacket& Reply) { return Reply[1] == 'O' && Reply[2] == 'k' ? Word(Reply[3], Reply[4]) : 0; }

}  // namespace

// Count is cleared first, so a failed request reports 0 channels; the 200 ms pause follows only a
// reply, and a failure returns at once.
int TPortProto::ReadChannelCount(int Number, int& Count, int Port, int LinkTag) {
    Count = 0;
    TPacket reply{};
    const int result = Ask(req::ChannelCount(Number), req::ChannelCountReply, reply, Port, LinkTag);
    if (result == Ok) {
        Count = CountOfReply(reply);
        kv::Sleep(200);
    }
    return result;
}

// Uses the channel-count request with no link tag and ignores the count; the 200 ms pause follows
// whether the console answered or not.
int TPortProto::Ping(int Number, int Port) {
    TPacket reply{};
    const int result = Ask(req::ChannelCount(Number), req::ChannelCountReply, reply, Port, -1);
    kv::Sleep(200);
    return result;
}

// After the channel-count reply a console may send two more bytes; a pair whose second byte is the
// bitwise complement of the first gives the link tag. Listen is off for the whole call so the port
// thread does not take those bytes, and IOLock is held only for the raw read.
int TPortProto::Identify(int Number, int& Count, int Port, int& LinkTag) {
    TListenOffGuard listenOff(*this);
    LinkTag = -1;
    Count = 0;
    TPacket reply{};
    const int result = Ask(req::ChannelCount(Number), req::ChannelCountReply, reply, Port, -1);
    if (result != Ok) return result;
    Count = CountOfReply(reply);
    kv::Sleep(50);
    uint8_t trailer[2] = {0, 0};
    int got = 0;
    {
        std::lock_guard lock(IOLock);
        // With no port given, the two bytes are taken from whichever converter has them; which one
        // it was is not kept.
        if (Port >= 0) {
            got = CommPort->Read(trailer, 2, Port);
        } else {
            int index = -1;
            got = CommPort->ReadAny(trailer, 2, index);
        }
    }
    // For example 0x05 followed by 0xFA gives LinkTag 5; fewer than two bytes or a pair that does
    // not match leave it at -1, and the result is still that of the request.
    if (got == 2 && trailer[1] == static_cast<uint8_t>(~trailer[0])) LinkTag = trailer[0];
    kv::Sleep(200);
    return result;
}

// On failure both voltages are 0 and Mode is 2. Bit 7 of reply[1] is the mode and its other seven
// bits are the output word's high byte: 0x81, 0xF4 give Mode 1 and word 500, that is 0.5 at scale
// 1000 or 50.0 at scale 10. The supply word is always divided by 1000.
int TPortProto::ReadVoltagesScaled(int Number, double OutputScale, double& OutputVoltage, double& SupplyVoltage,
                                   uint8_t& Mode, int Port, int LinkTag) {
    OutputVoltage = 0;
    SupplyVoltage = 0;
    Mode = 2;
    TPacket reply{};
    const int result = Ask(req::ReadVoltages(Number), req::ReadVoltagesReply, reply, Port, LinkTag);
    if (result == Ok) {
        OutputVoltage = Word(reply[1] & 0x7F, reply[2]) / OutputScale;
        SupplyVoltage = Word(reply[3], reply[4]) / 1000.0;
        Mode = reply[1] >> 7;
    }
    return result;
}

int TPortProto::ReadVoltages(int Number, double& OutputVoltage, double& SupplyVoltage, uint8_t& Mode, int Port,
                             int LinkTag) {
    // Scale 1000: the output word is in thousandths of a volt.
    return ReadVoltagesScaled(Number, 1000.0, OutputVoltage, SupplyVoltage, Mode, Port, LinkTag);
}

int TPortProto::ReadVoltagesHV(int Number, double& OutputVoltage, double& SupplyVoltage, uint8_t& Mode, int Port,
                               int LinkTag) {
    // Scale 10: the same word is in tenths, so 500 reads as 50.0.
    return ReadVoltagesScaled(Number, 10.0, OutputVoltage, SupplyVoltage, Mode, Port, LinkTag);
}

int TPortProto::ReadTemperature(int Number, double& Temperature, int Port, int LinkTag) {
    TPacket reply{};
    const int result = Ask(req::ReadTemperature(Number), req::ReadTemperatureReply, reply, Port, LinkTag);
    // A failed read reports 0.0, not the previous temperature.
    Temperature = result == Ok ? enc::TemperatureOfChars(reply[1], reply[2], reply[3]) : 0.0;
    return result;
}

// ---------------------------------------------------------------- channels, firing, modes

int TPortProto::MeasureChannel(int Number, int Channel, double& Value, int Port, int LinkTag) {
    // The request is empty when the channel cannot be carried in the packet; then nothing is sent.
    const auto request = req::MeasureChannel(Number, Channel);
    if (!request) return Refuse("MeasureChannel", Number, ChannelText(Channel));
    TPacket reply{};
    const int result = Ask(*request, req::MeasureChannelReply, reply, Port, LinkTag);
    // Only bytes 3 and 4 hold the value, in thousandths: 1500 gives 1.5. Value is left unchanged
    // on failure.
    if (result == Ok) Value = Word(reply[3], reply[4]) / 1000.0;
    return result;
}

// Unanswered: the packet goes once when there is no link tag (-1) and three times when there is
// one. The result is that of the last send only.
int TPortProto::SendRepeated(const TPacket& Packet, int Port, int LinkTag) {
    int result = SendPacket(Packet, Port);
    if (LinkTag != -1) {
        result = SendPacket(Packet, Port);
        result = SendPacket(Packet, Port);
    }
    return result;
}

int TPortProto::FireChannel(int Number, int Channel, int Port, int LinkTag) {
    // A plain fire is the charged fire with voltage 0.
    const auto request = req::FireWithCharge(Number, Channel, 0);
    if (!request) return Refuse("FireChannel", Number, ChannelText(Channel));
    return SendRepeated(*request, Port, LinkTag);
}

int TPortProto::FireWithCharge(int Number, int Channel, int Voltage, int Port, int LinkTag) {
    const auto request = req::FireWithCharge(Number, Channel, Voltage);
    if (!request) return Refuse("FireWithCharge", Number, ChannelText(Channel) + ", " + VoltageText(Voltage));
    return SendRepeated(*request, Port, LinkTag);
}

// Unlike a fire, a charge waits for the console's reply.
int TPortProto::Charge(int Number, int Voltage, int Port, int LinkTag) {
    const auto request = req::Charge(Number, Voltage);
    if (!request) return Refuse("Charge", Number, VoltageText(Voltage));
    TPacket reply{};
    return Ask(*request, req::ChargeReply, reply, Port, LinkTag);
}

// Sent as a fire is, once or three times, and followed by a 20 ms pause whatever the result.
int TPortProto::SetMode(int Number, uint8_t TestMode, uint8_t ForcingOff, int Port, int LinkTag) {
    const int result = SendRepeated(req::SetMode(Number, TestMode, ForcingOff), Port, LinkTag);
    kv::Sleep(20);
    return result;
}

int TPortProto::StopHV(int Number, int Port, int LinkTag) {
    TPacket reply{};
    return Ask(req::StopHV(Number), req::StopHVReply, reply, Port, LinkTag);
}

// ---------------------------------------------------------------- registers and motor

int TPortProto::ChangeNumber(int Number, uint8_t NewNumber, int Port, int LinkTag) {
    // Up to three attempts, each waiting 50 ms before the write and 100 ms after it. An attempt
    // counts only when the read-back holds NewNumber in byte 3 and 0xFF - NewNumber in byte 4 (12
    // and 243 for 12) and the old number then answers a ping. The result is that of the last
    // attempt.
    int result = Ok;
    for (int attempt = 0; attempt < 3; ++attempt) {
        kv::Sleep(50);
        result = SendPacket(req::WriteNumber(Number, NewNumber), Port);
        kv::Sleep(100);
        if (result == Ok) {
            // Still addressed to the old number: the console answers it until
            // the new one is in use.
            TPacket reply{};
            result = Ask(req::ReadNumber(Number), req::ReadNumberReply, reply, Port, LinkTag);
            if (result == Ok && (reply[3] != NewNumber || reply[4] != static_cast<uint8_t>(0xFF - NewNumber)))
                result = Mismatch;
        }
        // The ping still goes to the old number, as the read-back does.
        if (result == Ok) result = Ping(Number, Port);
        if (result == Ok) break;
    }
    return result;
}

int TPortProto::WriteEnergy(int Number, uint8_t Energy, int Port, int LinkTag) {
    TPacket reply{};
    return Ask(req::WriteEnergy(Number, Energy), req::WriteEnergyReply, reply, Port, LinkTag);
}

// Energy is cleared first, so a failed read reports 0; a reply carries it in byte 3.
int TPortProto::ReadEnergy(int Number, int& Energy, int Port, int LinkTag) {
    Energy = 0;
    TPacket reply{};
    const int result = Ask(req::ReadEnergy(Number), req::ReadEnergyReply, reply, Port, LinkTag);
    if (result == Ok) Energy = reply[3];
    return result;
}

namespace {

// Filters replies by the request's bus number in byte 5, as Ask does.
int MotorExchange(TPortProto& P, int Number, uint8_t Code, uint8_t Speed, uint8_t Duration, int Port, int LinkTag) {
    TPacket reply{};
    const TPacket request = req::Motor(Number, Code, Speed, Duration);
    return P.Transact(request, req::MotorReply, reply, Port, LinkTag, request[5]);
}

}  // namespace

int TPortProto::MotorRotateLeft(int Number, uint8_t Speed, uint8_t Duration, int Port, int LinkTag) {
    return MotorExchange(*this, Number, enc::MotorRotateLeftCode, Speed, Duration, Port, LinkTag);
}

int TPortProto::MotorRotateRight(int Number, uint8_t Speed, uint8_t Duration, int Port, int LinkTag) {
    return MotorExchange(*this, Number, enc::MotorRotateRightCode, Speed, Duration, Port, LinkTag);
}

// A plain move carries no duration: it is sent as 0.
int TPortProto::MotorLeft(int Number, uint8_t Speed, int Port, int LinkTag) {
    return MotorExchange(*this, Number, enc::MotorLeftCode, Speed, 0, Port, LinkTag);
}

int TPortProto::MotorRight(int Number, uint8_t Speed, int Port, int LinkTag) {
    return MotorExchange(*this, Number, enc::MotorRightCode, Speed, 0, Port, LinkTag);
}

int TPortProto::MotorCenter(int Number, uint8_t Speed, int Port, int LinkTag) {
    return MotorExchange(*this, Number, enc::MotorCenterCode, Speed, 0, Port, LinkTag);
}

// ---------------------------------------------------------------- time code and station messages

int TPortProto::SendRunTimeCode(int TimeMs) { return SendPacket(req::RunTimeCode(TimeMs), -1); }
// Time-code and station messages go out with Port -1 and wait for no reply.
int TPortProto::SendStopTimeCode(int TimeMs) { return SendPacket(req::StopTimeCode(TimeMs), -1); }
// The station messages carry OwnStationId as their sender.
int TPortProto::SendStarted(int TimeMs) { return SendPacket(req::Started(TimeMs, OwnStationId), -1); }
int TPortProto::SendStopped(int TimeMs) { return SendPacket(req::Stopped(TimeMs, OwnStationId), -1); }

// StationId goes in as the station asked and comes out as the one that answered. The whole
// exchange, waits included, runs under IOLock within one 300 ms window. A reply from another
// station, or to another station, is handed back to the parser and the wait goes on for the time
// left.
int TPortProto::QueryStation(int& StationId, int& PeerVersion, int Port) {
    constexpr int32_t WindowMs = 300;
    TTimeoutGuard window(*this, WindowMs);
    std::lock_guard lock(IOLock);
    const uint8_t asked = static_cast<uint8_t>(StationId);
    // An answer counts only when it comes from the station asked and answers
    // this station: other stations answer other stations' queries on the same
    // line, and those answers belong to the device list.
    auto fits = [&](const TPacket& A) {
        const auto message = enc::StationMessageOf(A);
        return message && message->From == asked && message->To == OwnStationId;
    };
    const uint32_t start = kv::GetTickCount();
    TPacket reply{};
    // No bus number is given here: which replies count is decided by fits.
    int result = Transact(req::StationQuery(OwnStationId, asked), req::StationQueryReply, reply, Port, -1);
    while (result == Ok && !fits(reply)) {
        // Back to the parser as it came, CRC and all.
        uint8_t line[PacketLineSize];
        std::copy(reply.begin(), reply.end(), line);
        // The CRC is recomputed into index 6 of the line, so the parser sees the packet as it
        // arrived.
        line[6] = PacketCRC(reply);
        KeepStray(line, PacketLineSize, Port);
        // Unsigned subtraction keeps the elapsed time right even when the tick counter wraps.
        const uint32_t elapsed = kv::GetTickCount() - start;
        if (elapsed >= static_cast<uint32_t>(WindowMs)) {
            result = PortNoReply;
            break;
        }
        // The next wait gets only what is left of the window: after 120 ms it waits 180 ms.
        Timeout = WindowMs - static_cast<int32_t>(elapsed);
        int listening = Port;
        // Waits for another reply without sending the query again.
        result = ReplyWindow(req::StationQueryReply, reply, listening, false);
    }
    if (result == Ok) {
        PeerVersion = reply[1];
        StationId = reply[3];
    }
    return result;
}

// ---------------------------------------------------------------- cue records, erase, black box

int TPortProto::WriteUnanswered(const char* Command, const std::optional<TPacket>& Request, int Number, int Channel,
                                int TimeMs, int Port) {
    // A refusal names both the channel and the time. The write waits for no reply, and the 70 ms
    // pause follows the send whatever its result.
    if (!Request) return Refuse(Command, Number, ChannelText(Channel) + ", " + TimeText(TimeMs));
    const int result = SendPacket(*Request, Port);  // once, whatever the link tag
    kv::Sleep(70);
    return result;
}

// The link tag is ignored because these writes are sent only once.
int TPortProto::WriteChannelTime(int Number, int Channel, int TimeMs, int Port, int /*LinkTag*/) {
    return WriteUnanswered("WriteChannelTime", req::WriteChannelTime(Number, Channel, TimeMs), Number, Channel, TimeMs,
                           Port);
}

int TPortProto::WriteCue(int Number, int Channel, int TimeMs, int Port, int /*LinkTag*/) {
    // The coarse-time cue (false); WriteCueFine writes the fine-time one and waits for its echo.
    return WriteUnanswered("WriteCue", req::WriteCue(Number, Channel, TimeMs, false), Number, Channel, TimeMs, Port);
}

// The console must echo the written data bytes in a WriteCueReply; an echo with other data is
// Mismatch.
int TPortProto::WriteEchoed(const TPacket& Packet, int Port, int LinkTag) {
    TPacket reply{};
    int result = Ask(Packet, req::WriteCueReply, reply, Port, LinkTag);
    if (result == Ok && !SameData(reply, Packet)) result = Mismatch;
    return result;
}

int TPortProto::WriteCueFine(int Number, int Channel, int TimeMs, int Port, int LinkTag) {
    const auto request = req::WriteCue(Number, Channel, TimeMs, true);
    if (!request) return Refuse("WriteCueFine", Number, ChannelText(Channel) + ", " + TimeText(TimeMs));
    return WriteEchoed(*request, Port, LinkTag);
}

// Kinds 53 and 54 are rotations: Param1 is the duration and Param2 the speed. Every other kind
// takes its speed from Param1 and has a duration of 0. Both must fit in a byte, and the time must
// fit in a time word, or nothing is sent.
int TPortProto::WriteMotorCue(int Number, int TimeMs, int Kind, int Param1, int Param2, int Port, int LinkTag) {
    const auto code = enc::MotorCodeOfKind(Kind);
    const bool rotate = Kind == 53 || Kind == 54;
    const int speed = rotate ? Param2 : Param1;
    const int duration = rotate ? Param1 : 0;
    if (!code || speed < 0 || speed > 255 || duration < 0 || duration > 255 || !enc::TimeWord(TimeMs))
        return Refuse("WriteMotorCue", Number,
                      Named(GetLocalizedString(202, "вид"), Kind) + ", " +
                          Named(GetLocalizedString(203, "параметры"), Param1) + " " + std::to_string(Param2) + ", " +
                          TimeText(TimeMs));
    // Kind 53 with Param1 30 and Param2 200 writes speed 200, duration 30 and the kind's code as
    // parts 0, 1 and 2.
    const uint8_t parts[3] = {static_cast<uint8_t>(speed), static_cast<uint8_t>(duration), *code};
    for (uint8_t part = 0; part < 3; ++part) {
        const int result = WriteEchoed(*req::WriteMotorRecord(Number, TimeMs, part, parts[part]), Port, LinkTag);
        // Stops at the first part that fails, and parts written before it stay written.
        if (result != Ok) return result;
    }
    return Ok;
}

// Decoded as a coarse time from bytes 1, 2 and 4; TimeMs is left unchanged on failure.
int TPortProto::ReadChannelTime(int Number, int Channel, int& TimeMs, int Port, int LinkTag) {
    const auto request = req::ReadChannelTime(Number, Channel);
    if (!request) return Refuse("ReadChannelTime", Number, ChannelText(Channel));
    TPacket reply{};
    const int result = Ask(*request, req::ReadChannelTimeReply, reply, Port, LinkTag);
    if (result == Ok) TimeMs = enc::CueTime(reply[1], reply[2], reply[4], false);
    return result;
}

// Record numbers are 1-based. A refusal is logged as "ReadCue" whichever command asked.
int TPortProto::ReadRecordReply(int Number, int Record, TPacket& Reply, int Port, int LinkTag) {
    const auto request = req::ReadRecord(Number, Record);
    if (!request) return Refuse("ReadCue", Number, RecordText(Record));
    return Ask(*request, req::ReadRecordReply, Reply, Port, LinkTag);
}

int TPortProto::ReadCueAny(int Number, int Index, bool Fine, int& Channel, int& TimeMs, int Port, int LinkTag) {
    TPacket reply{};
    // Cue Index 0 is record 1.
    const int result = ReadRecordReply(Number, Index + 1, reply, Port, LinkTag);
    if (result == Ok) {
        TimeMs = enc::CueTime(reply[1], reply[2], reply[4], Fine);
        Channel = enc::CueChannel(reply[3], reply[4]);
    }
    return result;
}

int TPortProto::ReadCue(int Number, int Index, int& Channel, int& TimeMs, int Port, int LinkTag) {
    return ReadCueAny(Number, Index, false, Channel, TimeMs, Port, LinkTag);
}

int TPortProto::ReadCueFine(int Number, int Index, int& Channel, int& TimeMs, int Port, int LinkTag) {
    return ReadCueAny(Number, Index, true, Channel, TimeMs, Port, LinkTag);
}

// Motor cue Index takes three records, 3 * Index + 1 to 3 * Index + 3, so Index 2 is records 7, 8
// and 9. All three must carry the same time bytes, or the result is Mismatch.
int TPortProto::ReadMotorCue(int Number, int Index, int& TimeMs, int& Kind, int& Param1, int& Param2, int Port,
                             int LinkTag) {
    TPacket replies[3]{};
    for (int part = 0; part < 3; ++part) {
        const int result = ReadRecordReply(Number, 3 * Index + 1 + part, replies[part], Port, LinkTag);
        if (result != Ok) return result;
    }
    for (int part = 1; part < 3; ++part)
        if (replies[part][1] != replies[0][1] || replies[part][2] != replies[0][2]) return Mismatch;
    TimeMs = Word(replies[0][1], replies[0][2]) * 100;
    const auto found = enc::MotorKindOfCode(replies[2][3]);
    // A code with no known kind still returns Ok with TimeMs set, and Kind, Param1 and Param2
    // untouched.
    if (!found) return Ok;
    Kind = *found;
    // Reverses WriteMotorCue's layout: part 0 holds the speed and part 1 the duration.
    if (Kind <= 52) {
        Param1 = replies[0][3];
        Param2 = 0;
    } else {
        Param1 = replies[1][3];
        Param2 = replies[0][3];
    }
    return Ok;
}

// Replies are not filtered by bus number here. The 100 ms pause follows the exchange whatever its
// result.
int TPortProto::WriteRemoteCue(int Console, int Channel, int TimeMs, int Port, int LinkTag) {
    const auto request = req::WriteRemoteCue(Console, Channel, TimeMs);
    if (!request) return Refuse("WriteRemoteCue", Console, ChannelText(Channel) + ", " + TimeText(TimeMs));
    TPacket reply{};
    const int result = Transact(*request, req::WriteRemoteCueReply, reply, Port, LinkTag);
    kv::Sleep(100);
    return result;
}

// IndexChannel goes in as a 0-based index, read from record IndexChannel + 1 at bus number 0. It
// comes out as the decoded channel, with Console taken from byte 5.
int TPortProto::ReadRemoteCue(int& IndexChannel, int& Console, int& TimeMs, int Port, int LinkTag) {
    const auto request = req::ReadRecord(0, IndexChannel + 1);
    if (!request) return Refuse("ReadRemoteCue", 0, RecordText(IndexChannel + 1));
    TPacket reply{};
    const int result = Transact(*request, req::RemoteRecordReply, reply, Port, LinkTag);
    if (result == Ok) {
        TimeMs = enc::CueTime(reply[1], reply[2], reply[4], false);
        Console = reply[5];
        IndexChannel = enc::RemoteCueChannel(reply[3], reply[4]);
    }
    return result;
}

int TPortProto::ClearMemory(int Number, int Port, int LinkTag) {
    // An erase gets a 5000 ms reply window while the guard lives; the fast erase gets 3000 ms.
    TTimeoutGuard window(*this, 5000);
    TPacket reply{};
    return Ask(req::ClearMemory(Number), req::ClearMemoryReply, reply, Port, LinkTag);
}

int TPortProto::ClearMemoryFast(int Number, int Port, int LinkTag) {
    TTimeoutGuard window(*this, 3000);
    TPacket reply{};
    return Ask(req::ClearMemoryFast(Number), req::ClearMemoryFastReply, reply, Port, LinkTag);
}

int TPortProto::ReadBlackBoxAddress(int Number, int& Address, int Port, int LinkTag) {
    TPacket reply{};
    const int result = Ask(req::ReadBlackBoxAddress(Number), req::ReadBlackBoxAddressReply, reply, Port, LinkTag);
    // Bytes 1 and 2 form the address word; Address is left unchanged on failure.
    if (result == Ok) Address = Word(reply[1], reply[2]);
    return result;
}

int TPortProto::ReadBlackBoxQuad(int Number, int Page, uint8_t& Byte1, uint8_t& Byte2, uint8_t& Byte3, uint8_t& Byte4,
                                 int Port, int LinkTag) {
    const auto request = req::ReadBlackBoxQuad(Number, Page);
    // A page that the request cannot carry is refused unsent.
    if (!request) return Refuse("ReadBlackBoxQuad", Number, Named(GetLocalizedString(204, "страница"), Page));
    TPacket reply{};
    const int result = Ask(*request, req::ReadBlackBoxQuadReply, reply, Port, LinkTag);
    // The four data bytes are copied as they came; on failure the caller's bytes are left
    // unchanged.
    if (result == Ok) {
        Byte1 = reply[1];
        Byte2 = reply[2];
        Byte3 = reply[3];
        Byte4 = reply[4];
    }
    return result;
}

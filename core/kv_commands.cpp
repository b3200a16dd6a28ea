// The command set of TPortProto: one method per console command and station
// message. Each builds its request (core/kv_encodings.h), exchanges it through
// the transport, decodes the reply and returns the result code.
#include <algorithm>
#include <string>

#include "core/kv_encodings.h"
#include "core/kv_ports.h"
#include "platform/Clock.h"
#include "utils/Logs.h"
#include "utils/VtMisc.h"

namespace {

constexpr int Ok = 0;
constexpr int Mismatch = -1;  // also: a value the packet cannot carry

// Keeps the port thread off the converters while a command reads raw bytes.
class TListenOffGuard {
public:
    explicit TListenOffGuard(TPort& Port) : port_(Port), old_(Port.Listen.load()) { Port.Listen = false; }
    ~TListenOffGuard() { port_.Listen = old_; }
    TListenOffGuard(const TListenOffGuard&) = delete;
    TListenOffGuard& operator=(const TListenOffGuard&) = delete;

private:
    TPort& port_;
    bool old_;
};

// A value that the packet cannot carry is not sent: wrapped, it would name
// another channel, time or voltage.
int Refuse(const char* Command, int Number, const std::string& What)
{
    Log(std::string("Команда ") + Command + " пульту " + std::to_string(Number) + " не отправлена: " + What, 1);
    return Mismatch;
}

std::string ChannelText(int Channel) { return "канал " + std::to_string(Channel + 1); }
std::string TimeText(int TimeMs) { return "время " + std::to_string(TimeMs) + " мс"; }

int Word(uint8_t Hi, uint8_t Lo) { return Hi * 256 + Lo; }

bool SameData(const TPacket& A, const TPacket& B)
{
    return A[1] == B[1] && A[2] == B[2] && A[3] == B[3] && A[4] == B[4];
}

}  // namespace

// A request to one device, whose reply carries that device's bus number: a
// reply from another device is not taken for it.
int TPortProto::Ask(const TPacket& Request, uint8_t ReplyCode, TPacket& Reply, int Port, int LinkTag)
{
    return Transact(Request, ReplyCode, Reply, Port, LinkTag, Request[5]);
}

// ---------------------------------------------------------------- identity and status

int TPortProto::ReadVersion(int Number, int& Version, int Port, int LinkTag)
{
    Version = 0;
    TPacket Reply{};
    const int R = Ask(Req::ReadVersion(Number), 0x7F, Reply, Port, LinkTag);
    if (R == Ok) Version = Enc::VersionOfChars(Reply[2], Reply[3], Reply[4]);
    return R;
}

int TPortProto::ReadClock(int Number, int& Clock, uint8_t& Model, int Port, int LinkTag)
{
    TPacket Reply{};
    const int R = Ask(Req::ReadClock(Number), 0x76, Reply, Port, LinkTag);
    if (R == Ok) {
        Clock = Word(Reply[1], Reply[2]) * 100;
        Model = Reply[3];
    }
    return R;
}

namespace {

// Count from a 0x8F reply: the console says "Ok" before it; 0 without.
int CountOfReply(const TPacket& Reply)
{
    return Reply[1] == 'O' && Reply[2] == 'k' ? Word(Reply[3], Reply[4]) : 0;
}

}  // namespace

int TPortProto::ReadChannelCount(int Number, int& Count, int Port, int LinkTag)
{
    Count = 0;
    TPacket Reply{};
    const int R = Ask(Req::ChannelCount(Number), 0x70, Reply, Port, LinkTag);
    if (R == Ok) {
        Count = CountOfReply(Reply);
        kv::Sleep(200);
    }
    return R;
}

int TPortProto::Ping(int Number, int Port)
{
    TPacket Reply{};
    const int R = Ask(Req::ChannelCount(Number), 0x70, Reply, Port, -1);
    kv::Sleep(200);
    return R;
}

int TPortProto::Identify(int Number, int& Count, int Port, int& LinkTag)
{
    TListenOffGuard ListenOff(*this);
    LinkTag = -1;
    Count = 0;
    TPacket Reply{};
    const int R = Ask(Req::ChannelCount(Number), 0x70, Reply, Port, -1);
    if (R != Ok) return R;
    Count = CountOfReply(Reply);
    kv::Sleep(50);
    uint8_t Trailer[2] = {0, 0};
    int Got = 0;
    {
        std::lock_guard Lock(IOLock);
        if (Port >= 0) {
            Got = CommPort->Read(Trailer, 2, Port);
        } else {
            int Index = -1;
            Got = CommPort->ReadAny(Trailer, 2, Index);
        }
    }
    if (Got == 2 && Trailer[1] == static_cast<uint8_t>(~Trailer[0])) LinkTag = Trailer[0];
    kv::Sleep(200);
    return R;
}

int TPortProto::ReadVoltagesScaled(int Number, double OutputScale, double& OutputVoltage, double& SupplyVoltage,
                                   uint8_t& Mode, int Port, int LinkTag)
{
    OutputVoltage = 0;
    SupplyVoltage = 0;
    Mode = 2;
    TPacket Reply{};
    const int R = Ask(Req::ReadVoltages(Number), 0x7A, Reply, Port, LinkTag);
    if (R == Ok) {
        OutputVoltage = Word(Reply[1] & 0x7F, Reply[2]) / OutputScale;
        SupplyVoltage = Word(Reply[3], Reply[4]) / 1000.0;
        Mode = Reply[1] >> 7;
    }
    return R;
}

int TPortProto::ReadVoltages(int Number, double& OutputVoltage, double& SupplyVoltage, uint8_t& Mode, int Port,
                             int LinkTag)
{
    return ReadVoltagesScaled(Number, 1000.0, OutputVoltage, SupplyVoltage, Mode, Port, LinkTag);
}

int TPortProto::ReadVoltagesHV(int Number, double& OutputVoltage, double& SupplyVoltage, uint8_t& Mode, int Port,
                               int LinkTag)
{
    return ReadVoltagesScaled(Number, 10.0, OutputVoltage, SupplyVoltage, Mode, Port, LinkTag);
}

int TPortProto::ReadTemperature(int Number, double& Temperature, int Port, int LinkTag)
{
    TPacket Reply{};
    const int R = Ask(Req::ReadTemperature(Number), 0x7F, Reply, Port, LinkTag);
    Temperature = R == Ok ? Enc::TemperatureOfChars(Reply[1], Reply[2], Reply[3]) : 0.0;
    return R;
}

// ---------------------------------------------------------------- channels, firing, modes

int TPortProto::MeasureChannel(int Number, int Channel, double& Value, int Port, int LinkTag)
{
    const auto Request = Req::MeasureChannel(Number, Channel);
    if (!Request) return Refuse("MeasureChannel", Number, ChannelText(Channel));
    TPacket Reply{};
    const int R = Ask(*Request, 0x7C, Reply, Port, LinkTag);
    if (R == Ok) Value = Word(Reply[3], Reply[4]) / 1000.0;
    return R;
}

int TPortProto::SendRepeated(const TPacket& Packet, int Port, int LinkTag)
{
    int R = SendPacket(Packet, Port);
    if (LinkTag != -1) {
        R = SendPacket(Packet, Port);
        R = SendPacket(Packet, Port);
    }
    return R;
}

int TPortProto::FireChannel(int Number, int Channel, int Port, int LinkTag)
{
    const auto Request = Req::FireWithCharge(Number, Channel, 0);
    if (!Request) return Refuse("FireChannel", Number, ChannelText(Channel));
    return SendRepeated(*Request, Port, LinkTag);
}

int TPortProto::FireWithCharge(int Number, int Channel, int Voltage, int Port, int LinkTag)
{
    const auto Request = Req::FireWithCharge(Number, Channel, Voltage);
    if (!Request)
        return Refuse("FireWithCharge", Number, ChannelText(Channel) + ", напряжение " + std::to_string(Voltage));
    return SendRepeated(*Request, Port, LinkTag);
}

int TPortProto::Charge(int Number, int Voltage, int Port, int LinkTag)
{
    const auto Request = Req::Charge(Number, Voltage);
    if (!Request) return Refuse("Charge", Number, "напряжение " + std::to_string(Voltage));
    TPacket Reply{};
    return Ask(*Request, 0x7B, Reply, Port, LinkTag);
}

int TPortProto::SetMode(int Number, uint8_t TestMode, uint8_t ForcingOff, int Port, int LinkTag)
{
    const int R = SendRepeated(Req::SetMode(Number, TestMode, ForcingOff), Port, LinkTag);
    kv::Sleep(20);
    return R;
}

int TPortProto::StopHV(int Number, int Port, int LinkTag)
{
    TPacket Reply{};
    return Ask(Req::StopHV(Number), 0x77, Reply, Port, LinkTag);
}

// ---------------------------------------------------------------- registers and motor

int TPortProto::ChangeNumber(int Number, uint8_t NewNumber, int Port, int LinkTag)
{
    int R = Ok;
    for (int Attempt = 0; Attempt < 3; ++Attempt) {
        kv::Sleep(50);
        R = SendPacket(Req::WriteNumber(Number, NewNumber), Port);
        kv::Sleep(100);
        if (R == Ok) {
            // Still addressed to the old number: the console answers it until
            // the new one is in use.
            TPacket Reply{};
            R = Ask(Req::ReadNumber(Number), 0x7D, Reply, Port, LinkTag);
            if (R == Ok && (Reply[3] != NewNumber || Reply[4] != static_cast<uint8_t>(0xFF - NewNumber)))
                R = Mismatch;
        }
        if (R == Ok) R = Ping(Number, Port);
        if (R == Ok) break;
    }
    return R;
}

int TPortProto::WriteEnergy(int Number, uint8_t Energy, int Port, int LinkTag)
{
    TPacket Reply{};
    return Ask(Req::WriteEnergy(Number, Energy), 0x7E, Reply, Port, LinkTag);
}

int TPortProto::ReadEnergy(int Number, int& Energy, int Port, int LinkTag)
{
    Energy = 0;
    TPacket Reply{};
    const int R = Ask(Req::ReadEnergy(Number), 0x7D, Reply, Port, LinkTag);
    if (R == Ok) Energy = Reply[3];
    return R;
}

namespace {

int MotorExchange(TPortProto& P, int Number, uint8_t Code, uint8_t Speed, uint8_t Duration, int Port, int LinkTag)
{
    TPacket Reply{};
    const TPacket Request = Req::Motor(Number, Code, Speed, Duration);
    return P.Transact(Request, 0x73, Reply, Port, LinkTag, Request[5]);
}

}  // namespace

int TPortProto::MotorRotateLeft(int Number, uint8_t Speed, uint8_t Duration, int Port, int LinkTag)
{
    return MotorExchange(*this, Number, Enc::MotorRotateLeftCode, Speed, Duration, Port, LinkTag);
}

int TPortProto::MotorRotateRight(int Number, uint8_t Speed, uint8_t Duration, int Port, int LinkTag)
{
    return MotorExchange(*this, Number, Enc::MotorRotateRightCode, Speed, Duration, Port, LinkTag);
}

int TPortProto::MotorLeft(int Number, uint8_t Speed, int Port, int LinkTag)
{
    return MotorExchange(*this, Number, Enc::MotorLeftCode, Speed, 0, Port, LinkTag);
}

int TPortProto::MotorRight(int Number, uint8_t Speed, int Port, int LinkTag)
{
    return MotorExchange(*this, Number, Enc::MotorRightCode, Speed, 0, Port, LinkTag);
}

int TPortProto::MotorCenter(int Number, uint8_t Speed, int Port, int LinkTag)
{
    return MotorExchange(*this, Number, Enc::MotorCenterCode, Speed, 0, Port, LinkTag);
}

// ---------------------------------------------------------------- time code and station messages

int TPortProto::SendRunTimeCode(int TimeMs) { return SendPacket(Req::RunTimeCode(TimeMs), -1); }
int TPortProto::SendStopTimeCode(int TimeMs) { return SendPacket(Req::StopTimeCode(TimeMs), -1); }
int TPortProto::SendStarted(int TimeMs) { return SendPacket(Req::Started(TimeMs, OwnStationId), -1); }
int TPortProto::SendStopped(int TimeMs) { return SendPacket(Req::Stopped(TimeMs, OwnStationId), -1); }

int TPortProto::QueryStation(int& StationId, int& PeerVersion, int Port)
{
    constexpr int32_t WindowMs = 300;
    TTimeoutGuard Window(*this, WindowMs);
    std::lock_guard Lock(IOLock);
    const uint8_t Asked = static_cast<uint8_t>(StationId);
    // An answer counts only when it comes from the station asked and answers
    // this station: other stations answer other stations' queries on the same
    // line, and those answers belong to the device list.
    auto Fits = [&](const TPacket& A) { return A[5] == 0xFF && A[3] == Asked && A[4] == OwnStationId; };
    const uint32_t Start = kv::GetTickCount();
    TPacket Reply{};
    int R = Transact(Req::StationQuery(OwnStationId, Asked), 0x02, Reply, Port, -1);
    while (R == Ok && !Fits(Reply)) {
        // Back to the parser as it came, CRC and all.
        uint8_t Line[PacketLineSize];
        std::copy(Reply.begin(), Reply.end(), Line);
        Line[6] = PacketCRC(Reply);
        KeepStray(Line, PacketLineSize, Port);
        const uint32_t Elapsed = kv::GetTickCount() - Start;
        if (Elapsed >= static_cast<uint32_t>(WindowMs)) {
            R = PortNoReply;
            break;
        }
        Timeout = WindowMs - static_cast<int32_t>(Elapsed);
        int Listening = Port;
        R = ReplyWindow(0x02, Reply, Listening, false);
    }
    if (R == Ok) {
        PeerVersion = Reply[1];
        StationId = Reply[3];
    }
    return R;
}

// ---------------------------------------------------------------- cue records, erase, black box

int TPortProto::WriteUnanswered(const char* Command, const std::optional<TPacket>& Request, int Number,
                                int Channel, int TimeMs, int Port)
{
    if (!Request) return Refuse(Command, Number, ChannelText(Channel) + ", " + TimeText(TimeMs));
    const int R = SendPacket(*Request, Port);  // once, whatever the link tag
    kv::Sleep(70);
    return R;
}

int TPortProto::WriteChannelTime(int Number, int Channel, int TimeMs, int Port, int /*LinkTag*/)
{
    return WriteUnanswered("WriteChannelTime", Req::WriteChannelTime(Number, Channel, TimeMs), Number, Channel, TimeMs,
                           Port);
}

int TPortProto::WriteCue(int Number, int Channel, int TimeMs, int Port, int /*LinkTag*/)
{
    return WriteUnanswered("WriteCue", Req::WriteCue(Number, Channel, TimeMs, false), Number, Channel, TimeMs, Port);
}

int TPortProto::WriteEchoed(const TPacket& Packet, int Port, int LinkTag)
{
    TPacket Reply{};
    int R = Ask(Packet, 0x6E, Reply, Port, LinkTag);
    if (R == Ok && !SameData(Reply, Packet)) R = Mismatch;
    return R;
}

int TPortProto::WriteCueFine(int Number, int Channel, int TimeMs, int Port, int LinkTag)
{
    const auto Request = Req::WriteCue(Number, Channel, TimeMs, true);
    if (!Request) return Refuse("WriteCueFine", Number, ChannelText(Channel) + ", " + TimeText(TimeMs));
    return WriteEchoed(*Request, Port, LinkTag);
}

int TPortProto::WriteMotorCue(int Number, int TimeMs, int Kind, int Param1, int Param2, int Port, int LinkTag)
{
    const auto Code = Enc::MotorCodeOfKind(Kind);
    const bool Rotate = Kind == 53 || Kind == 54;
    const int Speed = Rotate ? Param2 : Param1;
    const int Duration = Rotate ? Param1 : 0;
    if (!Code || Speed < 0 || Speed > 255 || Duration < 0 || Duration > 255 || !Enc::TimeWord(TimeMs))
        return Refuse("WriteMotorCue", Number,
                      "вид " + std::to_string(Kind) + ", параметры " + std::to_string(Param1) + " " +
                          std::to_string(Param2) + ", " + TimeText(TimeMs));
    const uint8_t Parts[3] = {static_cast<uint8_t>(Speed), static_cast<uint8_t>(Duration), *Code};
    for (uint8_t Part = 0; Part < 3; ++Part) {
        const int R = WriteEchoed(*Req::WriteMotorRecord(Number, TimeMs, Part, Parts[Part]), Port, LinkTag);
        if (R != Ok) return R;
    }
    return Ok;
}

int TPortProto::ReadChannelTime(int Number, int Channel, int& TimeMs, int Port, int LinkTag)
{
    const auto Request = Req::ReadChannelTime(Number, Channel);
    if (!Request) return Refuse("ReadChannelTime", Number, ChannelText(Channel));
    TPacket Reply{};
    const int R = Ask(*Request, 0x6D, Reply, Port, LinkTag);
    if (R == Ok) TimeMs = Enc::CueTime(Reply[1], Reply[2], Reply[4], false);
    return R;
}

int TPortProto::ReadRecordReply(int Number, int Record, TPacket& Reply, int Port, int LinkTag)
{
    const auto Request = Req::ReadRecord(Number, Record);
    if (!Request) return Refuse("ReadCue", Number, "запись " + std::to_string(Record));
    return Ask(*Request, 0x6D, Reply, Port, LinkTag);
}

int TPortProto::ReadCueAny(int Number, int Index, bool Fine, int& Channel, int& TimeMs, int Port, int LinkTag)
{
    TPacket Reply{};
    const int R = ReadRecordReply(Number, Index + 1, Reply, Port, LinkTag);
    if (R == Ok) {
        TimeMs = Enc::CueTime(Reply[1], Reply[2], Reply[4], Fine);
        Channel = Enc::CueChannel(Reply[3], Reply[4]);
    }
    return R;
}

int TPortProto::ReadCue(int Number, int Index, int& Channel, int& TimeMs, int Port, int LinkTag)
{
    return ReadCueAny(Number, Index, false, Channel, TimeMs, Port, LinkTag);
}

int TPortProto::ReadCueFine(int Number, int Index, int& Channel, int& TimeMs, int Port, int LinkTag)
{
    return ReadCueAny(Number, Index, true, Channel, TimeMs, Port, LinkTag);
}

int TPortProto::ReadMotorCue(int Number, int Index, int& TimeMs, int& Kind, int& Param1, int& Param2, int Port,
                             int LinkTag)
{
    TPacket Replies[3]{};
    for (int Part = 0; Part < 3; ++Part) {
        const int R = ReadRecordReply(Number, 3 * Index + 1 + Part, Replies[Part], Port, LinkTag);
        if (R != Ok) return R;
    }
    for (int Part = 1; Part < 3; ++Part)
        if (Replies[Part][1] != Replies[0][1] || Replies[Part][2] != Replies[0][2]) return Mismatch;
    TimeMs = Word(Replies[0][1], Replies[0][2]) * 100;
    const auto Found = Enc::MotorKindOfCode(Replies[2][3]);
    if (!Found) return Ok;
    Kind = *Found;
    if (Kind <= 52) {
        Param1 = Replies[0][3];
        Param2 = 0;
    } else {
        Param1 = Replies[1][3];
        Param2 = Replies[0][3];
    }
    return Ok;
}

int TPortProto::WriteRemoteCue(int Console, int Channel, int TimeMs, int Port, int LinkTag)
{
    const auto Request = Req::WriteRemoteCue(Console, Channel, TimeMs);
    if (!Request) return Refuse("WriteRemoteCue", Console, ChannelText(Channel) + ", " + TimeText(TimeMs));
    TPacket Reply{};
    const int R = Transact(*Request, 0x6E, Reply, Port, LinkTag);
    kv::Sleep(100);
    return R;
}

int TPortProto::ReadRemoteCue(int& IndexChannel, int& Console, int& TimeMs, int Port, int LinkTag)
{
    const auto Request = Req::ReadRecord(0, IndexChannel + 1);
    if (!Request) return Refuse("ReadRemoteCue", 0, "запись " + std::to_string(IndexChannel + 1));
    TPacket Reply{};
    const int R = Transact(*Request, 0x91, Reply, Port, LinkTag);
    if (R == Ok) {
        TimeMs = Enc::CueTime(Reply[1], Reply[2], Reply[4], false);
        Console = Reply[5];
        IndexChannel = Enc::RemoteCueChannel(Reply[3], Reply[4]);
    }
    return R;
}

int TPortProto::ClearMemory(int Number, int Port, int LinkTag)
{
    TTimeoutGuard Window(*this, 5000);
    TPacket Reply{};
    return Ask(Req::ClearMemory(Number), 0x7F, Reply, Port, LinkTag);
}

int TPortProto::ClearMemoryFast(int Number, int Port, int LinkTag)
{
    TTimeoutGuard Window(*this, 3000);
    TPacket Reply{};
    return Ask(Req::ClearMemoryFast(Number), 0x7F, Reply, Port, LinkTag);
}

int TPortProto::ReadBlackBoxAddress(int Number, int& Address, int Port, int LinkTag)
{
    TPacket Reply{};
    const int R = Ask(Req::ReadBlackBoxAddress(Number), 0x71, Reply, Port, LinkTag);
    if (R == Ok) Address = Word(Reply[1], Reply[2]);
    return R;
}

int TPortProto::ReadBlackBoxQuad(int Number, int Page, uint8_t& Byte1, uint8_t& Byte2, uint8_t& Byte3,
                                 uint8_t& Byte4, int Port, int LinkTag)
{
    const auto Request = Req::ReadBlackBoxQuad(Number, Page);
    if (!Request) return Refuse("ReadBlackBoxQuad", Number, "страница " + std::to_string(Page));
    TPacket Reply{};
    const int R = Ask(*Request, 0x6B, Reply, Port, LinkTag);
    if (R == Ok) {
        Byte1 = Reply[1];
        Byte2 = Reply[2];
        Byte3 = Reply[3];
        Byte4 = Reply[4];
    }
    return R;
}

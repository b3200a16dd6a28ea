// Scenario memory of the consoles and the remote control: write, read back and
// compare, erase; and the reading of the consoles' event memory (black box).
//
// Every write checks, before it sends anything, that each cue fits what its
// target holds, and clears every slot of the console that carries no cue of
// the new scenario, so that no fire time of an earlier scenario stays armed
// while the write reports success. Consoles that take their records without
// a reply have their memory read back before the write may report success.
#include <algorithm>
#include <memory>
#include <string>

#include "core/BlackBox.h"
#include "core/CommonFiles.h"
#include "core/kv_controls.h"
#include "utils/FormatSettings.h"
#include "utils/Localizer.h"
#include "utils/Logs.h"
#include "utils/VtMisc.h"

namespace {

constexpr int Ok = 0;
constexpr int RemoteMismatch = -2;
constexpr int RemoteEraseTimeout = 30000;  // ms
constexpr int BlackBoxPages = BlackBoxEntryCount;

bool IsMotorKind(int Kind) { return Kind >= KindMotorCentre && Kind <= KindRotateRight; }

TCommonControl* AsConsole(TCommonDevice* Device)
{
    return Device && IsConsoleNumber(Device->Number) ? dynamic_cast<TCommonControl*>(Device) : nullptr;
}

// The progress calls of one operation and its Abort flag. Percent is kept in
// 0..100 whatever the counts were.
class TProgress {
public:
    explicit TProgress(const TControlProgressEvent& Event) : event_(Event) {}

    bool Aborted() const { return abort_; }
    void Report(long double Done, long double Total, int Index, int Number, int Channel)
    {
        const int64_t Percent = Total > 0 ? RoundHalfUp(Done / Total * 100) : 100;
        Call(static_cast<int>(std::clamp<int64_t>(Percent, 0, 100)), Index, Number, Channel);
    }
    // End of a write or verify: the last call after a complete run.
    int Finish(int Result)
    {
        if (Result != Ok) return Result;
        if (abort_) return ResultAborted;
        Call(100, -1, -1, -1);
        return Ok;
    }

private:
    void Call(int Percent, int Index, int Number, int Channel)
    {
        if (event_) event_(Percent, Index, Number, Channel, abort_);
    }

    const TControlProgressEvent& event_;
    bool abort_ = false;
};

// The texts of the checks and of a console's failed write, by number in the
// language file (the scenario writer always shows the built-in ones).
std::string Text(int Number, const char* Default) { return GetLocalizedString(Number, Default); }

// Seconds with the decimal separator and no trailing zeros: 6553,49.
std::string SecondsText(int TimeMs)
{
    const int Abs = TimeMs < 0 ? -TimeMs : TimeMs;
    std::string Fraction = std::to_string(1000 + Abs % 1000).substr(1);
    while (!Fraction.empty() && Fraction.back() == '0') Fraction.pop_back();
    std::string Seconds = (TimeMs < 0 ? "-" : "") + std::to_string(Abs / 1000);
    if (!Fraction.empty()) Seconds += kv::DecimalSeparator + Fraction;
    return Seconds + " " + Text(107, "с");
}

std::string ConsoleText(int Number) { return Text(100, "Пульт") + " " + std::to_string(Number); }

// "Пульт 21, команда 2 (время 6553,5 с, канал 1): <why>. <nothing was written>"
std::string RefusalText(const std::string& Target, const TProjectItem& Cue, int Index, const std::string& Why)
{
    std::string Where = Target + ", " + Text(102, "команда") + " " + std::to_string(Index + 1) + " (" +
                        Text(103, "время") + " " + SecondsText(Cue.Time);
    if (Cue.Kind == KindFire) Where += ", " + Text(104, "канал") + " " + std::to_string(Cue.Channel + 1);
    return Where + "): " + Why + ". " + Text(105, "Сценарий отклонен: в устройства ничего не записано.");
}

// A cue time that scenario memory holds: NoCueTime itself marks an empty slot,
// so the last time is the step below it.
bool HoldsTime(int TimeMs) { return TimeMs >= 0 && TimeMs < NoCueTime; }
std::string TimeProblem(int LastTimeMs)
{
    return Text(108, "время вне диапазона от 0 до") + " " + SecondsText(LastTimeMs) + "; " +
           Text(109, "время 6553,5 с означает пустую запись");
}

bool SequentialMemory(const TCommonControl& Console) { return Console.Version >= FwSequentialCues; }
bool FineTimes(const TCommonControl& Console) { return Console.Version >= FwFineCueTimes; }
// Below 0x165 a console takes its records without a reply: only reading its
// memory back shows what it holds. The motor path needs 0x165 and its echoes.
bool Acknowledges(const TCommonControl& Console) { return Console.Kind == KindMotor || FineTimes(Console); }

// The last time a console's memory holds: motor cues keep 100 ms steps,
// other records 10 ms or, from 0x165, 2 ms.
int LastCueTime(const TCommonControl& Console)
{
    if (Console.Kind == KindMotor) return NoCueTime - 100;
    return NoCueTime - (FineTimes(Console) ? 2 : 10);
}

// Why the console cannot hold the cue, or nothing.
std::string MotorCueProblem(const TProjectItem& Cue)
{
    if (!IsMotorKind(Cue.Kind))
        return Text(111, "пульт управления двигателем принимает только команды двигателя");
    const bool Rotate = Cue.Kind == KindRotateLeft || Cue.Kind == KindRotateRight;
    const int Speed = Rotate ? Cue.Param2 : Cue.Param1;
    const int Duration = Rotate ? Cue.Param1 : 0;
    if (Speed < 0 || Speed > 255 || Duration < 0 || Duration > 255)
        return Text(112, "параметры команды двигателя вне 0..255");
    return {};
}

// The channel count is checked only when Counted (a count of 0 before the run
// is one not yet read).
std::string ChannelCueProblem(const TCommonControl& Console, const TProjectItem& Cue, bool Counted)
{
    if (Cue.Kind != KindFire) return Text(113, "команда двигателя для пульта без двигателя");
    if (Counted && (Cue.Channel < 0 || Cue.Channel >= Console.ChannelLimit()))
        return Text(114, "каналов в пульте:") + " " + std::to_string(Console.ChannelCount);
    if (!Req::WriteCue(Console.Number, Cue.Channel, Cue.Time, FineTimes(Console)))
        return Text(115, "канал не помещается в запись сценария");
    return {};
}

// Checks every cue of the console before anything is sent to it.
int CheckConsoleCues(const TCommonControl& Console, const TProjectList& Scenario, bool Counted,
                     std::string& Refusal)
{
    const bool Motor = Console.Kind == KindMotor;
    std::array<bool, MaxConsoleChannels> ChannelTaken{};
    int Cues = 0;
    for (int j = 0; j < Scenario.Count(); ++j) {
        const TProjectItem& Cue = Scenario.GetItem(j);
        if (Cue.Console != Console.Number) continue;
        ++Cues;
        std::string Problem;
        if (!HoldsTime(Cue.Time)) {
            Problem = TimeProblem(LastCueTime(Console));
        } else if (Motor && Console.Version < FwFineCueTimes) {
            continue;  // a motor console too old for motor cues ends the run with its own code
        } else {
            Problem = Motor ? MotorCueProblem(Cue) : ChannelCueProblem(Console, Cue, Counted);
        }
        if (Problem.empty() && !Motor && Counted) {
            if (SequentialMemory(Console)) {
                // The memory holds one record per channel of the console.
                if (Cues > Console.ChannelLimit())
                    Problem = Text(116, "команд больше, чем записей в памяти пульта:") + " " +
                              std::to_string(Console.ChannelLimit());
            } else if (ChannelTaken[Cue.Channel]) {
                // One fire time per channel: a second cue would replace the first.
                Problem = Text(117, "второй запуск того же канала: пульт хранит одно время на канал");
            } else {
                ChannelTaken[Cue.Channel] = true;
            }
        }
        if (!Problem.empty()) {
            Refusal = RefusalText(ConsoleText(Console.Number), Cue, j, Problem);
            return ResultScenarioRefused;
        }
    }
    return Ok;
}

// The log names the console whose write failed, and whether its read-back did.
void LogConsoleFailure(int Number, int Result, bool ReadBack)
{
    Log(Text(118, "Запись сценария, пульт:") + " " + std::to_string(Number) +
            (ReadBack ? Text(120, ", проверка записанного, ошибка:") : Text(119, ", ошибка:")) + " " +
            std::to_string(Result),
        1);
}

// One console's part of a write: its cues, each followed by a progress call,
// then an empty slot for every slot that no cue took.
int WriteConsole(TCommonControl& Console, int Index, int DeviceCount, const TProjectList& Scenario,
                 TProgress& Progress)
{
    TPortProto& P = *PortProto;
    const int N = Console.Number, Port = Console.Port, Tag = Console.LinkTag;
    const bool Motor = Console.Kind == KindMotor;
    const int C = Scenario.Count();
    std::array<bool, MaxConsoleChannels> ChannelWritten{};
    int Written = 0;
    int Result = Ok;
    for (int j = 0; j < C && Result == Ok && !Progress.Aborted(); ++j) {
        const TProjectItem& Cue = Scenario.GetItem(j);
        if (Cue.Console != N) continue;
        if (Motor) {
            Result = Console.Version < FwFineCueTimes
                         ? ResultFirmwareTooOld
                         : P.WriteMotorCue(N, Cue.Time, Cue.Kind, Cue.Param1, Cue.Param2, Port, Tag);
        } else if (!SequentialMemory(Console)) {
            Result = P.WriteChannelTime(N, Cue.Channel, Cue.Time, Port, Tag);
            ChannelWritten[Cue.Channel] = true;
        } else {
            Result = FineTimes(Console) ? P.WriteCueFine(N, Cue.Channel, Cue.Time, Port, Tag)
                                        : P.WriteCue(N, Cue.Channel, Cue.Time, Port, Tag);
            ++Written;
        }
        Progress.Report(static_cast<long double>(C) * Index + j, static_cast<long double>(C) * DeviceCount, Index,
                        N, Motor ? 1 : Cue.Channel + 1);
    }
    if (Result != Ok || Progress.Aborted() || Motor) return Result;
    // The empty slots are written without progress and without a cancel; the
    // first that fails ends the run, since the slot may still hold an old cue.
    if (!SequentialMemory(Console)) {
        for (int Ch = 0; Ch < Console.ChannelLimit() && Result == Ok; ++Ch)
            if (!ChannelWritten[Ch]) Result = P.WriteChannelTime(N, Ch, NoCueTime, Port, Tag);
    } else {
        // Filler records carry their running number as the channel, as far as
        // the record's channel field reaches.
        for (int k = Written; k < Console.ChannelLimit() && Result == Ok; ++k) {
            const int Ch = std::min(k, Enc::MaxCueChannel);
            Result = FineTimes(Console) ? P.WriteCueFine(N, Ch, NoCueTime, Port, Tag)
                                        : P.WriteCue(N, Ch, NoCueTime, Port, Tag);
        }
    }
    return Result;
}

int VerifyConsole(TCommonControl& Console, int Index, int DeviceCount, const TProjectList& Scenario,
                  TProgress& Progress)
{
    TPortProto& P = *PortProto;
    const int N = Console.Number, Port = Console.Port, Tag = Console.LinkTag;
    const bool Motor = Console.Kind == KindMotor;
    const int C = Scenario.Count();
    int CueIndex = 0;
    int Result = Ok;
    for (int j = 0; j < C && Result == Ok && !Progress.Aborted(); ++j) {
        const TProjectItem& Cue = Scenario.GetItem(j);
        if (Cue.Console != N) continue;
        // Out-values start where no cue can be, so a read that leaves one
        // unset never matches.
        int Time = -1, Channel = NoChannel - 1;
        if (Motor) {
            int Kind = -1, Param1 = -1, Param2 = -1;
            Result = Console.Version < FwFineCueTimes
                         ? ResultFirmwareTooOld
                         : P.ReadMotorCue(N, CueIndex, Time, Kind, Param1, Param2, Port, Tag);
            if (Result == Ok && (Time != Cue.Time || Kind != Cue.Kind || Param1 != Cue.Param1 || Param2 != Cue.Param2))
                Result = ResultScenarioDiffers;
        } else if (!SequentialMemory(Console)) {
            Result = P.ReadChannelTime(N, Cue.Channel, Time, Port, Tag);
            if (Result == Ok && Time != Cue.Time) Result = ResultScenarioDiffers;
        } else {
            Result = FineTimes(Console) ? P.ReadCueFine(N, CueIndex, Channel, Time, Port, Tag)
                                        : P.ReadCue(N, CueIndex, Channel, Time, Port, Tag);
            if (Result == Ok && (Time != Cue.Time || Channel != Cue.Channel)) Result = ResultScenarioDiffers;
        }
        ++CueIndex;
        Progress.Report(static_cast<long double>(C) * Index + j, static_cast<long double>(C) * DeviceCount, Index,
                        N, Motor ? 1 : Cue.Channel + 1);
    }
    return Result;
}

// What a console that does not acknowledge its records holds after its write:
// every slot the write filled is read, cue slots must hold their cue as the
// memory stores it (10 ms steps), every other slot the empty record. No
// progress and no cancel, as for the empty slots themselves.
int ReadBackConsole(TCommonControl& Console, const TProjectList& Scenario)
{
    TPortProto& P = *PortProto;
    const int N = Console.Number, Port = Console.Port, Tag = Console.LinkTag;
    auto Stored = [](int TimeMs) { return TimeMs - TimeMs % 10; };
    struct TSlot {
        int Channel;
        int Time;
    };
    std::vector<TSlot> Expected;
    if (!SequentialMemory(Console)) {
        for (int Ch = 0; Ch < Console.ChannelLimit(); ++Ch) Expected.push_back({Ch, NoCueTime});
        for (int j = 0; j < Scenario.Count(); ++j) {
            const TProjectItem& Cue = Scenario.GetItem(j);
            if (Cue.Console != N) continue;
            // The checks kept every channel inside the count; a count that
            // changed since is no proof either.
            if (Cue.Channel < 0 || Cue.Channel >= static_cast<int>(Expected.size())) return ResultScenarioDiffers;
            Expected[static_cast<size_t>(Cue.Channel)].Time = Stored(Cue.Time);
        }
    } else {
        for (int j = 0; j < Scenario.Count(); ++j)
            if (const TProjectItem& Cue = Scenario.GetItem(j); Cue.Console == N)
                Expected.push_back({Cue.Channel, Stored(Cue.Time)});
        for (int k = static_cast<int>(Expected.size()); k < Console.ChannelLimit(); ++k)
            Expected.push_back({std::min(k, Enc::MaxCueChannel), NoCueTime});
    }
    for (int k = 0; k < static_cast<int>(Expected.size()); ++k) {
        int Time = -1, Channel = k;  // one time per channel: the slot is the channel
        const int Result = SequentialMemory(Console) ? P.ReadCue(N, k, Channel, Time, Port, Tag)
                                                     : P.ReadChannelTime(N, k, Time, Port, Tag);
        if (Result != Ok) return Result;
        const TSlot& Slot = Expected[static_cast<size_t>(k)];
        if (Time != Slot.Time || Channel != Slot.Channel) return ResultScenarioDiffers;
    }
    return Ok;
}

}  // namespace

// --- TControls ---------------------------------------------------------------

int TControls::WriteScenario(TProjectList& Scenario)
{
    Scenario.SortByTime();
    Refusal.clear();
    std::vector<TCommonControl*> Consoles;
    for (const auto& Device : Items)
        if (TCommonControl* Console = AsConsole(Device.get())) Consoles.push_back(Console);
    // Every cue is checked before anything is sent: first against what is
    // known of each console, then against the channel counts that the pings
    // refresh. A console that cannot acknowledge its records must answer its
    // ping, or nothing is written.
    for (const TCommonControl* Console : Consoles)
        if (const int R = CheckConsoleCues(*Console, Scenario, Console->ChannelCount > 0, Refusal); R != Ok) return R;
    for (TCommonControl* Console : Consoles) {
        if (const int R = Console->Ping(); R != Ok && !Acknowledges(*Console)) {
            LogConsoleFailure(Console->Number, R, false);
            return R;
        }
    }
    for (const TCommonControl* Console : Consoles)
        if (const int R = CheckConsoleCues(*Console, Scenario, true, Refusal); R != Ok) return R;

    TProgress Progress(OnProgress);
    int Result = Ok;
    for (int i = 0; i < Count() && Result == Ok && !Progress.Aborted(); ++i) {
        TCommonControl* Console = AsConsole(Items[i].get());
        if (!Console) continue;
        Result = WriteConsole(*Console, i, Count(), Scenario, Progress);
        const bool ReadBack = Result == Ok && !Progress.Aborted() && !Acknowledges(*Console);
        if (ReadBack) Result = ReadBackConsole(*Console, Scenario);
        if (Result != Ok) LogConsoleFailure(Console->Number, Result, ReadBack);
    }
    return Progress.Finish(Result);
}

int TControls::VerifyScenario(TProjectList& Scenario)
{
    Scenario.SortByTime();
    TProgress Progress(OnProgress);
    int Result = Ok;
    for (int i = 0; i < Count() && Result == Ok && !Progress.Aborted(); ++i) {
        TCommonControl* Console = AsConsole(Items[i].get());
        if (!Console) continue;
        Console->Ping();
        Result = VerifyConsole(*Console, i, Count(), Scenario, Progress);
    }
    return Progress.Finish(Result);
}

int TControls::ClearMemory()
{
    TPortProto& P = *PortProto;
    int Total = 0;
    for (const auto& Device : Items)
        if (const TCommonControl* Console = AsConsole(Device.get())) Total += Console->ChannelLimit();
    // Before the run no console may have told its count: the consoles done
    // then measure the progress.
    const int Consoles = ConsoleCount();
    int Done = 0, ConsolesDone = 0;
    auto Report = [&](TProgress& Progress, int Index, int Number, int Channel) {
        if (Total > 0)
            Progress.Report(Done, Total, Index, Number, Channel);
        else
            Progress.Report(ConsolesDone, Consoles, Index, Number, Channel);
    };
    TProgress Progress(OnProgress);
    int Result = Ok;
    for (int i = 0; i < Count() && Result == Ok && !Progress.Aborted(); ++i) {
        TCommonControl* Console = AsConsole(Items[i].get());
        if (!Console) continue;
        Result = Console->Ping();
        if (Result != Ok) break;
        const int N = Console->Number, Port = Console->Port, Tag = Console->LinkTag;
        if (!SequentialMemory(*Console)) {
            for (int Ch = 0; Ch < Console->ChannelLimit() && Result == Ok && !Progress.Aborted(); ++Ch) {
                Result = P.WriteChannelTime(N, Ch, NoCueTime, Port, Tag);
                ++Done;
                if (Ch + 1 == Console->ChannelLimit()) ++ConsolesDone;
                Report(Progress, i, N, Ch + 1);
            }
        } else {
            Result = Console->Version >= FwFastErase ? P.ClearMemoryFast(N, Port, Tag) : P.ClearMemory(N, Port, Tag);
            Done += Console->ChannelLimit();
            ++ConsolesDone;
            Report(Progress, i, N, Console->ChannelCount);
        }
    }
    return Progress.Finish(Result);
}

int TControls::ReadBlackBox(std::vector<uint8_t>& Buffer, int32_t& Size)
{
    TPortProto& P = *PortProto;
    Size = ConsoleCount() * BlackBoxRecordSize;
    Buffer.assign(static_cast<size_t>(Size), 0);
    auto Record = std::make_unique<TBlackBoxRecord>();
    TProgress Progress(OnProgress);
    const long double Total = static_cast<long double>(Count()) * BlackBoxPages;
    int Result = Ok;
    size_t r = 0;
    for (int i = 0; i < Count() && Result == Ok && !Progress.Aborted(); ++i) {
        TCommonControl* Console = AsConsole(Items[i].get());
        if (!Console) continue;
        const int N = Console->Number, Port = Console->Port, Tag = Console->LinkTag;
        *Record = TBlackBoxRecord{};
        Record->Number = static_cast<uint8_t>(N);
        Record->Version = Console->Version;
        Record->ChannelCount = Console->ChannelCount;
        Record->ReadTime = DateTimeToOleDate(kv::NowLocal());
        Record->ReadTime2 = DateTimeToOleDate(kv::NowLocal());
        int Address = 0;
        if (P.ReadBlackBoxAddress(N, Address, Port, Tag) == Ok) Record->WriteAddress = Address;
        for (int j = 0; j < BlackBoxPages && Result == Ok && !Progress.Aborted(); ++j) {
            auto& Entry = Record->Entries[j];
            Result = P.ReadBlackBoxQuad(N, j, Entry[0], Entry[1], Entry[2], Entry[3], Port, Tag);
            Progress.Report(static_cast<long double>(i) * BlackBoxPages + j, Total, i, N, -1);
        }
        EncodeBlackBoxRecord(*Record, std::span(Buffer).subspan(r * BlackBoxRecordSize).first<BlackBoxRecordSize>());
        ++r;
    }
    return Progress.Aborted() ? ResultAborted : Result;
}

// --- TRemoteControl ----------------------------------------------------------

int TRemoteControl::CheckScenario(const TProjectList& Scenario)
{
    Refusal.clear();
    for (int j = 0; j < Scenario.Count(); ++j) {
        const TProjectItem& Cue = Scenario.GetItem(j);
        std::string Problem;
        if (Cue.Kind != KindFire)
            Problem = Text(110, "ПДУ(Р) не хранит команды двигателя");
        else if (!IsConsoleNumber(Cue.Console))
            Problem = Text(106, "номер пульта вне 1..199");
        else if (!HoldsTime(Cue.Time))
            Problem = TimeProblem(NoCueTime - 10);
        else if (!Req::WriteRemoteCue(Cue.Console, Cue.Channel, Cue.Time))
            Problem = Text(115, "канал не помещается в запись сценария");
        if (!Problem.empty()) {
            Refusal = RefusalText(Text(101, "ПДУ(Р)"), Cue, j, Problem);
            return ResultScenarioRefused;
        }
    }
    return Ok;
}

int TRemoteControl::WriteScenario(const TProjectList& Scenario)
{
    if (const int R = CheckScenario(Scenario); R != Ok) return R;
    TProgress Progress(OnProgress);
    const int C = Scenario.Count();
    for (int j = 0; j < C && !Progress.Aborted(); ++j) {
        const TProjectItem& Cue = Scenario.GetItem(j);
        if (const int R = PortProto->WriteRemoteCue(Cue.Console, Cue.Channel, Cue.Time, Port, LinkTag); R != Ok)
            return R;
        Progress.Report(j, C, j, Cue.Console, Cue.Channel + 1);
    }
    return Progress.Finish(Ok);
}

int TRemoteControl::VerifyScenario(const TProjectList& Scenario)
{
    if (Version >= FwRemoteEraseFirst)
        if (const int R = Ping(); R != Ok) return R;
    TProgress Progress(OnProgress);
    const int C = Scenario.Count();
    for (int j = 0; j < C && !Progress.Aborted(); ++j) {
        const TProjectItem& Cue = Scenario.GetItem(j);
        int Channel = j, Console = -1, Time = -1;
        int R = PortProto->ReadRemoteCue(Channel, Console, Time, Port, LinkTag);
        if (R == Ok && (Console != Cue.Console || Channel != Cue.Channel || Time != Cue.Time)) R = RemoteMismatch;
        if (R != Ok) return R;
        Progress.Report(j, C, j, Cue.Console, Cue.Channel + 1);
    }
    return Progress.Finish(Ok);
}

int TRemoteControl::ClearMemory()
{
    if (Version < FwRemoteEraseFirst) return ResultFirmwareTooOld;
    TTimeoutGuard Window(*PortProto, RemoteEraseTimeout);
    TPacket Request, Reply{};
    BytesToPacket({0x8A, 0x00, 0x00, 0x00, 0x00, 0x00}, Request);
    int R = PortProto->Transact(Request, 0x7F, Reply, Port, -1);
    const TPacket Acknowledged{0x7F, 'C', 'l', 'E', 'e', 0x00};
    if (R == Ok && Reply != Acknowledged) R = RemoteMismatch;
    return R;
}

// Scenario memory of the consoles and the remote control: write, read back and
// compare, erase; and the reading of the consoles' event memory (black box).
//
// Every write checks, before it sends anything, that each cue fits what its
// target holds (its time step included), and clears every slot of the
// console that carries no cue of the new scenario, so that no fire time of an
// earlier scenario stays armed while the write reports success. A console's
// memory is read back before the write may report success: a console below
// 0x165 acknowledges nothing, and a lost acknowledgement has its record sent
// and stored again. One description of the slots serves the write, the
// read-back and the verify.
#include <algorithm>
#include <memory>
#include <string>

#include "core/BlackBox.h"
#include "core/CommonFiles.h"
#include "core/kv_controls.h"
#include "core/kv_encodings.h"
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
// Below 0x165 a console takes its records without a reply. The motor path
// needs 0x165 and its echoes.
bool Acknowledges(const TCommonControl& Console) { return Console.Kind == KindMotor || FineTimes(Console); }

// The time step of a console's memory: motor cues keep 100 ms, other records
// 10 ms or, from 0x165, 2 ms. The remote control's records keep 10 ms.
constexpr int RemoteTimeStep = 10;
int TimeStep(const TCommonControl& Console)
{
    if (Console.Kind == KindMotor) return 100;
    return FineTimes(Console) ? 2 : 10;
}
// The last time a memory holds: the step below NoCueTime.
int LastCueTime(int Step) { return NoCueTime - Step; }

std::string StepProblem(int Step)
{
    return Text(131, "время точнее шага памяти устройства:") + " " + std::to_string(Step) + " " + Text(132, "мс");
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
    const bool Fits = SequentialMemory(Console)
                          ? Req::WriteCue(Console.Number, Cue.Channel, Cue.Time, FineTimes(Console)).has_value()
                          : Req::WriteChannelTime(Console.Number, Cue.Channel, Cue.Time).has_value();
    if (!Fits) return Text(115, "канал не помещается в запись сценария");
    return {};
}

// Checks every cue of the console before anything is sent to it.
int CheckConsoleCues(const TCommonControl& Console, const TProjectList& Scenario, bool Counted,
                     std::string& Refusal)
{
    const bool Motor = Console.Kind == KindMotor;
    const int Step = TimeStep(Console);
    std::array<bool, MaxConsoleChannels> ChannelTaken{};
    int Cues = 0;
    for (int j = 0; j < Scenario.Count(); ++j) {
        const TProjectItem& Cue = Scenario.GetItem(j);
        if (Cue.Console != Console.Number) continue;
        ++Cues;
        std::string Problem;
        if (!HoldsTime(Cue.Time)) {
            Problem = TimeProblem(LastCueTime(Step));
        } else if (Motor && Console.Version < FwFineCueTimes) {
            continue;  // a motor console too old for motor cues ends the run with its own code
        } else if (Cue.Time % Step != 0) {
            // The memory would keep another time than the scenario's.
            Problem = StepProblem(Step);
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

// --- what a console holds for a scenario ---------------------------------------

// One slot of a console's scenario memory as the write leaves it.
struct TSlot {
    int Address;  // per-channel memory: the 0-based channel; record memory: the 0-based record (motor: cue)
    int Cue;      // the scenario's index of the cue it holds; -1 for an empty slot
    int Channel;  // 0-based channel as the slot holds it
    int Time;     // ms, as the memory holds it
};

// What a slot holds, as read back.
struct THeld {
    int Channel = NoChannel - 1;  // out-values start where no cue can be, so a read that leaves one unset never matches
    int Time = -1;
    int Kind = -1, Param1 = -1, Param2 = -1;  // motor records
};

// Every slot the console must hold for the scenario, in the order of the
// write: the console's cues in scenario order, then its empty slots. Per
// channel (below 0x148) every channel without a cue is emptied; record
// memory gets one record per channel, the empty ones carrying their running
// number as the channel as far as the record's channel field reaches; a
// motor console holds its cues and nothing after them.
std::vector<TSlot> ConsoleSlots(const TCommonControl& Console, const TProjectList& Scenario)
{
    const bool Motor = Console.Kind == KindMotor;
    const bool PerChannel = !Motor && !SequentialMemory(Console);
    std::vector<TSlot> Slots;
    std::array<bool, MaxConsoleChannels> Taken{};
    for (int j = 0; j < Scenario.Count(); ++j) {
        const TProjectItem& Cue = Scenario.GetItem(j);
        if (Cue.Console != Console.Number) continue;
        const int Address = PerChannel ? Cue.Channel : static_cast<int>(Slots.size());
        Slots.push_back({Address, j, Cue.Channel, Cue.Time});
        if (PerChannel && Cue.Channel >= 0 && Cue.Channel < MaxConsoleChannels) Taken[Cue.Channel] = true;
    }
    if (Motor) return Slots;
    if (PerChannel) {
        for (int Ch = 0; Ch < Console.ChannelLimit(); ++Ch)
            if (!Taken[Ch]) Slots.push_back({Ch, -1, Ch, NoCueTime});
    } else {
        for (int k = static_cast<int>(Slots.size()); k < Console.ChannelLimit(); ++k)
            Slots.push_back({k, -1, std::min(k, Enc::MaxCueChannel), NoCueTime});
    }
    return Slots;
}

int WriteSlot(TCommonControl& Console, const TSlot& Slot, const TProjectList& Scenario)
{
    TPortProto& P = Console.Proto();
    const int N = Console.Number, Port = Console.Port, Tag = Console.LinkTag;
    if (Console.Kind == KindMotor) {
        if (Console.Version < FwFineCueTimes) return ResultFirmwareTooOld;
        const TProjectItem& Cue = Scenario.GetItem(Slot.Cue);
        return P.WriteMotorCue(N, Cue.Time, Cue.Kind, Cue.Param1, Cue.Param2, Port, Tag);
    }
    if (!SequentialMemory(Console)) return P.WriteChannelTime(N, Slot.Address, Slot.Time, Port, Tag);
    return FineTimes(Console) ? P.WriteCueFine(N, Slot.Channel, Slot.Time, Port, Tag)
                              : P.WriteCue(N, Slot.Channel, Slot.Time, Port, Tag);
}

int ReadSlot(TCommonControl& Console, const TSlot& Slot, THeld& Held)
{
    TPortProto& P = Console.Proto();
    const int N = Console.Number, Port = Console.Port, Tag = Console.LinkTag;
    if (Console.Kind == KindMotor) {
        if (Console.Version < FwFineCueTimes) return ResultFirmwareTooOld;
        return P.ReadMotorCue(N, Slot.Address, Held.Time, Held.Kind, Held.Param1, Held.Param2, Port, Tag);
    }
    if (!SequentialMemory(Console)) {
        Held.Channel = Slot.Address;  // one time per channel: the slot is the channel
        return P.ReadChannelTime(N, Slot.Address, Held.Time, Port, Tag);
    }
    return FineTimes(Console) ? P.ReadCueFine(N, Slot.Address, Held.Channel, Held.Time, Port, Tag)
                              : P.ReadCue(N, Slot.Address, Held.Channel, Held.Time, Port, Tag);
}

bool SlotHolds(const TCommonControl& Console, const TSlot& Slot, const THeld& Held, const TProjectList& Scenario)
{
    if (Console.Kind != KindMotor) return Held.Time == Slot.Time && Held.Channel == Slot.Channel;
    const TProjectItem& Cue = Scenario.GetItem(Slot.Cue);
    return Held.Time == Cue.Time && Held.Kind == Cue.Kind && Held.Param1 == Cue.Param1 && Held.Param2 == Cue.Param2;
}

// --- what a failure says ----------------------------------------------------------

std::string SlotName(const TCommonControl& Console, const TSlot& Slot)
{
    if (Console.Kind != KindMotor && !SequentialMemory(Console))
        return Text(104, "канал") + " " + std::to_string(Slot.Address + 1);
    return Text(125, "запись") + " " + std::to_string(Slot.Address + 1);
}

std::string Content(int Time, int Channel)
{
    if (Time == NoCueTime) return Text(128, "пустая запись");
    return Text(103, "время") + " " + SecondsText(Time) + ", " + Text(104, "канал") + " " + std::to_string(Channel + 1);
}

std::string MotorContent(int Time, int Kind, int Param1, int Param2)
{
    return Text(103, "время") + " " + SecondsText(Time) + ", " + Text(133, "команда двигателя") + " " +
           std::to_string(Kind) + " (" + std::to_string(Param1) + ", " + std::to_string(Param2) + ")";
}

// "Пульт 8, запись 3: хранится время 7 с, канал 4; по сценарию время 8 с, канал 2"
std::string MismatchText(const TCommonControl& Console, const TSlot& Slot, const THeld& Held,
                         const TProjectList& Scenario)
{
    std::string HeldText, Asked;
    if (Console.Kind == KindMotor) {
        const TProjectItem& Cue = Scenario.GetItem(Slot.Cue);
        HeldText = MotorContent(Held.Time, Held.Kind, Held.Param1, Held.Param2);
        Asked = MotorContent(Cue.Time, Cue.Kind, Cue.Param1, Cue.Param2);
    } else {
        HeldText = Content(Held.Time, Held.Channel);
        Asked = Content(Slot.Time, Slot.Channel);
    }
    return ConsoleText(Console.Number) + ", " + SlotName(Console, Slot) + ": " + Text(126, "хранится") + " " +
           HeldText + "; " + Text(127, "по сценарию") + " " + Asked;
}

std::string ErrorText(int Result) { return Text(130, "ошибка") + " " + std::to_string(Result); }
std::string SlotErrorText(const TCommonControl& Console, const TSlot& Slot, int Result)
{
    return ConsoleText(Console.Number) + ", " + SlotName(Console, Slot) + ": " + ErrorText(Result);
}

// A console with record memory writes each record where its last write
// ended: once a record went astray there, only an erase puts it right.
std::string EraseHint() { return Text(129, "Удалите сценарий в пультах (Ctrl+F8) и запишите его снова."); }

// The log line of a console's failed write or verify, with what the failure says.
void LogConsoleFailure(const std::string& Operation, int Number, int Result, const std::string& Failure)
{
    Log(Operation + " " + std::to_string(Number) + Text(119, ", ошибка:") + " " + std::to_string(Result) + ". " +
            Failure,
        1);
}

// --- write, read back, verify -----------------------------------------------------

// One console's part of a write: its cues, each followed by a progress call,
// then its empty slots, without progress and without a cancel; the first
// slot that fails ends it, since that slot may still hold an old cue.
int WriteConsole(TCommonControl& Console, const std::vector<TSlot>& Slots, int Index, int DeviceCount,
                 const TProjectList& Scenario, TProgress& Progress, std::string& Failure)
{
    const long double C = Scenario.Count();
    int Result = Ok;
    for (const TSlot& Slot : Slots) {
        if (Progress.Aborted()) break;
        Result = WriteSlot(Console, Slot, Scenario);
        if (Slot.Cue >= 0)
            Progress.Report(C * Index + Slot.Cue, C * DeviceCount, Index, Console.Number,
                            Console.Kind == KindMotor ? 1 : Slot.Channel + 1);
        if (Result != Ok) {
            Failure = SlotErrorText(Console, Slot, Result);
            break;
        }
    }
    return Result;
}

// Reads every slot back (no progress, no cancel): each must hold what was
// written. Failure says which does not.
int ReadBackConsole(TCommonControl& Console, const std::vector<TSlot>& Slots, const TProjectList& Scenario,
                    std::string& Failure)
{
    for (const TSlot& Slot : Slots) {
        THeld Held;
        if (const int R = ReadSlot(Console, Slot, Held); R != Ok) {
            Failure = SlotErrorText(Console, Slot, R);
            return R;
        }
        if (!SlotHolds(Console, Slot, Held, Scenario)) {
            Failure = MismatchText(Console, Slot, Held, Scenario);
            return ResultWriteDiffers;
        }
    }
    return Ok;
}

int VerifyConsole(TCommonControl& Console, int Index, int DeviceCount, const TProjectList& Scenario,
                  TProgress& Progress, std::string& Failure)
{
    const long double C = Scenario.Count();
    int Result = Ok;
    for (const TSlot& Slot : ConsoleSlots(Console, Scenario)) {
        if (Slot.Cue < 0 || Result != Ok || Progress.Aborted()) continue;  // the empty slots are not read
        THeld Held;
        Result = ReadSlot(Console, Slot, Held);
        if (Result != Ok)
            Failure = SlotErrorText(Console, Slot, Result);
        else if (!SlotHolds(Console, Slot, Held, Scenario)) {
            Result = ResultScenarioDiffers;
            Failure = MismatchText(Console, Slot, Held, Scenario);
        }
        Progress.Report(C * Index + Slot.Cue, C * DeviceCount, Index, Console.Number,
                        Console.Kind == KindMotor ? 1 : Slot.Channel + 1);
    }
    return Result;
}

}  // namespace

// --- TControls ---------------------------------------------------------------

int TControls::WriteScenario(TProjectList& Scenario)
{
    Scenario.SortByTime();
    Refusal.clear();
    Failure.clear();
    const std::string Operation = Text(118, "Запись сценария, пульт:");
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
            Failure = ConsoleText(Console->Number) + ": " + ErrorText(R);
            LogConsoleFailure(Operation, Console->Number, R, Failure);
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
        const std::vector<TSlot> Slots = ConsoleSlots(*Console, Scenario);
        Result = WriteConsole(*Console, Slots, i, Count(), Scenario, Progress, Failure);
        // A console counts as written only once it has shown what it holds:
        // an acknowledgement can be lost and its record sent again, and a
        // console below 0x165 acknowledges nothing at all.
        if (Result == Ok && !Progress.Aborted()) Result = ReadBackConsole(*Console, Slots, Scenario, Failure);
        if (Result == Ok) continue;
        if (Result != ResultFirmwareTooOld && SequentialMemory(*Console)) Failure += ". " + EraseHint();
        LogConsoleFailure(Operation, Console->Number, Result, Failure);
    }
    return Progress.Finish(Result);
}

int TControls::VerifyScenario(TProjectList& Scenario)
{
    Scenario.SortByTime();
    Failure.clear();
    TProgress Progress(OnProgress);
    int Result = Ok;
    for (int i = 0; i < Count() && Result == Ok && !Progress.Aborted(); ++i) {
        TCommonControl* Console = AsConsole(Items[i].get());
        if (!Console) continue;
        Console->Ping();
        Result = VerifyConsole(*Console, i, Count(), Scenario, Progress, Failure);
        if (Result != Ok && Result != ResultFirmwareTooOld)
            LogConsoleFailure(Text(134, "Проверка сценария, пульт:"), Console->Number, Result, Failure);
    }
    return Progress.Finish(Result);
}

int TControls::ClearMemory()
{
    TPortProto& P = *port_;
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
    TPortProto& P = *port_;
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
            Problem = TimeProblem(LastCueTime(RemoteTimeStep));
        else if (Cue.Time % RemoteTimeStep != 0)
            Problem = StepProblem(RemoteTimeStep);
        else if (!Req::WriteRemoteCue(Cue.Console, Cue.Channel, Cue.Time))
            Problem = Text(115, "канал не помещается в запись сценария");
        if (!Problem.empty()) {
            Refusal = RefusalText(Text(101, "ПДУ(Р)"), Cue, j, Problem);
            return ResultScenarioRefused;
        }
    }
    return Ok;
}

namespace {

// A record of the remote control: console, channel, time.
struct TRemoteRecord {
    int Console = -1, Channel = -1, Time = -1;
};

int ReadRemoteRecord(const TRemoteControl& Remote, int Index, TRemoteRecord& Held)
{
    Held.Channel = Index;  // the index goes in, the channel comes out
    return Remote.Proto().ReadRemoteCue(Held.Channel, Held.Console, Held.Time, Remote.Port, Remote.LinkTag);
}

std::string RemoteContent(int Console, int Channel, int Time)
{
    if (Time == NoCueTime) return Text(128, "пустая запись");
    return Text(103, "время") + " " + SecondsText(Time) + ", " + ConsoleText(Console) + ", " + Text(104, "канал") +
           " " + std::to_string(Channel + 1);
}

std::string RemoteRecordName(int Index)
{
    return Text(101, "ПДУ(Р)") + ", " + Text(125, "запись") + " " + std::to_string(Index + 1);
}

// Sets the failure of a remote-control write or verify and logs it.
int RemoteFailure(std::string& Failure, const std::string& Operation, int Result, const std::string& What)
{
    Failure = What;
    Log(Operation + " " + Failure, 1);
    return Result;
}
const char* const RemoteWriteOperation = "Запись сценария в ПДУ(Р):";
const char* const RemoteVerifyOperation = "Проверка сценария в ПДУ(Р):";

}  // namespace

int TRemoteControl::ReadHeldEnd(const TProjectList& Scenario)
{
    // Record numbers are 16 bits: the read cannot ask past them.
    constexpr int LastRecord = 0xFFFF;
    Failure.clear();
    for (HeldEnd = Scenario.Count(); HeldEnd < LastRecord; ++HeldEnd) {
        TRemoteRecord Held;
        if (const int R = ReadRemoteRecord(*this, HeldEnd, Held); R != Ok) {
            const int Index = HeldEnd;
            HeldEnd = 0;
            return RemoteFailure(Failure, Text(137, RemoteWriteOperation), R,
                                 RemoteRecordName(Index) + ": " + ErrorText(R));
        }
        if (Held.Time == NoCueTime) break;
    }
    return Ok;
}

int TRemoteControl::WriteScenario(const TProjectList& Scenario)
{
    Failure.clear();
    if (const int R = CheckScenario(Scenario); R != Ok) return R;
    TProgress Progress(OnProgress);
    const int C = Scenario.Count();
    for (int j = 0; j < C && !Progress.Aborted(); ++j) {
        const TProjectItem& Cue = Scenario.GetItem(j);
        if (const int R = proto_->WriteRemoteCue(Cue.Console, Cue.Channel, Cue.Time, Port, LinkTag); R != Ok)
            return RemoteFailure(Failure, Text(137, RemoteWriteOperation), R, RemoteRecordName(j) + ": " + ErrorText(R));
        Progress.Report(j, C, j, Cue.Console, Cue.Channel + 1);
    }
    // The records of an earlier, longer scenario are emptied, or the remote
    // control would still fire their cues after the new scenario's last.
    for (int k = C; k < HeldEnd && !Progress.Aborted(); ++k) {
        if (const int R = proto_->WriteRemoteCue(0, 0, NoCueTime, Port, LinkTag); R != Ok)
            return RemoteFailure(Failure, Text(137, RemoteWriteOperation), R, RemoteRecordName(k) + ": " + ErrorText(R));
    }
    HeldEnd = 0;
    return Progress.Finish(Ok);
}

int TRemoteControl::VerifyScenario(const TProjectList& Scenario)
{
    Failure.clear();
    if (Version >= FwRemoteEraseFirst)
        if (const int R = Ping(); R != Ok) return R;
    TProgress Progress(OnProgress);
    const int C = Scenario.Count();
    // Each cue in its record, and after the last an empty record.
    for (int j = 0; j <= C && !Progress.Aborted(); ++j) {
        const bool IsCue = j < C;
        TRemoteRecord Asked{0, 0, NoCueTime};
        if (IsCue) {
            const TProjectItem& Cue = Scenario.GetItem(j);
            Asked = {Cue.Console, Cue.Channel, Cue.Time};
        }
        TRemoteRecord Held;
        if (const int R = ReadRemoteRecord(*this, j, Held); R != Ok)
            return RemoteFailure(Failure, Text(135, RemoteVerifyOperation), R, RemoteRecordName(j) + ": " + ErrorText(R));
        const bool Holds = IsCue ? Held.Console == Asked.Console && Held.Channel == Asked.Channel &&
                                       Held.Time == Asked.Time
                                 : Held.Time == NoCueTime;
        if (!Holds)
            return RemoteFailure(Failure, Text(135, RemoteVerifyOperation), RemoteMismatch,
                                 RemoteRecordName(j) + ": " + Text(126, "хранится") + " " +
                                     RemoteContent(Held.Console, Held.Channel, Held.Time) + "; " +
                                     Text(127, "по сценарию") + " " + RemoteContent(Asked.Console, Asked.Channel, Asked.Time));
        if (IsCue) Progress.Report(j, C, j, Asked.Console, Asked.Channel + 1);
    }
    return Progress.Finish(Ok);
}

int TRemoteControl::ClearMemory()
{
    if (Version < FwRemoteEraseFirst) return ResultFirmwareTooOld;
    TTimeoutGuard Window(*proto_, RemoteEraseTimeout);
    TPacket Reply{};
    int R = proto_->Transact(Req::ClearMemory(0), Req::ClearMemoryReply, Reply, Port, -1);  // bus 0
    const TPacket Acknowledged{Req::ClearMemoryReply, 'C', 'l', 'E', 'e', 0x00};
    if (R == Ok && Reply != Acknowledged) R = RemoteMismatch;
    return R;
}

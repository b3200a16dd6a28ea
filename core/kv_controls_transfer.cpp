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
// read-back and the verify. An erase, too, ends only once every slot it
// emptied reads back empty.
#include <algorithm>
#include <memory>
#include <string>

#include "core/BlackBox.h"
#include "core/CommonFiles.h"
#include "core/kv_controls.h"
#include "core/kv_encodings.h"
#include "platform/Clock.h"
#include "utils/FormatSettings.h"
#include "utils/Localizer.h"
#include "utils/Logs.h"
#include "utils/VtMisc.h"

namespace {

constexpr int Ok = 0;
constexpr int RemoteMismatch = -2;
constexpr int RemoteEraseTimeout = 30000;  // ms
constexpr int BlackBoxPages = BlackBoxEntryCount;
// A page is asked at most this often: reading changes nothing in the console.
constexpr int BlackBoxPageTries = 3;

bool IsMotorKind(int Kind) { return Kind >= KindMotorCentre && Kind <= KindRotateRight; }

TCommonControl* AsConsole(TCommonDevice* Device) {
    return Device && IsConsoleNumber(Device->Number) ? dynamic_cast<TCommonControl*>(Device) : nullptr;
}

// The progress calls of one operation, its steps without progress and its
// Abort flag. Percent is kept in 0..100 whatever the counts were.
class TProgress {
public:
    TProgress(const TControlProgressEvent& Event, const TControlStepEvent& Step) : event_(Event), step_(Step) {}

    bool Aborted() const { return abort_; }
    // Between two exchanges that raise no progress: what came from the line
    // is handled, and a stop ends the run. False once it is to end.
    bool Step() {
        if (step_) step_(abort_);
        return !abort_;
    }
    void Report(long double Done, long double Total, int Index, int Number, int Channel) {
        const int64_t percent = Total > 0 ? RoundHalfUp(Done / Total * 100) : 100;
        Call(static_cast<int>(std::clamp<int64_t>(percent, 0, 100)), Index, Number, Channel);
    }
    // End of a write or verify: the last call after a complete run.
    int Finish(int Result) {
        if (Result != Ok) return Result;
        if (abort_) return ResultAborted;
        Call(100, -1, -1, -1);
        return Ok;
    }

private:
    void Call(int Percent, int Index, int Number, int Channel) {
        if (event_) event_(Percent, Index, Number, Channel, abort_);
    }

    const TControlProgressEvent& event_;
    const TControlStepEvent& step_;
    bool abort_ = false;
};

// The texts of the checks and of a console's failed write, by number in the
// language file (the scenario writer always shows the built-in ones).
std::string Text(int Number, const char* Default) { return GetLocalizedString(Number, Default); }

// Seconds with the decimal separator and no trailing zeros: 6553,49.
std::string SecondsText(int TimeMs) {
    const int abs = TimeMs < 0 ? -TimeMs : TimeMs;
    std::string fraction = std::to_string(1000 + abs % 1000).substr(1);
    while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
    std::string seconds = (TimeMs < 0 ? "-" : "") + std::to_string(abs / 1000);
    if (!fraction.empty()) seconds += kv::DecimalSeparator + fraction;
    return seconds + " " + Text(107, "с");
}

std::string ConsoleText(int Number) { return Text(100, "Пульт") + " " + std::to_string(Number); }

// "Пульт 21, команда 2 (время 6553,5 с, канал 1): <why>. <nothing was written>"
std::string RefusalText(const std::string& Target, const TProjectItem& Cue, int Index, const std::string& Why) {
    std::string where = Target + ", " + Text(102, "команда") + " " + std::to_string(Index + 1) + " (" +
                        Text(103, "время") + " " + SecondsText(Cue.Time);
    if (Cue.Kind == KindFire) where += ", " + Text(104, "канал") + " " + std::to_string(Cue.Channel + 1);
    return where + "): " + Why + ". " + Text(105, "Сценарий отклонен: в устройства ничего не записано.");
}

// A cue time that scenario memory holds: NoCueTime itself marks an empty slot,
// so the last time is the step below it.
bool HoldsTime(int TimeMs) { return TimeMs >= 0 && TimeMs < NoCueTime; }
std::string TimeProblem(int LastTimeMs) {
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
int TimeStep(const TCommonControl& Console) {
    if (Console.Kind == KindMotor) return 100;
    return FineTimes(Console) ? 2 : 10;
}
// The last time a memory holds: the step below NoCueTime.
int LastCueTime(int Step) { return NoCueTime - Step; }

std::string StepProblem(int Step) {
    return Text(131, "время точнее шага памяти устройства:") + " " + std::to_string(Step) + " " + Text(132, "мс");
}

// Why the console cannot hold the cue, or nothing.
std::string MotorCueProblem(const TProjectItem& Cue) {
    if (!IsMotorKind(Cue.Kind)) return Text(111, "пульт управления двигателем принимает только команды двигателя");
    const bool rotate = Cue.Kind == KindRotateLeft || Cue.Kind == KindRotateRight;
    const int speed = rotate ? Cue.Param2 : Cue.Param1;
    const int duration = rotate ? Cue.Param1 : 0;
    if (speed < 0 || speed > 255 || duration < 0 || duration > 255)
        return Text(112, "параметры команды двигателя вне 0..255");
    return {};
}

// The channel count is checked only when Counted (a count of 0 before the run
// is one not yet read).
std::string ChannelCueProblem(const TCommonControl& Console, const TProjectItem& Cue, bool Counted) {
    if (Cue.Kind != KindFire) return Text(113, "команда двигателя для пульта без двигателя");
    if (Counted && (Cue.Channel < 0 || Cue.Channel >= Console.ChannelLimit()))
        return Text(114, "каналов в пульте:") + " " + std::to_string(Console.ChannelCount);
    const bool fits = SequentialMemory(Console)
                          ? req::WriteCue(Console.Number, Cue.Channel, Cue.Time, FineTimes(Console)).has_value()
                          : req::WriteChannelTime(Console.Number, Cue.Channel, Cue.Time).has_value();
    if (!fits) return Text(115, "канал не помещается в запись сценария");
    return {};
}

// Checks every cue of the console before anything is sent to it.
int CheckConsoleCues(const TCommonControl& Console, const TProjectList& Scenario, bool Counted, std::string& Refusal) {
    const bool motor = Console.Kind == KindMotor;
    const int step = TimeStep(Console);
    std::array<bool, MaxConsoleChannels> channelTaken{};
    int cues = 0;
    for (int j = 0; j < Scenario.Count(); ++j) {
        const TProjectItem& cue = Scenario.GetItem(j);
        if (cue.Console != Console.Number) continue;
        ++cues;
        std::string problem;
        if (!HoldsTime(cue.Time)) {
            problem = TimeProblem(LastCueTime(step));
        } else if (motor && Console.Version < FwFineCueTimes) {
            continue;  // a motor console too old for motor cues ends the run with its own code
        } else if (cue.Time % step != 0) {
            // The memory would keep another time than the scenario's.
            problem = StepProblem(step);
        } else {
            problem = motor ? MotorCueProblem(cue) : ChannelCueProblem(Console, cue, Counted);
        }
        if (problem.empty() && !motor && Counted) {
            if (SequentialMemory(Console)) {
                // The memory holds one record per channel of the console.
                if (cues > Console.ChannelLimit())
                    problem = Text(116, "команд больше, чем записей в памяти пульта:") + " " +
                              std::to_string(Console.ChannelLimit());
            } else if (channelTaken[cue.Channel]) {
                // One fire time per channel: a second cue would replace the first.
                problem = Text(117, "второй запуск того же канала: пульт хранит одно время на канал");
            } else {
                channelTaken[cue.Channel] = true;
            }
        }
        if (!problem.empty()) {
            Refusal = RefusalText(ConsoleText(Console.Number), cue, j, problem);
            return ResultScenarioRefused;
        }
    }
    return Ok;
}

// --- what a console holds for a scenario ---------------------------------------

// One slot of a console's scenario memory as the write leaves it.
struct TSlot {
    int Address;          // per-channel memory: the 0-based channel; record memory: the 0-based record (motor: cue)
    int Cue;              // the scenario's index of the cue it holds; -1 for an empty slot
    int Channel;          // 0-based channel as the slot holds it
    int Time;             // ms, as the memory holds it
    bool Written = true;  // false: the slot after the last cue of a memory that ends there, only read
};

// What a slot holds, as read back.
struct THeld {
    int Channel = NoChannel - 1;  // out-values start where no cue can be, so a read that leaves one unset never matches
    int Time = -1;
    int Kind = -1, Param1 = -1, Param2 = -1;  // motor records
};

bool MotorMemory(const TCommonControl& Console) {
    return Console.Kind == KindMotor && Console.Version >= FwFineCueTimes;
}

// Every slot the console must hold for the scenario, in the order of the
// write: the console's cues in scenario order, then its empty slots. Per
// channel (below 0x148) every channel without a cue is emptied; record
// memory gets one record per channel, the empty ones carrying their running
// number as the channel as far as the record's channel field reaches; a
// motor console holds its cues and nothing after them, and the slot after
// its last cue must read empty, or an older, longer show would go on there.
std::vector<TSlot> ConsoleSlots(const TCommonControl& Console, const TProjectList& Scenario) {
    const bool motor = Console.Kind == KindMotor;
    const bool perChannel = !motor && !SequentialMemory(Console);
    std::vector<TSlot> slots;
    std::array<bool, MaxConsoleChannels> taken{};
    for (int j = 0; j < Scenario.Count(); ++j) {
        const TProjectItem& cue = Scenario.GetItem(j);
        if (cue.Console != Console.Number) continue;
        const int address = perChannel ? cue.Channel : static_cast<int>(slots.size());
        slots.push_back({address, j, cue.Channel, cue.Time});
        if (perChannel && cue.Channel >= 0 && cue.Channel < MaxConsoleChannels) taken[cue.Channel] = true;
    }
    if (motor) {
        // Below 0x165 a motor console holds no scenario at all.
        if (MotorMemory(Console)) {
            const int end = static_cast<int>(slots.size());
            slots.push_back({end, -1, NoChannel, NoCueTime, false});
        }
        return slots;
    }
    if (perChannel) {
        for (int ch = 0; ch < Console.ChannelLimit(); ++ch)
            if (!taken[ch]) slots.push_back({ch, -1, ch, NoCueTime});
    } else {
        for (int k = static_cast<int>(slots.size()); k < Console.ChannelLimit(); ++k)
            slots.push_back({k, -1, std::min(k, enc::MaxCueChannel), NoCueTime});
    }
    return slots;
}

int WriteSlot(TCommonControl& Console, const TSlot& Slot, const TProjectList& Scenario) {
    TPortProto& p = Console.Proto();
    const int n = Console.Number, port = Console.Port, tag = Console.LinkTag;
    if (Console.Kind == KindMotor) {
        if (Console.Version < FwFineCueTimes) return ResultFirmwareTooOld;
        const TProjectItem& cue = Scenario.GetItem(Slot.Cue);
        return p.WriteMotorCue(n, cue.Time, cue.Kind, cue.Param1, cue.Param2, port, tag);
    }
    if (!SequentialMemory(Console)) return p.WriteChannelTime(n, Slot.Address, Slot.Time, port, tag);
    return FineTimes(Console) ? p.WriteCueFine(n, Slot.Channel, Slot.Time, port, tag)
                              : p.WriteCue(n, Slot.Channel, Slot.Time, port, tag);
}

int ReadSlot(TCommonControl& Console, const TSlot& Slot, THeld& Held) {
    TPortProto& p = Console.Proto();
    const int n = Console.Number, port = Console.Port, tag = Console.LinkTag;
    if (Console.Kind == KindMotor) {
        if (Console.Version < FwFineCueTimes) return ResultFirmwareTooOld;
        return p.ReadMotorCue(n, Slot.Address, Held.Time, Held.Kind, Held.Param1, Held.Param2, port, tag);
    }
    if (!SequentialMemory(Console)) {
        Held.Channel = Slot.Address;  // one time per channel: the slot is the channel
        return p.ReadChannelTime(n, Slot.Address, Held.Time, port, tag);
    }
    return FineTimes(Console) ? p.ReadCueFine(n, Slot.Address, Held.Channel, Held.Time, port, tag)
                              : p.ReadCue(n, Slot.Address, Held.Channel, Held.Time, port, tag);
}

bool IsEmpty(const THeld& Held) { return Held.Time == NoCueTime; }

bool SlotHolds(const TCommonControl& Console, const TSlot& Slot, const THeld& Held, const TProjectList& Scenario) {
    if (!Slot.Written) return IsEmpty(Held);
    if (Console.Kind != KindMotor) return Held.Time == Slot.Time && Held.Channel == Slot.Channel;
    const TProjectItem& cue = Scenario.GetItem(Slot.Cue);
    return Held.Time == cue.Time && Held.Kind == cue.Kind && Held.Param1 == cue.Param1 && Held.Param2 == cue.Param2;
}

// A console's memory that an erase leaves empty: every slot a write of no
// cue at all would empty, and the first of a memory that ends at its last cue.
std::vector<TSlot> ErasedSlots(const TCommonControl& Console) { return ConsoleSlots(Console, TProjectList{}); }

// Record memory writes each record where the last write ended: once a
// record went astray there, only an erase puts it right. A motor console is
// erased by its write itself.
bool OnlyAnEraseMends(const TCommonControl& Console) { return Console.Kind != KindMotor && SequentialMemory(Console); }

// --- what a failure says ----------------------------------------------------------

std::string SlotName(const TCommonControl& Console, const TSlot& Slot) {
    if (Console.Kind != KindMotor && !SequentialMemory(Console))
        return Text(104, "канал") + " " + std::to_string(Slot.Address + 1);
    return Text(125, "запись") + " " + std::to_string(Slot.Address + 1);
}

std::string EmptyContent() { return Text(128, "пустая запись"); }
// An empty record by the running number its channel field carries.
std::string NumberedEmptyContent(int Channel) {
    return Text(158, "пустая запись с номером") + " " + std::to_string(Channel + 1);
}

std::string Content(int Time, int Channel, bool Numbered = false) {
    if (Time == NoCueTime) return Numbered ? NumberedEmptyContent(Channel) : EmptyContent();
    return Text(103, "время") + " " + SecondsText(Time) + ", " + Text(104, "канал") + " " + std::to_string(Channel + 1);
}

std::string MotorContent(int Time, int Kind, int Param1, int Param2) {
    if (Time == NoCueTime) return EmptyContent();
    return Text(103, "время") + " " + SecondsText(Time) + ", " + Text(133, "команда двигателя") + " " +
           std::to_string(Kind) + " (" + std::to_string(Param1) + ", " + std::to_string(Param2) + ")";
}

std::string HeldContent(const TCommonControl& Console, const THeld& Held, bool Numbered) {
    return Console.Kind == KindMotor ? MotorContent(Held.Time, Held.Kind, Held.Param1, Held.Param2)
                                     : Content(Held.Time, Held.Channel, Numbered);
}

// "Пульт 8, запись 3: хранится время 7 с, канал 4; по сценарию время 8 с, канал 2"
std::string MismatchText(const TCommonControl& Console, const TSlot& Slot, const THeld& Held,
                         const TProjectList& Scenario) {
    // Two empty records differ only in the running number their write gave
    // them: it tells where the console's write position went.
    const bool numbered = Console.Kind != KindMotor && IsEmpty(Held) && Slot.Time == NoCueTime;
    std::string asked;
    if (Slot.Cue < 0) {
        asked = numbered ? NumberedEmptyContent(Slot.Channel) : EmptyContent();
    } else if (Console.Kind == KindMotor) {
        const TProjectItem& cue = Scenario.GetItem(Slot.Cue);
        asked = MotorContent(cue.Time, cue.Kind, cue.Param1, cue.Param2);
    } else {
        asked = Content(Slot.Time, Slot.Channel);
    }
    return ConsoleText(Console.Number) + ", " + SlotName(Console, Slot) + ": " + Text(126, "хранится") + " " +
           HeldContent(Console, Held, numbered) + "; " + Text(127, "по сценарию") + " " + asked;
}

// "Пульт 8, запись 3: хранится время 7 с, канал 4; после удаления должна быть пустая запись"
std::string ErasedMismatchText(const TCommonControl& Console, const TSlot& Slot, const THeld& Held) {
    return ConsoleText(Console.Number) + ", " + SlotName(Console, Slot) + ": " + Text(126, "хранится") + " " +
           HeldContent(Console, Held, false) + "; " + Text(150, "после удаления должна быть пустая запись");
}

// Whether converter Index is open (any converter, for -1).
bool ConverterOpen(TPort& Port, int Index) {
    const std::vector<TPort::TConverterState> converters = Port.ConverterStates();
    if (Index < 0) return std::any_of(converters.begin(), converters.end(), [](const auto& C) { return C.Open; });
    return static_cast<size_t>(Index) < converters.size() && converters[static_cast<size_t>(Index)].Open;
}

// A result code in words. -1 is a converter that is not open, or else a
// reply whose content does not fit the request.
std::string ResultWords(int Result, TPort& Port, int Converter) {
    switch (Result) {
        case PortNotOpen:
            return ConverterOpen(Port, Converter) ? Text(155, "ответ не соответствует запросу")
                                                  : Text(154, "преобразователь отключен");
        case PortWriteFailed: return Text(156, "сбой передачи (нет эха или ответ искажен)");
        case PortNoReply: return Text(153, "нет ответа");
        case ResultFirmwareTooOld: return Text(157, "прошивка не поддерживает операцию");
        default: break;
    }
    return Text(130, "ошибка") + " " + std::to_string(Result);
}
std::string ResultWords(int Result, const TCommonDevice& Device) {
    return ResultWords(Result, Device.Proto(), Device.Port);
}

std::string SlotErrorText(const TCommonControl& Console, const TSlot& Slot, int Result) {
    return ConsoleText(Console.Number) + ", " + SlotName(Console, Slot) + ": " + ResultWords(Result, Console);
}
std::string ConsoleErrorText(const TCommonControl& Console, int Result) {
    return ConsoleText(Console.Number) + ": " + ResultWords(Result, Console);
}

std::string WriteAgainHint() { return Text(152, "Запишите сценарий снова."); }

// What a failed write or verify of the console tells to do.
std::string WriteHint(const TCommonControl& Console, const std::string& EraseHint) {
    if (!OnlyAnEraseMends(Console)) return WriteAgainHint();
    return EraseHint.empty() ? Text(129, "Удалите сценарий в пультах (Ctrl+F8) и запишите его снова.") : EraseHint;
}

// The log line of a console's failed write, verify or erase, with what the failure says.
void LogConsoleFailure(const std::string& Operation, int Number, int Result, const std::string& Failure) {
    Log(Operation + " " + std::to_string(Number) + Text(119, ", ошибка:") + " " + std::to_string(Result) + ". " +
            Failure,
        1);
}

// --- write, read back, verify, erase ---------------------------------------------

int EraseConsole(TCommonControl& Console) {
    TPortProto& p = Console.Proto();
    const int n = Console.Number, port = Console.Port, tag = Console.LinkTag;
    return Console.Version >= FwFastErase ? p.ClearMemoryFast(n, port, tag) : p.ClearMemory(n, port, tag);
}

// One console's part of a write: its cues, each followed by a progress call,
// then its empty slots, without progress and without a cancel (a stop from
// the line still ends them); the first slot that fails ends it, since that
// slot may still hold an old cue. A motor console writes each cue where its
// last write ended: it is erased first, so that the new show starts at its
// first record.
int WriteConsole(TCommonControl& Console, const std::vector<TSlot>& Slots, int Index, int DeviceCount,
                 const TProjectList& Scenario, TProgress& Progress, std::string& Failure) {
    if (MotorMemory(Console)) {
        if (const int r = EraseConsole(Console); r != Ok) {
            Failure = ConsoleText(Console.Number) + ", " + Text(151, "удаление перед записью") + ": " +
                      ResultWords(r, Console);
            return r;
        }
        if (!Progress.Step()) return Ok;
    }
    const long double c = Scenario.Count();
    int result = Ok;
    for (const TSlot& slot : Slots) {
        if (!slot.Written) continue;
        if (slot.Cue < 0 ? !Progress.Step() : Progress.Aborted()) break;
        result = WriteSlot(Console, slot, Scenario);
        if (slot.Cue >= 0)
            Progress.Report(c * Index + slot.Cue, c * DeviceCount, Index, Console.Number,
                            Console.Kind == KindMotor ? 1 : slot.Channel + 1);
        if (result != Ok) {
            Failure = SlotErrorText(Console, slot, result);
            break;
        }
    }
    return result;
}

// Reads every slot back, without progress and without a cancel (a stop from
// the line ends it): each must hold what Holds says, ElseResult when it does
// not. Failure says which does not.
template <class THolds, class TMismatch>
int ProveSlots(TCommonControl& Console, const std::vector<TSlot>& Slots, TProgress& Progress, int ElseResult,
               const THolds& Holds, const TMismatch& Mismatch, std::string& Failure) {
    for (const TSlot& slot : Slots) {
        if (!Progress.Step()) break;
        THeld held;
        if (const int r = ReadSlot(Console, slot, held); r != Ok) {
            Failure = SlotErrorText(Console, slot, r);
            return r;
        }
        if (!Holds(slot, held)) {
            Failure = Mismatch(slot, held);
            return ElseResult;
        }
    }
    return Ok;
}

int ReadBackConsole(TCommonControl& Console, const std::vector<TSlot>& Slots, const TProjectList& Scenario,
                    TProgress& Progress, std::string& Failure) {
    return ProveSlots(
        Console, Slots, Progress, ResultWriteDiffers,
        [&](const TSlot& Slot, const THeld& Held) { return SlotHolds(Console, Slot, Held, Scenario); },
        [&](const TSlot& Slot, const THeld& Held) { return MismatchText(Console, Slot, Held, Scenario); }, Failure);
}

int ProveErased(TCommonControl& Console, TProgress& Progress, std::string& Failure) {
    return ProveSlots(
        Console, ErasedSlots(Console), Progress, ResultEraseIncomplete,
        [](const TSlot&, const THeld& Held) { return IsEmpty(Held); },
        [&](const TSlot& Slot, const THeld& Held) { return ErasedMismatchText(Console, Slot, Held); }, Failure);
}

// Reads the console's cues back, and the slot after the last where its
// memory ends there; the other empty slots are not read.
int VerifyConsole(TCommonControl& Console, int Index, int DeviceCount, const TProjectList& Scenario,
                  TProgress& Progress, std::string& Failure) {
    const long double c = Scenario.Count();
    int result = Ok;
    for (const TSlot& slot : ConsoleSlots(Console, Scenario)) {
        const bool read = slot.Cue >= 0 || !slot.Written;
        if (!read || result != Ok || Progress.Aborted()) continue;
        THeld held;
        result = ReadSlot(Console, slot, held);
        if (result != Ok)
            Failure = SlotErrorText(Console, slot, result);
        else if (!SlotHolds(Console, slot, held, Scenario)) {
            result = ResultScenarioDiffers;
            Failure = MismatchText(Console, slot, held, Scenario);
        }
        if (slot.Cue >= 0)
            Progress.Report(c * Index + slot.Cue, c * DeviceCount, Index, Console.Number,
                            Console.Kind == KindMotor ? 1 : slot.Channel + 1);
    }
    return result;
}

// One console's part of an erase: one record-memory erase, or every channel
// emptied one by one, each followed by Report (the channel to show, the
// channels done); then every slot read back.
int EraseAndProve(TCommonControl& Console, TProgress& Progress, std::string& Failure,
                  const std::function<void(int Channel, int Done)>& Report) {
    int result = Ok;
    if (!SequentialMemory(Console)) {
        for (int ch = 0; ch < Console.ChannelLimit() && result == Ok && !Progress.Aborted(); ++ch) {
            result = Console.Proto().WriteChannelTime(Console.Number, ch, NoCueTime, Console.Port, Console.LinkTag);
            Report(ch + 1, 1);
            if (result != Ok) Failure = SlotErrorText(Console, {ch, -1, ch, NoCueTime}, result);
        }
    } else {
        result = EraseConsole(Console);
        Report(Console.ChannelCount, Console.ChannelLimit());
        if (result != Ok) Failure = ConsoleErrorText(Console, result);
    }
    if (result == Ok && !Progress.Aborted()) result = ProveErased(Console, Progress, Failure);
    return result;
}

}  // namespace

// --- TControls ---------------------------------------------------------------

int TControls::WriteScenario(TProjectList& Scenario) {
    Scenario.SortByTime();
    Refusal.clear();
    Failure.clear();
    const std::string operation = Text(118, "Запись сценария, пульт:");
    std::vector<TCommonControl*> consoles;
    for (const auto& device : items_)
        if (TCommonControl* console = AsConsole(device.get())) consoles.push_back(console);
    // Every cue is checked before anything is sent: first against what is
    // known of each console, then against the channel counts that the pings
    // refresh. A console that cannot acknowledge its records must answer its
    // ping, or nothing is written.
    for (const TCommonControl* console : consoles)
        if (const int r = CheckConsoleCues(*console, Scenario, console->ChannelCount > 0, Refusal); r != Ok) return r;
    for (TCommonControl* console : consoles) {
        if (const int r = console->Ping(); r != Ok && !Acknowledges(*console)) {
            Failure = ConsoleErrorText(*console, r) + ". " + WriteAgainHint();
            LogConsoleFailure(operation, console->Number, r, Failure);
            return r;
        }
    }
    for (const TCommonControl* console : consoles)
        if (const int r = CheckConsoleCues(*console, Scenario, true, Refusal); r != Ok) return r;

    TProgress progress(OnProgress, OnStep);
    int result = Ok;
    for (int i = 0; i < Count() && result == Ok && !progress.Aborted(); ++i) {
        TCommonControl* console = AsConsole(items_[i].get());
        if (!console) continue;
        const std::vector<TSlot> slots = ConsoleSlots(*console, Scenario);
        result = WriteConsole(*console, slots, i, Count(), Scenario, progress, Failure);
        // A console counts as written only once it has shown what it holds:
        // an acknowledgement can be lost and its record sent again, and a
        // console below 0x165 acknowledges nothing at all.
        if (result == Ok && !progress.Aborted()) result = ReadBackConsole(*console, slots, Scenario, progress, Failure);
        if (result == Ok) continue;
        if (result != ResultFirmwareTooOld) Failure += ". " + WriteHint(*console, EraseHint);
        LogConsoleFailure(operation, console->Number, result, Failure);
    }
    return progress.Finish(result);
}

int TControls::VerifyScenario(TProjectList& Scenario) {
    Scenario.SortByTime();
    Failure.clear();
    TProgress progress(OnProgress, OnStep);
    int result = Ok;
    for (int i = 0; i < Count() && result == Ok && !progress.Aborted(); ++i) {
        TCommonControl* console = AsConsole(items_[i].get());
        if (!console) continue;
        console->Ping();
        result = VerifyConsole(*console, i, Count(), Scenario, progress, Failure);
        if (result == Ok || result == ResultFirmwareTooOld) continue;
        Failure += ". " + WriteHint(*console, EraseHint);
        LogConsoleFailure(Text(134, "Проверка сценария, пульт:"), console->Number, result, Failure);
    }
    return progress.Finish(result);
}

int TControls::ClearMemory() {
    Failure.clear();
    int total = 0;
    for (const auto& device : items_)
        if (const TCommonControl* console = AsConsole(device.get())) total += console->ChannelLimit();
    // Before the run no console may have told its count: the consoles done
    // then measure the progress.
    const int consoles = ConsoleCount();
    int done = 0, consolesDone = 0;
    TProgress progress(OnProgress, OnStep);
    int result = Ok;
    for (int i = 0; i < Count() && result == Ok && !progress.Aborted(); ++i) {
        TCommonControl* console = AsConsole(items_[i].get());
        if (!console) continue;
        result = console->Ping();
        if (result != Ok) {
            Failure = ConsoleErrorText(*console, result);
        } else if (progress.Step()) {
            const int limit = console->ChannelLimit();
            int consoleDone = 0;
            result = EraseAndProve(*console, progress, Failure, [&](int Channel, int Done) {
                done += Done;
                consoleDone += Done;
                if (consoleDone >= limit) ++consolesDone;
                if (total > 0)
                    progress.Report(done, total, i, console->Number, Channel);
                else
                    progress.Report(consolesDone, consoles, i, console->Number, Channel);
            });
        }
        if (result == Ok) continue;
        Failure += ". " + Text(149, "Удалите сценарий в пультах снова (Ctrl+F8).");
        LogConsoleFailure(Text(148, "Удаление сценария, пульт:"), console->Number, result, Failure);
    }
    return progress.Finish(result);
}

int TControls::ReadBlackBox(std::vector<uint8_t>& Buffer, int32_t& Size) {
    TPortProto& p = *port_;
    Failure.clear();
    Size = ConsoleCount() * BlackBoxRecordSize;
    Buffer.assign(static_cast<size_t>(Size), 0);
    auto record = std::make_unique<TBlackBoxRecord>();
    TProgress progress(OnProgress, OnStep);
    const long double total = static_cast<long double>(Count()) * BlackBoxPages;
    int result = Ok;
    size_t r = 0;
    for (int i = 0; i < Count() && result == Ok && !progress.Aborted(); ++i) {
        TCommonControl* console = AsConsole(items_[i].get());
        if (!console) continue;
        const int n = console->Number, port = console->Port, tag = console->LinkTag;
        *record = TBlackBoxRecord{};
        record->Number = static_cast<uint8_t>(n);
        record->Version = console->Version;
        record->ChannelCount = console->ChannelCount;
        record->ReadTime = DateTimeToOleDate(kv::NowLocal());
        record->ReadTime2 = DateTimeToOleDate(kv::NowLocal());
        int address = 0;
        if (p.ReadBlackBoxAddress(n, address, port, tag) == Ok) record->WriteAddress = address;
        for (int j = 0; j < BlackBoxPages && result == Ok && !progress.Aborted(); ++j) {
            auto& entry = record->Entries[j];
            // A lost or corrupt reply is asked for again. A reply later than
            // its window comes in before the page is asked again, so that it
            // is not taken for the next page's.
            for (int attempt = 0; attempt < BlackBoxPageTries; ++attempt) {
                if (attempt > 0) kv::Sleep(static_cast<uint32_t>(p.Timeout));
                result = p.ReadBlackBoxQuad(n, j, entry[0], entry[1], entry[2], entry[3], port, tag);
                if (result != PortNoReply && result != PortWriteFailed) break;
            }
            progress.Report(static_cast<long double>(i) * BlackBoxPages + j, total, i, n, -1);
            if (result != Ok)
                Failure = ConsoleText(n) + ", " + Text(159, "страница") + " " + std::to_string(j + 1) + ": " +
                          ResultWords(result, *console) + ". " +
                          Text(160, "Прочитайте \"черный ящик\" снова (Ctrl+F9).");
        }
        EncodeBlackBoxRecord(*record, std::span(Buffer).subspan(r * BlackBoxRecordSize).first<BlackBoxRecordSize>());
        ++r;
    }
    return progress.Aborted() ? ResultAborted : result;
}

// --- TRemoteControl ----------------------------------------------------------

int TRemoteControl::CheckScenario(const TProjectList& Scenario) {
    Refusal.clear();
    for (int j = 0; j < Scenario.Count(); ++j) {
        const TProjectItem& cue = Scenario.GetItem(j);
        std::string problem;
        if (cue.Kind != KindFire)
            problem = Text(110, "ПДУ(Р) не хранит команды двигателя");
        else if (!IsConsoleNumber(cue.Console))
            problem = Text(106, "номер пульта вне 1..199");
        else if (!HoldsTime(cue.Time))
            problem = TimeProblem(LastCueTime(RemoteTimeStep));
        else if (cue.Time % RemoteTimeStep != 0)
            problem = StepProblem(RemoteTimeStep);
        else if (!req::WriteRemoteCue(cue.Console, cue.Channel, cue.Time))
            problem = Text(115, "канал не помещается в запись сценария");
        if (!problem.empty()) {
            Refusal = RefusalText(Text(101, "ПДУ(Р)"), cue, j, problem);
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

int ReadRemoteRecord(const TRemoteControl& Remote, int Index, TRemoteRecord& Held) {
    Held.Channel = Index;  // the index goes in, the channel comes out
    return Remote.Proto().ReadRemoteCue(Held.Channel, Held.Console, Held.Time, Remote.Port, Remote.LinkTag);
}

std::string RemoteContent(int Console, int Channel, int Time) {
    if (Time == NoCueTime) return EmptyContent();
    return Text(103, "время") + " " + SecondsText(Time) + ", " + ConsoleText(Console) + ", " + Text(104, "канал") +
           " " + std::to_string(Channel + 1);
}

std::string RemoteRecordName(int Index) {
    return Text(101, "ПДУ(Р)") + ", " + Text(125, "запись") + " " + std::to_string(Index + 1);
}

// Sets the failure of a remote-control write or verify, with what to do, and logs it.
int RemoteFailure(std::string& Failure, const std::string& Operation, int Result, const std::string& What) {
    Failure = What + ". " + WriteAgainHint();
    Log(Operation + " " + Failure, 1);
    return Result;
}
const char* const RemoteWriteOperation = "Запись сценария в ПДУ(Р):";
const char* const RemoteVerifyOperation = "Проверка сценария в ПДУ(Р):";

}  // namespace

int TRemoteControl::ReadHeldEnd(const TProjectList& Scenario) {
    // Record numbers are 16 bits: the read cannot ask past them.
    constexpr int LastRecord = 0xFFFF;
    Failure.clear();
    TProgress progress(OnProgress, OnStep);
    for (HeldEnd = Scenario.Count(); HeldEnd < LastRecord; ++HeldEnd) {
        if (!progress.Step()) {
            HeldEnd = 0;
            return ResultAborted;
        }
        TRemoteRecord held;
        if (const int r = ReadRemoteRecord(*this, HeldEnd, held); r != Ok) {
            const int index = HeldEnd;
            HeldEnd = 0;
            return RemoteFailure(Failure, Text(137, RemoteWriteOperation), r,
                                 RemoteRecordName(index) + ": " + ResultWords(r, *this));
        }
        if (held.Time == NoCueTime) break;
    }
    return Ok;
}

int TRemoteControl::WriteScenario(const TProjectList& Scenario) {
    Failure.clear();
    if (const int r = CheckScenario(Scenario); r != Ok) return r;
    TProgress progress(OnProgress, OnStep);
    const int c = Scenario.Count();
    for (int j = 0; j < c && !progress.Aborted(); ++j) {
        const TProjectItem& cue = Scenario.GetItem(j);
        if (const int r = proto_->WriteRemoteCue(cue.Console, cue.Channel, cue.Time, Port, LinkTag); r != Ok)
            return RemoteFailure(Failure, Text(137, RemoteWriteOperation), r,
                                 RemoteRecordName(j) + ": " + ResultWords(r, *this));
        progress.Report(j, c, j, cue.Console, cue.Channel + 1);
    }
    // The records of an earlier, longer scenario are emptied, or the remote
    // control would still fire their cues after the new scenario's last.
    for (int k = c; k < HeldEnd && progress.Step(); ++k) {
        if (const int r = proto_->WriteRemoteCue(0, 0, NoCueTime, Port, LinkTag); r != Ok)
            return RemoteFailure(Failure, Text(137, RemoteWriteOperation), r,
                                 RemoteRecordName(k) + ": " + ResultWords(r, *this));
    }
    HeldEnd = 0;
    return progress.Finish(Ok);
}

int TRemoteControl::VerifyScenario(const TProjectList& Scenario) {
    Failure.clear();
    if (Version >= FwRemoteEraseFirst)
        if (const int r = Ping(); r != Ok) return r;
    TProgress progress(OnProgress, OnStep);
    const int c = Scenario.Count();
    // Each cue in its record, and after the last an empty record.
    for (int j = 0; j <= c && !progress.Aborted(); ++j) {
        const bool isCue = j < c;
        TRemoteRecord asked{0, 0, NoCueTime};
        if (isCue) {
            const TProjectItem& cue = Scenario.GetItem(j);
            asked = {cue.Console, cue.Channel, cue.Time};
        }
        TRemoteRecord held;
        if (const int r = ReadRemoteRecord(*this, j, held); r != Ok)
            return RemoteFailure(Failure, Text(135, RemoteVerifyOperation), r,
                                 RemoteRecordName(j) + ": " + ResultWords(r, *this));
        const bool holds =
            isCue ? held.Console == asked.Console && held.Channel == asked.Channel && held.Time == asked.Time
                  : held.Time == NoCueTime;
        if (!holds)
            return RemoteFailure(Failure, Text(135, RemoteVerifyOperation), RemoteMismatch,
                                 RemoteRecordName(j) + ": " + Text(126, "хранится") + " " +
                                     RemoteContent(held.Console, held.Channel, held.Time) + "; " +
                                     Text(127, "по сценарию") + " " +
                                     RemoteContent(asked.Console, asked.Channel, asked.Time));
        if (isCue) progress.Report(j, c, j, asked.Console, asked.Channel + 1);
    }
    return progress.Finish(Ok);
}

int TRemoteControl::ClearMemory() {
    if (Version < FwRemoteEraseFirst) return ResultFirmwareTooOld;
    TTimeoutGuard window(*proto_, RemoteEraseTimeout);
    TPacket reply{};
    int r = proto_->Transact(req::ClearMemory(0), req::ClearMemoryReply, reply, Port, -1);  // bus 0
    const TPacket acknowledged{req::ClearMemoryReply, 'C', 'l', 'E', 'e', 0x00};
    if (r == Ok && reply != acknowledged) r = RemoteMismatch;
    return r;
}

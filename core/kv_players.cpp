// The show player: clock, dispatch, start and stop, packets from the line.
#include "core/kv_players.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <mutex>

#include "core/CommonFiles.h"
#include "core/CoreMessages.h"
#include "core/kv_controls.h"
#include "core/kv_encodings.h"
#include "platform/Clock.h"
#include "platform/StepStamps.h"
#include "utils/Localizer.h"
#include "utils/Logs.h"

namespace {

using enc::CodeStatusRequest;

bool IsMotorKind(int32_t Kind) { return Kind >= KindMotorCentre && Kind <= KindRotateRight; }

// A motor command byte from a cue parameter: the loader does not bound the
// scaled values, and a byte that wrapped would drive the motor at a speed
// nobody asked for.
uint8_t MotorByte(int32_t Value) { return static_cast<uint8_t>(std::clamp(Value, 0, 255)); }

// Clears Busy however the tick ends.
class TBusyGuard {
public:
    explicit TBusyGuard(bool& Busy) : busy_(Busy) { busy_ = true; }
    ~TBusyGuard() { busy_ = false; }
    TBusyGuard(const TBusyGuard&) = delete;
    TBusyGuard& operator=(const TBusyGuard&) = delete;

private:
    bool& busy_;
};

}  // namespace

// The cues of one dispatch go out as one burst. From its first cue to its
// last send the converters are the burst's: each send's release would wake
// the port thread for a poll of its own, and it would run beside the next
// send. The burst reads the converters itself before each cue. However the
// dispatch ends, a cue that failed included, the converters are let go of
// and what the fires left to do is done after it.
class TCommonPlayer::TBurst {
public:
    explicit TBurst(TCommonPlayer& Player) : player_(Player), io_(Player.port_->IOLock, std::defer_lock) {
        KV_STAMP(BurstBegin);
        player_.inBurst_ = true;
    }
    ~TBurst() {
        if (!player_.inBurst_) return;
        try {
            End();
        } catch (...) {}  // the dispatch's own error is on its way
    }
    TBurst(const TBurst&) = delete;
    TBurst& operator=(const TBurst&) = delete;

    // Before each cue: what came in since the last send (an emergency stop)
    // is read from every converter and raised, so that it is acted on before
    // the cue goes out. The handlers run with the converters let go of, as
    // they do outside a burst.
    void HandOverKept() {
        TPortProto& port = *player_.port_;
        if (!io_.owns_lock()) io_.lock();
        port.PollConverters();
        port.ParseBuffer();
        if (port.Queued() == 0) return;
        io_.unlock();
        port.DispatchPackets();
        io_.lock();
    }

    void End() {
        KV_STAMP(BurstEnd);
        if (io_.owns_lock()) io_.unlock();
        player_.inBurst_ = false;
        player_.FinishFires();
    }

private:
    TCommonPlayer& player_;
    std::unique_lock<TIOLock> io_;
};

TCommonPlayer::TCommonPlayer(TPortProto& Port, TControls& Controls)
    : Sound(std::make_unique<TBassPlayer>()),
      Timer(kv::CreateTimer()),
      DueTimer(kv::CreateTimer()),
      port_(&Port),
      controls_(Controls) {
    Timer->SetInterval(TimerInterval);
    Timer->SetEnabled(false);
    Timer->OnTimer = [this] { TimerTick(); };
    DueTimer->SetEnabled(false);
    DueTimer->OnTimer = [this] {
        DueTimer->SetEnabled(false);  // once; the tick aims it again
        if (!IsRunning()) return;     // a stopped show dispatches nothing
        AwaitNextDue();
        TimerTick();
    };
}

TCommonPlayer::~TCommonPlayer() {
    Timer->OnTimer = nullptr;
    DueTimer->OnTimer = nullptr;
}

bool TCommonPlayer::IsRunning() const { return Timer->Enabled(); }

int TCommonPlayer::CueCount() const { return Scenario ? Scenario->Count() : 0; }

int32_t TCommonPlayer::PositionAt(uint32_t Now) const {
    const uint32_t elapsed = Now - StartTick;
    const int64_t scaled = static_cast<int64_t>(elapsed) * Tempo;
    const int64_t position = static_cast<int64_t>(std::nearbyint(static_cast<double>(scaled) / 1000.0)) +
                             static_cast<int64_t>(StartPos) + Offset;
    return static_cast<int32_t>(
        std::clamp<int64_t>(position, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

bool TCommonPlayer::IsDue(int32_t Time, uint32_t Now) const {
    const int64_t ahead = static_cast<int64_t>(Time) - StartPos - Offset;  // show ms from the base
    const uint32_t elapsed = Now - StartTick;
    return ahead * 1000 <= static_cast<int64_t>(elapsed) * Tempo;
}

bool TCommonPlayer::DueElapsed(int32_t Time, uint32_t& Elapsed) const {
    if (Tempo <= 0) return false;
    const int64_t ahead = static_cast<int64_t>(Time) - StartPos - Offset;
    if (ahead <= 0) {
        Elapsed = 0;
        return true;
    }
    // The least elapsed count with ahead * 1000 <= elapsed * Tempo, as IsDue.
    const int64_t elapsed = (ahead * 1000 + Tempo - 1) / Tempo;
    if (elapsed > std::numeric_limits<uint32_t>::max()) return false;
    Elapsed = static_cast<uint32_t>(elapsed);
    return true;
}

bool TCommonPlayer::NextCueDue(uint32_t& Due) const {
    return IsRunning() && ControlMode == DirectControl && LaunchMode != LaunchManual && NextIndex >= 0 &&
           NextIndex < CueCount() && DueElapsed(Scenario->GetItem(NextIndex).Time, Due);
}

void TCommonPlayer::AimDueTimer() {
    uint32_t due = 0;
    if (!NextCueDue(due)) {
        DueTimer->SetEnabled(false);
        return;
    }
    const uint32_t elapsed = kv::GetTickCount() - StartTick;
    // A timer of 0 ms never fires, so a cue already due goes out within 1 ms;
    // one far ahead is aimed at again by the ticks before it.
    constexpr uint32_t Longest = 60000;
    const uint32_t ahead = due > elapsed ? due - elapsed : 0;
    DueTimer->SetInterval(std::clamp<uint32_t>(ahead > DueLeadMs ? ahead - DueLeadMs : 0, 1, Longest));
    DueTimer->SetEnabled(true);
}

void TCommonPlayer::AwaitNextDue() {
    uint32_t due = 0;
    if (!NextCueDue(due)) return;
    const uint32_t elapsed = kv::GetTickCount() - StartTick;
    // To the start of the due millisecond, not a millisecond count from
    // somewhere inside the present one; never longer than the lead: a cue
    // moved further off is aimed at anew.
    if (due > elapsed) kv::SleepAwakeUntil(StartTick + std::min(due, elapsed + DueLeadMs));
}

void TCommonPlayer::TimerTick() {
    if (Busy) return;
    TBusyGuard guard(Busy);
    try {
        const uint32_t now = kv::GetTickCount();
        Position = PositionAt(now);
        if (ControlMode == AutonomousControl && Position < 0) Position = 0;
        if (LaunchMode != LaunchManual) {
            if (ControlMode == DirectControl)
                DispatchDirect(now);
            else
                DispatchAutonomous(now);
        }
        ReportPosition(now);
        PollIfQuiet();
    } catch (const std::exception& error) {
        // The clock must go on: the next tick dispatches what is due then.
        Log(GetLocalizedString(188, "Ошибка такта показа:") + " " + error.what(), 1);
    }
    AimDueTimer();
}

void TCommonPlayer::DispatchDirect(uint32_t Now) {
    const int count = CueCount();
    TBurst burst(*this);
    // Each cue is taken before it is dispatched, so that a failure in one
    // cue can never fire the cues before it a second time.
    while (NextIndex < count) {
        const TProjectItem& cue = Scenario->GetItem(NextIndex);
        if (!IsDue(cue.Time, Now)) break;
        // A stop that came in during the last send (a send can take the whole
        // echo wait) is acted on before the next cue goes out.
        KV_STAMP(HandOver);
        burst.HandOverKept();
        KV_STAMP(HandedOver);
        if (!IsRunning()) return;
        const int index = NextIndex++;
        if (IsMotorKind(cue.Kind))
            RunMotorCue(index);
        else {
            uint32_t due = 0;
            if (DueElapsed(cue.Time, due)) FireDueTick = StartTick + due;
            FireChannel(cue.Console, cue.Channel, TFireAction::Send, TFireSource::Scenario);
        }
    }
    burst.End();
    if (NextIndex >= count) EndShow();
}

void TCommonPlayer::DispatchAutonomous(uint32_t Now) {
    if (Now - LastSyncTick >= static_cast<uint32_t>(SyncInterval)) {
        port_->SendRunTimeCode(Position);
        LastSyncTick = Now;
    }
    if (NextIndex < CueCount()) {
        const TProjectItem& cue = Scenario->GetItem(NextIndex);
        if (IsDue(cue.Time, Now)) {
            ++NextIndex;
            // The consoles fire from their own memory: the cue is only recorded.
            if (!IsMotorKind(cue.Kind))
                FireChannel(cue.Console, cue.Channel, TFireAction::RecordOnly, TFireSource::Scenario);
        }
    }
    const int64_t end = static_cast<int64_t>(Scenario ? Scenario->EndTime() : 0) + EndPause;
    if (Position >= end) EndShow();
}

void TCommonPlayer::RunMotorCue(int Index) {
    const TProjectItem& cue = Scenario->GetItem(Index);
    // Only a motor console takes motor commands.
    auto* motor = dynamic_cast<TMotorControl*>(controls_.FindByNumber(cue.Console));
    if (!motor) return;
    switch (cue.Kind) {
        case KindMotorCentre: motor->MoveCenter(MotorByte(cue.Param1)); break;
        case KindMotorLeft: motor->MoveLeft(MotorByte(cue.Param1)); break;
        case KindMotorRight: motor->MoveRight(MotorByte(cue.Param1)); break;
        case KindRotateLeft: motor->RotateLeft(MotorByte(cue.Param1), MotorByte(cue.Param2)); break;
        case KindRotateRight: motor->RotateRight(MotorByte(cue.Param1), MotorByte(cue.Param2)); break;
        default: break;
    }
}

void TCommonPlayer::EndShow() {
    kv::Sleep(EndPause);
    Stop(TSoundOnStop::KeepPlaying);
    Position = Scenario ? Scenario->EndTime() : 0;
}

void TCommonPlayer::ReportPosition(uint32_t Now) {
    const bool due = Now - LastPositionTick >= static_cast<uint32_t>(PosInterval);
    if (!OnPosition || (!due && IsRunning())) return;
    LastPositionTick = Now;
    OnPosition(Position);
}

void TCommonPlayer::PollIfQuiet() {
    if (!OnPoll) return;
    if (kv::GetTickCount() - LastPollTick < static_cast<uint32_t>(PollInterval)) return;
    if (LaunchMode != LaunchManual) {
        // No poll within the last second before a cue, none after the last.
        if (NextIndex >= CueCount()) return;
        const int64_t gap = static_cast<int64_t>(Scenario->GetItem(NextIndex).Time) - Position;
        if (gap <= PollInterval) return;
    }
    Poll();
    OnPoll();
    LastPollTick = kv::GetTickCount();
}

void TCommonPlayer::Poll() {}

bool TCommonPlayer::LoadSound(const std::string& FileName) {
    CloseSound();
    Sound->SetFileName(FileName);
    Sound->Open();
    if (!Sound->Opened && ShowCoreMessage)
        ShowCoreMessage(GetLocalizedString(90, "Ошибка загрузки фонограммы"), GetLocalizedString(91, "Ошибка"));
    return Sound->Opened;
}

void TCommonPlayer::CloseSound() {
    if (Sound->Opened) Sound->Close();
}

void TCommonPlayer::Play(int32_t FromMs) { Start(FromMs, TStartKind::Fresh); }

void TCommonPlayer::Start(int32_t FromMs, TStartKind Kind) {
    const bool fresh = Kind == TStartKind::Fresh;
    // From now on this station sends no stop code until its show stops: a
    // stop code from the line is a stop, whatever echo it might be.
    port_->ForgetOwedStopCodes();
    // The clock's show goes on from the first cue at or after its start. The
    // manual show goes on from the cue the operator left it at (its step key,
    // the start point chosen in the list): a restart after a stop neither
    // skips the cues not yet stepped nor steps the fired ones again. A slot
    // switch and a reload put it back at the first cue.
    if (LaunchMode != LaunchManual) {
        const int count = CueCount();
        NextIndex = 0;
        while (NextIndex < count && Scenario->GetItem(NextIndex).Time < FromMs) ++NextIndex;
    }
    PrepareHVShots(FromMs);
    // The show-started message announces the show's zero: it goes first, and
    // the zero is taken when it has left (its echo is back), so that other
    // stations do not hear it a send or more after the zero it names. A show
    // that follows its soundtrack announces itself too: a station that does
    // not know it runs answers its running codes, and the answer stops it.
    port_->SendStarted(FromMs);
    StartTick = kv::GetTickCount();
    LastPollTick = LastPositionTick = LastSyncTick = StartTick;
    Position = StartPos = FromMs;
    if (fresh && Sound->Opened) Sound->PlayFrom(Position);
    Timer->SetEnabled(true);
    AimDueTimer();
    if (ControlMode == AutonomousControl && LaunchMode != LaunchManual) port_->SendRunTimeCode(Position);
    if (OnStateChange) OnStateChange();
}

void TCommonPlayer::Stop(TSoundOnStop SoundOnStop, TStopCode StopCode) {
    // A stop between the cues of a burst: the fires before it are written
    // before the stop's own exchanges.
    FinishFires();
    Timer->SetEnabled(false);
    DueTimer->SetEnabled(false);
    // What did not go out is said, converter by converter: a segment whose
    // consoles got no stop may still run the show.
    if (StopCode == TStopCode::Send) {
        port_->SendStopTimeCode(Position);
        line_.NoteOwnStopCode();
        LogMissed(GetLocalizedString(144, "Команда остановки не отправлена"));
    }
    port_->SendStopped(Position);
    LogMissed(GetLocalizedString(145, "Сообщение об остановке показа не отправлено"));
    if (SoundOnStop == TSoundOnStop::Stop && Sound->Opened && Sound->IsPlaying()) Sound->Stop();
    for (int i = 0; i < controls_.Count(); ++i) {
        const TCommonDevice* device = controls_.GetItem(i);
        if (device->Kind != KindHV) continue;
        if (port_->StopHV(device->Number, device->Port, device->LinkTag) != PortNotOpen) continue;
        Log(GetLocalizedString(146, "Остановка высоковольтного пульта не отправлена, пульт:") + " " +
                std::to_string(device->Number) + ConverterText(device->Port),
            1);
    }
    if (OnStateChange) OnStateChange();
}

std::string TCommonPlayer::ConverterText(int Port) {
    const std::string converter =
        Port < 0 ? GetLocalizedString(190, "все") : std::to_string(Port + 1) + " (" + port_->ConverterName(Port) + ")";
    return GetLocalizedString(147, ", преобразователь:") + " " + converter;
}

void TCommonPlayer::LogMissed(const std::string& Text) {
    for (int port : port_->MissedByLastSend()) Log(Text + ConverterText(port), 1);
}

void TCommonPlayer::HandlePacket(const TPacket& Packet) {
    const auto message = enc::StationMessageOf(Packet);
    if (message && message->Code == CodeStatusRequest && (message->To == 0 || message->To == OwnStationId))
        port_->SendPacket(enc::StatusAnswer({WorkState, LaunchMode, ControlMode}, OwnStationId, message->From), -1);
    if (!enc::IsStopTimeCode(Packet)) {
        line_.NoteShows(Packet);
        return;
    }
    // An answer to a running code stops nothing (rule 2).
    if (line_.IsAnswer(Packet)) return;
    // Every other stop from the line is acted on: the show stops, the
    // external start is disarmed, the operator is warned. Only a relay of
    // this station's own stop is not relayed back (rule 3).
    StopWasAnswer = line_.RelaysOwnStop(IsRunning());
    Stop(TSoundOnStop::KeepPlaying, StopWasAnswer ? TStopCode::Withhold : TStopCode::Send);
    line_.NoteShows(Packet);
    if (OnRemoteStop) OnRemoteStop();
}

std::string FireLatenessText(uint32_t LateMs) {
    if (LateMs <= FireLateLogMs) return {};
    return GetLocalizedString(184, ", опоздание:") + " " + std::to_string(LateMs) + " " + GetLocalizedString(132, "мс");
}

TFireOutcome TCommonPlayer::FireChannel(int32_t Console, int32_t Channel, TFireAction Action, TFireSource Source) {
    KV_STAMP(FireBegin);
    const bool manual = Source == TFireSource::Manual;
    TFireOutcome outcome = TFireOutcome::Recorded;
    int port = -1;
    if (Action == TFireAction::Send) {
        // Only a console is fired; a cue naming the remote control, a radio
        // module or another station sends nothing.
        auto* console = dynamic_cast<TCommonControl*>(controls_.FindByNumber(Console));
        if (!console)
            outcome = TFireOutcome::NoConsole;
        else if (!IsConsoleChannel(Channel))
            outcome = TFireOutcome::NotSent;
        else {
            port = console->Port;
            outcome = SendFire(*console, Channel, manual);
        }
    }
    KV_STAMP(FireSent);
    LastFireTick = kv::GetTickCount();
    // A due tick still ahead (a cue before the start point) is no lateness.
    const uint32_t late = FireDueTick ? LastFireTick - *FireDueTick : 0;
    LastFireLateMs = late < 0x80000000u ? late : 0;
    FireDueTick.reset();
    const std::string cue = std::to_string(Console) + GetLocalizedString(93, ", канал:") + " " +
                            std::to_string(static_cast<int64_t>(Channel) + 1);
    const std::string lateness = FireLatenessText(LastFireLateMs);
    // Never "fired" for a fire that did not go out: the operator must know
    // which cue is left, and on which converter.
    switch (outcome) {
        case TFireOutcome::NoConsole:
            LogFire(GetLocalizedString(206, "Запуск не отправлен, пульта нет в списке устройств, пульт:") + " " + cue);
            break;
        case TFireOutcome::NotSent:
            LogFire(GetLocalizedString(189, "Запуск не отправлен, пульт:") + " " + cue +
                    (port < 0 ? std::string() : ConverterText(port)));
            break;
        case TFireOutcome::Unconfirmed:
            LogFire(GetLocalizedString(143, "Запуск не подтверждён, пульт:") + " " + cue + lateness);
            break;
        case TFireOutcome::Confirmed:
        case TFireOutcome::Recorded:
            if (!manual) LogFire(GetLocalizedString(92, "Запуск, пульт:") + " " + cue + lateness);
            break;
    }
    return outcome;
}

TFireOutcome TCommonPlayer::SendFire(TCommonControl& Console, int32_t Channel, bool Manual) {
    int sent = PortOk;
    if (auto* hv = dynamic_cast<THVControl*>(&Console)) {
        if (Manual) {
            port_->Charge(hv->Number, hv->ChargeVoltage[Channel], hv->Port, hv->LinkTag);
            kv::Sleep(HVChargePause);
            // The charge and its pause belong to the fire: it is due after them.
            if (FireDueTick) FireDueTick = kv::GetTickCount();
            sent = hv->FireWithCharge(Channel, 0);
        } else {
            ++hv->ShotIndex;
            const bool more = hv->ShotIndex >= 0 && hv->ShotIndex < hv->ShotCount;
            sent = hv->FireWithCharge(Channel, more ? hv->ShotVoltage[hv->ShotIndex] : 1);
        }
    } else {
        sent = Console.FireChannel(Channel);
    }
    if (sent == PortOk) return TFireOutcome::Confirmed;
    if (sent == PortWriteFailed) return TFireOutcome::Unconfirmed;
    return TFireOutcome::NotSent;  // not open, or a packet that cannot carry the fire
}

void TCommonPlayer::LogFire(const std::string& Line) {
    KV_STAMP(Logged);
    // The file can take a tenth of a millisecond and more: the next cue of
    // the burst does not wait for it. The line is written right after the
    // burst, or before any other line logged meanwhile.
    if (inBurst_)
        LogDeferred(Line, 1);
    else
        Log(Line, 1);
}

void TCommonPlayer::FinishFires() { FlushDeferredLog(); }

void TCommonPlayer::SetTempo(int32_t Value) {
    if (IsRunning()) {
        // Based anew at the position reached now, so the show goes on
        // without a jump at the new rate.
        const uint32_t now = kv::GetTickCount();
        StartPos = PositionAt(now) - Offset;
        StartTick = now;
    }
    Tempo = Value;
    AimDueTimer();
}

void TCommonPlayer::SetOffset(int32_t Value) {
    Offset = Value;
    AimDueTimer();
}

void TCommonPlayer::PrepareHVShots(int32_t FromMs) {
    for (int i = 0; i < controls_.Count(); ++i) {
        auto* hv = dynamic_cast<THVControl*>(controls_.GetItem(i));
        if (hv && IsConsoleNumber(hv->Number)) hv->ShotCount = hv->ShotIndex = 0;
    }
    for (int i = 0; i < CueCount(); ++i) {
        const TProjectItem& cue = Scenario->GetItem(i);
        // The shots are the cues that FireChannel will fire on the console;
        // a motor cue or a channel it cannot address is none.
        if (cue.Time < FromMs || IsMotorKind(cue.Kind) || !IsConsoleChannel(cue.Channel)) continue;
        auto* hv = dynamic_cast<THVControl*>(controls_.FindByNumber(cue.Console));
        if (!hv || hv->ShotCount >= static_cast<int>(hv->ShotVoltage.size())) continue;
        const int voltage = hv->ChargeVoltage[cue.Channel];
        hv->ShotVoltage[hv->ShotCount] = voltage;
        if (hv->ShotCount == 0) port_->Charge(hv->Number, voltage, hv->Port, hv->LinkTag);
        ++hv->ShotCount;
    }
}

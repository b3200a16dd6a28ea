#include "station/Launch.h"

#include <filesystem>

#include "core/BassFiles.h"
#include "core/CommonFiles.h"
#include "core/kv_controls.h"
#include "core/kv_players.h"
#include "platform/Clock.h"
#include "station/PercentText.h"
#include "utils/Cp1251.h"
#include "utils/Logs.h"
#include "utils/VtMisc.h"

std::string WholeSecondText(int32_t Ms) { return MSecToTimeStr(Ms, 0); }

std::string FileNameOnly(const std::string& Path) {
    return FileNameToUtf8(std::filesystem::path(Path).filename().string());
}

namespace {

// Empties Handler however the scope ends.
class TClearOnExit {
public:
    explicit TClearOnExit(std::function<void()>& Handler) : handler_(Handler) {}
    ~TClearOnExit() { handler_ = nullptr; }
    TClearOnExit(const TClearOnExit&) = delete;
    TClearOnExit& operator=(const TClearOnExit&) = delete;

private:
    std::function<void()>& handler_;
};

}  // namespace

TLaunch::TLaunch(ILaunchUi& Ui, TExtPlayer& Player) : ui_(Ui), player_(Player) {
    player_.OnStateChange = [this] { PlayerStateChanged(); };
    player_.OnRemoteStop = [this] { RemoteStop(); };
}

TLaunch::~TLaunch() {
    player_.OnStateChange = nullptr;
    player_.OnRemoteStop = nullptr;
}

uint8_t TLaunch::WorkState() const { return player_.WorkState; }

bool TLaunch::CanStart() const {
    const bool cues = player_.Scenario && player_.Scenario->Count() > 0;
    return player_.WorkState == WorkArmed && !player_.IsRunning() && !ui_.OperationRuns() &&
           (cues || player_.LaunchMode == LaunchManual);
}

bool TLaunch::CanSwitchSlot() const {
    return player_.WorkState == WorkWaiting && !player_.IsRunning() && !ui_.OperationRuns();
}

void TLaunch::Log(const std::string& Text) const { ::Log(Text, 1); }

bool TLaunch::ManualPanelMode() const {
    return player_.LaunchMode == LaunchManual || player_.LaunchMode == LaunchAutomaticAndManual;
}

bool TLaunch::ToggleArmed(bool Busy) {
    if (Busy || player_.IsRunning()) return false;
    bool toggled = false;
    if (player_.WorkState == WorkWaiting || player_.WorkState == WorkArmed) {
        player_.WorkState = player_.WorkState == WorkWaiting ? WorkArmed : WorkWaiting;
        toggled = true;
    }
    ui_.ShowLaunchState();
    return toggled;
}

bool TLaunch::EscapeKey() {
    if (player_.WorkState == WorkArmed) {
        player_.WorkState = WorkWaiting;
        ui_.ShowLaunchState();
        return true;
    }
    if (player_.WorkState == WorkRunning) {
        Stop();
        return true;
    }
    return false;
}

bool TLaunch::SwitchSlot(int From, int To) {
    if (From < 0 || From >= SlotCount || To < 0 || To >= SlotCount || !CanSwitchSlot()) return false;
    SlotModes[static_cast<size_t>(From)] = TSlotModes{player_.WorkState, player_.LaunchMode, player_.ControlMode};
    const TSlotModes& modes = SlotModes[static_cast<size_t>(To)];
    player_.WorkState = modes.WorkState;
    player_.LaunchMode = modes.LaunchMode;
    player_.ControlMode = modes.ControlMode;
    return true;
}

bool TLaunch::SetStartPoint(int32_t Time, int Index) {
    if (player_.WorkState == WorkRunning || player_.IsRunning()) return false;
    player_.Position = Time;
    player_.NextIndex = Index;
    TBassPlayer& sound = *player_.Sound;
    if (sound.Opened && !sound.IsPlaying()) sound.SetPositionMs(Time);
    return true;
}

bool TLaunch::Start() {
    if (!CanStart()) return false;
    Log(ui_.Text(32, "Запуск проекта"));
    const uint8_t launchMode = player_.LaunchMode;
    if (launchMode == LaunchAutomatic || launchMode == LaunchAutomaticAndManual) {
        const int32_t end = player_.Scenario ? player_.Scenario->EndTime() : 0;
        Log(ui_.Text(33, "Проект:") + " " + WholeSecondText(end));
    }
    TBassPlayer& sound = *player_.Sound;
    if (sound.Opened)
        Log(ui_.Text(34, "Фонограмма:") + " " + FileNameOnly(sound.FileName) + " [" + WholeSecondText(sound.LengthMs) +
            "]");

    std::string launchWord;
    switch (launchMode) {
        case LaunchAutomatic: launchWord = ui_.Text(35, "автомат"); break;
        case LaunchManual: launchWord = ui_.Text(36, "ручной"); break;
        case LaunchAutomaticAndManual: launchWord = ui_.Text(37, "автомат, ручной"); break;
        default: break;
    }
    std::string controlWord;
    if (player_.ControlMode == DirectControl) controlWord = ui_.Text(39, "прямое управление");
    if (player_.ControlMode == AutonomousControl) controlWord = ui_.Text(38, "автономный");
    Log(ui_.Text(40, "Режимы:") + " " + launchWord + ", " + controlWord);
    Log(ui_.Text(41, "Темп:") + " " + TenthsPercentText(player_.Tempo) + "%, " + ui_.Text(42, "смещение:") + " " +
        std::to_string(player_.Offset) + " ms");

    if (sound.Opened && sound.IsPlaying()) {
        Log(ui_.Text(43, "Точка запуска: по фонограмме") + " " + WholeSecondText(sound.GetPositionMs()));
        player_.PlayFromSound();
    } else {
        player_.Play(player_.Position);
        Log(ui_.Text(44, "Точка запуска:") + " " + WholeSecondText(player_.Position));
    }
    return true;
}

void TLaunch::Stop() { player_.Stop(player_.IsRunning() ? TSoundOnStop::KeepPlaying : TSoundOnStop::Stop); }

void TLaunch::PlayerStateChanged() {
    ui_.ShowStartedOrStopped();
    if (player_.IsRunning()) {
        player_.WorkState = WorkRunning;
    } else {
        Log(ui_.Text(45, "Остановка проекта"));
        // A show that ends leaves the system armed; a stop while waiting (a
        // remote emergency stop, another station's show ending) arms nothing.
        if (player_.WorkState == WorkRunning) player_.WorkState = WorkArmed;
    }
    ui_.ShowLaunchState();
    // The external start's wait ends when the show starts, however soon it
    // stops again: a show over before the window's next tick would leave it
    // waiting.
    if (externalStarted_ && player_.IsRunning()) externalStarted_();
}

void TLaunch::RemoteStop() {
    // This station's own stop, relayed back by another station, is no
    // emergency stop to warn of; it is logged all the same.
    if (!player_.StopWasAnswer) ui_.WarnOfStop(ui_.Text(46, "Экстренная остановка!"));
    // A text of its own: the warning's text does not replace it.
    Log(ui_.Text(194, "Получена внешняя команда остановки"));
    ui_.EndOperationsForStop();
    // An emergency stop from the line while the clock counts down ends the
    // wait: the show that was due does not start after it.
    if (cancelClockWait_) cancelClockWait_();
}

bool TLaunch::ManualFire(TCommonControl* Console, int Channel, bool Repeat) {
    if (!player_.IsRunning() || !ManualPanelMode() || !Console) return false;
    // The keys past the console's channels, which the panel shows without a
    // number, fire nothing; nor do channels beyond what a console can address.
    if (Channel < 0 || Channel >= Console->ChannelLimit()) return false;
    // One press, one fire: a held key's repeats are taken and do nothing.
    if (Repeat) return true;
    // A fire that did not go out (its converter missing), or whose echo did
    // not come back, is logged by the player as not sent or not confirmed,
    // never as a manual fire.
    player_.FireDueTick = kv::GetTickCount();
    if (player_.FireChannel(Console->Number, Channel, TFireAction::Send, TFireSource::Manual) !=
        TFireOutcome::Confirmed)
        return true;
    Log(ui_.Text(12, "Ручной запуск, пульт:") + " " + std::to_string(Console->Number) + ui_.Text(13, ", канал:") + " " +
        std::to_string(Channel + 1) + FireLatenessText(player_.LastFireLateMs));
    return true;
}

bool TLaunch::StepFire(TProjectList& Cues, bool Repeat) {
    if (!player_.IsRunning() || player_.LaunchMode != LaunchManual) return false;
    const auto inside = [&] { return player_.NextIndex >= 0 && player_.NextIndex < Cues.Count(); };
    if (!inside()) return false;
    // One press, one step: a held step key must not run on through the next cues.
    if (Repeat) return true;
    const int32_t time = Cues.GetItem(player_.NextIndex).Time;
    const uint32_t pressed = kv::GetTickCount();  // when each of the step's fires was due
    // Every cue of that time goes out with this one key. Motor cues are
    // stepped past without their commands: a step moves the show on by its
    // fires, and a motor that turns at the operator's key, out of the
    // scenario's timing, is no part of that.
    while (inside() && Cues.GetItem(player_.NextIndex).Time == time) {
        const TProjectItem cue = Cues.GetItem(player_.NextIndex);
        if (cue.Kind == KindFire) player_.FireDueTick = pressed;
        // A fire that did not go out, or went out unconfirmed, is logged by
        // the player as such.
        if (cue.Kind == KindFire && player_.FireChannel(cue.Console, cue.Channel, TFireAction::Send,
                                                        TFireSource::Manual) == TFireOutcome::Confirmed) {
            Log(ui_.Text(14, "Пошаговый запуск, пульт:") + " " + std::to_string(cue.Console) +
                ui_.Text(13, ", канал:") + " " + std::to_string(static_cast<int64_t>(cue.Channel) + 1) +
                FireLatenessText(player_.LastFireLateMs));
        }
        ++player_.NextIndex;
        if (inside()) ui_.ShowNextCue(player_.NextIndex);
    }
    return true;
}

void TLaunch::ClockStart(const std::function<bool()>& Wait, const std::function<void()>& Cancel) {
    if (!CanStart()) return;
    cancelClockWait_ = Cancel;
    const TClearOnExit clear(cancelClockWait_);
    if (Wait()) Start();
}

void TLaunch::ExternalStart(const std::function<void()>& Wait, const std::function<void()>& Started) {
    if (!CanStart()) return;
    externalStarted_ = Started;
    const TClearOnExit clear(externalStarted_);
    player_.ExtStartArmed = true;
    struct TDisarm {
        TExtPlayer& Player;
        ~TDisarm() { Player.ExtStartArmed = false; }
    } disarm{player_};
    Wait();
}

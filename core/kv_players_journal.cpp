// The control station's player: the journal of fired channels, the post-fire
// checks, the external start.
#include <string>
#include <vector>

#include "core/kv_controls.h"
#include "core/kv_encodings.h"
#include "core/kv_players.h"
#include "platform/Clock.h"
#include "utils/Localizer.h"
#include "utils/Logs.h"

namespace {

using enc::CodeShowStarted;
using enc::CodeShowStopped;
using enc::CodeStatusAnswer;
using enc::CodeTimeCode;
using enc::StationBus;
using enc::TimeCodeRunning;

}  // namespace

TExtPlayer::TExtPlayer(TPortProto& Port, TControls& Controls) : TCommonPlayer(Port, Controls) {
    LaunchMode = LaunchAutomatic;
}

TCommonControl* TExtPlayer::FindConsole(int32_t Number) const {
    return dynamic_cast<TCommonControl*>(controls_.FindByNumber(Number));
}

void TExtPlayer::ClearJournal() {
    JournalCount = 0;
    CheckIndex = 0;
}

bool TExtPlayer::HasPendingChecks() const { return CheckIndex < JournalCount; }

void TExtPlayer::PollNow() { Poll(); }

bool TExtPlayer::FireChannel(int32_t Console, int32_t Channel, TFireAction Action, TFireSource Source) {
    if (!TCommonPlayer::FireChannel(Console, Channel, Action, Source)) return false;
    // A channel no console has is neither journaled nor reported: every
    // consumer indexes a console's arrays by it.
    if (!IsConsoleChannel(Channel)) return true;
    if (JournalCount < JournalSize) Journal[JournalCount++] = {Console, Channel};
    if (TCommonControl* console = FindConsole(Console)) console->ChannelFired[Channel] = 1;
    if (InBurst())
        burstFires_.push_back({Console, Channel});
    else if (OnChannelFired)
        OnChannelFired(Console, Channel);
    return true;
}

void TExtPlayer::FinishFires() {
    TCommonPlayer::FinishFires();
    // Taken first: the handler may fire or stop in turn.
    std::vector<TJournalEntry> fires;
    fires.swap(burstFires_);
    if (!OnChannelFired) return;
    for (const TJournalEntry& fire : fires) OnChannelFired(fire.Console, fire.Channel);
}

void TExtPlayer::Play(int32_t FromMs) {
    ClearJournal();
    TCommonPlayer::Play(FromMs);
}

void TExtPlayer::PlayFromSound() {
    ClearJournal();
    Start(Sound->GetPositionMs(), TStartKind::FollowSound);
}

void TExtPlayer::Stop(TSoundOnStop SoundOnStop, TStopCode StopCode) {
    // The stop time code sent or acted on here ends the run the held answer
    // was for.
    heldAnswer_.reset();
    TCommonPlayer::Stop(SoundOnStop, StopCode);
    ExtStartArmed = false;
}

void TExtPlayer::TimerTick() {
    TCommonPlayer::TimerTick();
    if (heldAnswer_ && kv::GetTickCount() - heldAnswerTick_ >= AnswerHoldMs) SendHeldAnswer();
}

void TExtPlayer::SendHeldAnswer() {
    if (!stationShows_.any()) port_->SendPacket(*heldAnswer_, -1);
    heldAnswer_.reset();
}

void TExtPlayer::Poll() {
    TCommonPlayer::Poll();
    if (CheckIndex >= JournalCount) return;
    if (kv::GetTickCount() - LastFireTick <= CheckDelay) return;  // the entry waits
    const TJournalEntry entry = Journal[CheckIndex++];
    // A device that is gone, or that is no console, is skipped.
    TCommonControl* console = FindConsole(entry.Console);
    if (!console) return;
    double value = 0;
    if (console->MeasureChannel(entry.Channel, value) != 0) {
        console->ChannelState[entry.Channel] = ChannelError;
        return;
    }
    ClassifyChannel(*console, entry.Channel, value);
    if (OnChannelChecked) OnChannelChecked(entry.Console, entry.Channel);
}

void TExtPlayer::NoteRunningCode() {
    const uint32_t now = kv::GetTickCount();
    if (now - lastRunCodeTick_ >= RunCodeGap) runCancelLogged_ = false;
    lastRunCodeTick_ = now;
}

void TExtPlayer::NoteStationShows(const TPacket& Packet) {
    if (Packet[5] == StationBus) {
        if (Packet[3] == OwnStationId) return;
        if (Packet[0] == CodeShowStarted) {
            // The running code just heard, if any, was this station's.
            stationShows_.set(Packet[3]);
            heldAnswer_.reset();
        } else if (Packet[0] == CodeShowStopped) {
            stationShows_.reset(Packet[3]);
        } else if (Packet[0] == CodeStatusAnswer && (Packet[1] & 0x0F) == WorkRunning) {
            // A show started from its soundtrack sends no show-started
            // message: its station is found by its status.
            stationShows_.set(Packet[3]);
        }
    } else if (Packet[0] == CodeTimeCode && Packet[3] == 0) {
        // Every station that hears a stop time code stops its show; one that
        // went off the line without its show-stopped message is forgotten here.
        stationShows_.reset();
    }
}

void TExtPlayer::HandlePacket(const TPacket& Packet) {
    TCommonPlayer::HandlePacket(Packet);
    NoteStationShows(Packet);
    if (Packet[0] != CodeTimeCode || Packet[5] == StationBus) return;
    if (Packet[3] != TimeCodeRunning) {
        if (Packet[3] == 0) runCancelLogged_ = false;  // the show that sent the codes has stopped
        return;
    }
    NoteRunningCode();
    if (!ExtStartArmed) {
        // Another station's autonomous show: the stop form would stop it, so
        // a station that waits for no start keeps quiet and notes the show once.
        if (!runCancelLogged_) Log(GetLocalizedString(96, "Внешняя команда запуска - отменено"), 1);
        runCancelLogged_ = true;
        return;
    }
    const int32_t from = (Packet[1] * 256 + Packet[2]) * 100;
    ExtStartArmed = false;
    Play(from);
    Log(GetLocalizedString(95, "Внешняя команда запуска, время:") + " " + std::to_string(from), 1);
    // The stop form of the same time code answers a remote control; it waits
    // (AnswerHoldMs), and goes out only if no station turns out to run the
    // show the code came from.
    if (stationShows_.any()) return;
    heldAnswer_ = Packet;
    (*heldAnswer_)[3] = 0;
    heldAnswerTick_ = kv::GetTickCount();
    port_->SendPacket(req::StatusRequest(OwnStationId, 0), -1);  // every station says whether its show runs
}

// The control station's player: the journal of fired channels, the post-fire
// checks, the external start.
#include <string>
#include <vector>

#include "core/kv_controls.h"
#include "core/kv_encodings.h"
#include "core/kv_players.h"
#include "platform/Clock.h"
#include "platform/StepStamps.h"
#include "utils/Localizer.h"
#include "utils/Logs.h"

namespace {}  // namespace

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

TFireOutcome TExtPlayer::FireChannel(int32_t Console, int32_t Channel, TFireAction Action, TFireSource Source) {
    const TFireOutcome outcome = TCommonPlayer::FireChannel(Console, Channel, Action, Source);
    if (!CountsAsFired(outcome)) return outcome;
    // A channel no console has is neither journaled nor reported: every
    // consumer indexes a console's arrays by it.
    if (!IsConsoleChannel(Channel)) return outcome;
    if (JournalCount < JournalSize) Journal[JournalCount++] = {Console, Channel};
    if (TCommonControl* console = FindConsole(Console)) console->ChannelFired[Channel] = 1;
    KV_STAMP(Journaled);
    if (InBurst())
        burstFires_.push_back({Console, Channel});
    else if (OnChannelFired)
        OnChannelFired(Console, Channel);
    return outcome;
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

void TExtPlayer::SendTestRunningCode(int32_t TimeMs) {
    port_->SendRunTimeCode(TimeMs);
    line_.NoteOwnRunningCode(req::RunTimeCode(TimeMs));
}

void TExtPlayer::AskStationShows() { port_->SendPacket(req::StatusRequest(OwnStationId, 0), -1); }

void TExtPlayer::Stop(TSoundOnStop SoundOnStop, TStopCode StopCode) {
    TCommonPlayer::Stop(SoundOnStop, StopCode);
    ExtStartArmed = false;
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

void TExtPlayer::HandlePacket(const TPacket& Packet) {
    TCommonPlayer::HandlePacket(Packet);
    if (enc::IsRunningTimeCode(Packet)) HearRunningCode(Packet);
}

void TExtPlayer::HearRunningCode(const TPacket& Code) {
    const bool showToldAfter = port_->AnyQueued(TStationLine::TellsOfAShow);
    const TStationLine::TRunningCode heard = line_.HearRunningCode(Code, IsRunning(), showToldAfter);
    // Before the start: the consoles that follow the time code hear the
    // answer before this station's own running code, never after it.
    if (heard.Answer) port_->SendPacket(enc::StopFormOf(Code), -1);
    if (ExtStartArmed) {
        const int32_t from = enc::TimeCodeMs(Code);
        ExtStartArmed = false;
        Play(from);
        Log(GetLocalizedString(95, "Внешняя команда запуска, время:") + " " + std::to_string(from), 1);
    } else if (heard.FirstOfRun) {
        Log(GetLocalizedString(96, "Внешняя команда запуска - отменено"), 1);
    }
    // Whoever sent the code, a station among them says whether its show
    // runs: the codes that follow are then known as its show's.
    if (heard.Answer) AskStationShows();
}

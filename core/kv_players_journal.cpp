// The control station's player: the journal of fired channels, the post-fire
// checks with the classification of a measured channel, the external start.
#include <string>

#include "core/kv_controls.h"
#include "core/kv_players.h"
#include "platform/Clock.h"
#include "utils/Localizer.h"
#include "utils/Logs.h"

double ConnectResistLo = 1.0;
double ConnectResist = 20.0;
double ConnectResistHi = 200.0;

namespace {

constexpr uint8_t CodeTimeCode = 0x90;
constexpr uint8_t TimeCodeRunning = 0x80;

TCommonControl* FindConsole(int32_t Number) {
    return ControlList ? dynamic_cast<TCommonControl*>(ControlList->FindByNumber(Number)) : nullptr;
}

}  // namespace

void ClassifyChannel(TCommonControl& Console, int Channel, double Value) {
    if (!IsConsoleChannel(Channel)) return;
    uint8_t& state = Console.ChannelState[Channel];
    switch (Console.Kind) {
        case KindConsole:
        case KindAuto:
            if (Console.Version >= FwScaledMeasure) {
                const double ohms = Value * 100;
                Console.ChannelResistance[Channel] = ohms;
                if (ohms < ConnectResistLo)
                    state = ChannelError;  // a short
                else if (ohms < ConnectResist)
                    state = ChannelConnected;
                else if (ohms < ConnectResistHi)
                    state = ChannelError;
                else
                    state = ChannelNotConnected;
            } else {
                state = Value >= ConnectLevel ? ChannelConnected : ChannelNotConnected;
            }
            break;
        case KindHV:
            state = ChannelConnected;
            Console.ChannelResistance[Channel] = Value / 10;
            break;
        default:
            break;
    }
}

TExtPlayer::TExtPlayer() { LaunchMode = LaunchAutomatic; }

void TExtPlayer::ClearJournal() {
    JournalCount = 0;
    CheckIndex = 0;
}

bool TExtPlayer::HasPendingChecks() const { return CheckIndex < JournalCount; }

void TExtPlayer::PollNow() { Poll(); }

bool TExtPlayer::FireChannel(int32_t Console, int32_t Channel, bool NoFire, bool Manual) {
    if (!TCommonPlayer::FireChannel(Console, Channel, NoFire, Manual)) return false;
    // A channel no console has is neither journaled nor reported: every
    // consumer indexes a console's arrays by it.
    if (!IsConsoleChannel(Channel)) return true;
    if (JournalCount < JournalSize) Journal[JournalCount++] = {Console, Channel};
    if (TCommonControl* console = FindConsole(Console)) console->ChannelFired[Channel] = 1;
    if (OnChannelFired) OnChannelFired(Console, Channel);
    return true;
}

void TExtPlayer::Play(int32_t FromMs) {
    ClearJournal();
    TCommonPlayer::Play(FromMs);
}

void TExtPlayer::PlayFromSound() {
    ClearJournal();
    Start(Sound->GetPositionMs(), false);
}

void TExtPlayer::Stop(bool StopSound, bool SendStopCode) {
    TCommonPlayer::Stop(StopSound, SendStopCode);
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

void TExtPlayer::NoteRunningCode() {
    const uint32_t now = kv::GetTickCount();
    if (now - lastRunCodeTick_ >= RunCodeGap) runCancelLogged_ = false;
    lastRunCodeTick_ = now;
}

void TExtPlayer::HandlePacket(const TPacket& Packet) {
    TCommonPlayer::HandlePacket(Packet);
    if (Packet[0] != CodeTimeCode || Packet[5] == 255) return;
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
    // Armed: answered at once with the stop form of the same time code.
    TPacket answer = Packet;
    answer[3] = 0;
    PortProto->SendPacket(answer, -1);
    const int32_t from = (Packet[1] * 256 + Packet[2]) * 100;
    ExtStartArmed = false;
    Play(from);
    Log(GetLocalizedString(95, "Внешняя команда запуска, время:") + " " + std::to_string(from), 1);
}

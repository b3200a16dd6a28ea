#pragma once
// The show player: the show clock on a 25 ms timer, the dispatch of the cues
// of the current scenario (fired by the PC in direct control, followed by the
// consoles on the running time code in autonomous control), the soundtrack,
// position reports, polls in the quiet stretches, the station status answer
// and the stop time code from the line (TCommonPlayer); and the player the
// control station uses (TExtPlayer), which adds the journal of fired channels,
// the post-fire checks and the external start by a running time code.
//
// Everything runs on the user-interface thread.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/BassFiles.h"
#include "core/kv_ports.h"
#include "core/kv_stationline.h"
#include "platform/Timer.h"

class TProjectList;
class TCommonControl;
class TControls;

// TCommonPlayer::WorkState, the launch state: 0 waiting, 1 armed, 2 show
// running.
inline constexpr uint8_t WorkWaiting = 0;
inline constexpr uint8_t WorkArmed = 1;
inline constexpr uint8_t WorkRunning = 2;

// TCommonPlayer::ControlMode
inline constexpr uint8_t DirectControl = 0;
inline constexpr uint8_t AutonomousControl = 1;
// TCommonPlayer::LaunchMode
inline constexpr uint8_t LaunchAutomatic = 0;
inline constexpr uint8_t LaunchManual = 1;
inline constexpr uint8_t LaunchAutomaticAndManual = 2;

// What TCommonPlayer::FireChannel does with a fire: send it, or only record
// it (in autonomous control the consoles fire from their own memory).
enum class TFireAction : uint8_t { Send, RecordOnly };
// Who asked for a fire: the scenario's clock, logged as a cue, or the
// operator's fire key or step, which the caller logs itself (and which
// charges a high-voltage console anew).
enum class TFireSource : uint8_t { Scenario, Manual };
// What became of a fire (TCommonPlayer::FireChannel). Only a Confirmed fire
// is known to have gone out to its console; an Unconfirmed one may have.
enum class TFireOutcome : uint8_t {
    // The fire packet went out whole and its echo came back.
    Confirmed,
    // Written, but its echo did not come back whole: the bytes may still be
    // stuck in the converter. It counts as fired (it may have gone out), but
    // is never logged as fired.
    Unconfirmed,
    // Nothing went out: the console's converter is missing or closed, or the
    // packet cannot carry the channel or the charge.
    NotSent,
    // Nothing went out: no console has that bus number in the device list
    // (none at all, or the remote control, a radio module, another station).
    NoConsole,
    // Only recorded (TFireAction::RecordOnly): the console fires from its
    // own memory.
    Recorded,
};
// A fire that counts as fired: it is journaled and shown as fired.
constexpr bool CountsAsFired(TFireOutcome Outcome) {
    return Outcome == TFireOutcome::Confirmed || Outcome == TFireOutcome::Unconfirmed ||
           Outcome == TFireOutcome::Recorded;
}
// What TCommonPlayer::Stop does with a playing soundtrack.
enum class TSoundOnStop : uint8_t { KeepPlaying, Stop };
// Whether TCommonPlayer::Stop sends the stop time code: it is withheld for
// another station's relay of this station's stop (TStationLine, rule 3).
enum class TStopCode : uint8_t { Send, Withhold };
// How TCommonPlayer::Start begins: a fresh show plays the soundtrack from the
// start point and sends the show-started message; one that follows the
// soundtrack takes it as it plays and sends none.
enum class TStartKind : uint8_t { Fresh, FollowSound };

// A fire written this much after it was due has its lateness in its log line.
inline constexpr uint32_t FireLateLogMs = 100;
// ", опоздание: 2540 мс" for a fire LateMs late, beyond FireLateLogMs; else empty.
std::string FireLatenessText(uint32_t LateMs);

using TPositionEvent = std::function<void(int32_t Position)>;
using TChannelEvent = std::function<void(int32_t Console, int32_t Channel)>;

class TCommonPlayer {
public:
    // The player sends through Port and fires and charges the consoles of
    // Controls; both outlive it.
    TCommonPlayer(TPortProto& Port, TControls& Controls);
    virtual ~TCommonPlayer();
    TCommonPlayer(const TCommonPlayer&) = delete;
    TCommonPlayer& operator=(const TCommonPlayer&) = delete;

    static constexpr uint32_t TimerInterval = 25;  // ms, the show clock
    // DueTimer goes off this much before the next cue is due, and the rest is
    // waited awake: a timer wakes its thread up to milliseconds late.
    static constexpr uint32_t DueLeadMs = 4;
    static constexpr uint32_t EndPause = 500;        // ms after the last cue
    static constexpr uint32_t HVChargePause = 2000;  // ms, manual high-voltage fire

    bool Busy = false;  // a clock tick runs
    // The launch state the status answer reports. The control station's
    // launch rules (station/Launch) keep it; the player only reads it.
    uint8_t WorkState = WorkWaiting;
    uint8_t ControlMode = DirectControl;
    std::unique_ptr<TBassPlayer> Sound;
    std::unique_ptr<kv::ITimer> Timer;
    // Direct control: fires once at the next cue's due time and runs a tick
    // there, so a cue does not wait up to a whole interval for the clock.
    std::unique_ptr<kv::ITimer> DueTimer;
    int32_t StartPos = 0;              // show time at which the clock was last based
    int32_t Position = 0;              // current show time; while stopped, the next start point
    uint32_t StartTick = 0;            // tick count at which the clock was last based
    int32_t NextIndex = 0;             // next cue to dispatch
    TProjectList* Scenario = nullptr;  // not owned
    uint8_t LaunchMode = LaunchAutomatic;
    int32_t Offset = 0;  // ms added to the clock; while a show runs, change it through SetOffset
    uint32_t LastPositionTick = 0;
    int32_t PosInterval = 100;
    int32_t PollInterval = 1000;
    uint32_t LastSyncTick = 0;
    int32_t SyncInterval = 1000;
    uint32_t LastPollTick = 0;
    uint32_t LastFireTick = 0;
    // When the next FireChannel was due: a cue's time on the show clock, the
    // moment the operator's key was taken. FireChannel consumes it; unset,
    // the fire's lateness is not measured.
    std::optional<uint32_t> FireDueTick;
    // How late the last FireChannel's write went out against FireDueTick, ms.
    uint32_t LastFireLateMs = 0;
    TPositionEvent OnPosition;
    TPlainEvent OnStateChange;
    TPlainEvent OnRemoteStop;
    TPlainEvent OnPoll;
    // The stop from the line that OnRemoteStop reports relayed this
    // station's own stop (TStationLine, rule 3).
    bool StopWasAnswer = false;
    // Per mille, 1000 = 100 %. Change it only through SetTempo.
    int32_t Tempo = 1000;

    // The clock tick, bound to Timer.
    virtual void TimerTick();
    // Runs before each OnPoll; nothing here.
    virtual void Poll();
    virtual bool LoadSound(const std::string& FileName);
    virtual void CloseSound();
    virtual void Play(int32_t FromMs);
    virtual void Stop(TSoundOnStop SoundOnStop, TStopCode StopCode = TStopCode::Send);
    // An unsolicited packet from the line, after the device list has seen it.
    virtual void HandlePacket(const TPacket& Packet);
    // Console is a bus number, Channel 0-based. A fire that did not go out
    // is logged as not sent, naming the console (and the converter it
    // missed), one not confirmed as not confirmed; only a fire that counts as
    // fired is logged as fired, and a manual one not even then (its caller
    // logs it).
    virtual TFireOutcome FireChannel(int32_t Console, int32_t Channel, TFireAction Action, TFireSource Source);
    virtual bool IsRunning() const;

    // Sends through Port from now on.
    void SetPort(TPortProto& Port) { port_ = &Port; }
    void SetTempo(int32_t Value);
    // The offset changed while the show may run: the next cue's due time moves.
    void SetOffset(int32_t Value);
    // Aims DueTimer at the next cue's due time on the current base, or stops
    // it when no cue waits for the PC. Run after every change of the base,
    // the offset or NextIndex while the show runs.
    void AimDueTimer();
    // Resets the high-voltage consoles' shot lists, fills them with the shots
    // from FromMs on and charges each console for its first shot.
    void PrepareHVShots(int32_t FromMs);

protected:
    // The steps of Play, and of a start that follows the soundtrack.
    void Start(int32_t FromMs, TStartKind Kind);
    // True while the cues that came due together go out: what a fire leaves
    // to do besides its send (its log line, the window's notice) waits until
    // the last of them is sent, so that only the sends stand between them.
    bool InBurst() const { return inBurst_; }
    // Does what the fires so far left to do, in the order they fired: here,
    // writes their log lines.
    virtual void FinishFires();

    TPortProto* port_;  // never null
    TControls& controls_;
    TStationLine line_;  // the other stations, and the rules of the shared line

private:
    class TBurst;

    int CueCount() const;
    // The show position at the tick count Now on the current base.
    int32_t PositionAt(uint32_t Now) const;
    // Whether a cue at Time has come due at Now: its time on the clock has
    // been reached, exactly (the rounded Position may run half a ms ahead).
    bool IsDue(int32_t Time, uint32_t Now) const;
    // The first elapsed tick count at which a cue at Time is due (0 when it
    // is due at once); false when the clock never reaches it.
    bool DueElapsed(int32_t Time, uint32_t& Elapsed) const;
    // The elapsed count at which the next cue waiting for the PC is due;
    // false when none waits.
    bool NextCueDue(uint32_t& Due) const;
    // Waits awake, at most DueLeadMs, until the next cue is due.
    void AwaitNextDue();
    void DispatchDirect(uint32_t Now);
    void DispatchAutonomous(uint32_t Now);
    void RunMotorCue(int Index);
    void EndShow();
    void ReportPosition(uint32_t Now);
    void PollIfQuiet();
    // Sends the fire of a channel the console has, charging a high-voltage
    // console first for a manual fire, or for its next shot.
    TFireOutcome SendFire(TCommonControl& Console, int32_t Channel, bool Manual);
    // A fire's log line; held back while a burst goes out.
    void LogFire(const std::string& Line);
    // ", converter: N (its name)", or all converters for -1.
    std::string ConverterText(int Port);
    // Logs the converters the last send missed: Text names what did not go out.
    void LogMissed(const std::string& Text);

    bool inBurst_ = false;
};

class TExtPlayer : public TCommonPlayer {
public:
    TExtPlayer(TPortProto& Port, TControls& Controls);

    static constexpr int JournalSize = 32769;
    static constexpr uint32_t CheckDelay = 200;  // ms after the last fire

    struct TJournalEntry {
        int32_t Console = 0;
        int32_t Channel = 0;
    };

    // Every fire since the last start in call order; once full, later fires
    // still go out but are not journaled.
    std::array<TJournalEntry, JournalSize> Journal{};
    int32_t JournalCount = 0;
    int32_t CheckIndex = 0;  // next entry to re-measure
    TChannelEvent OnChannelChecked;
    TChannelEvent OnChannelFired;
    bool ExtStartArmed = false;  // a running time code from the line starts the show

    // Re-measures at most one journaled channel.
    void Poll() override;
    void Play(int32_t FromMs) override;
    void Stop(TSoundOnStop SoundOnStop, TStopCode StopCode = TStopCode::Send) override;
    void HandlePacket(const TPacket& Packet) override;
    // A fire that does not count as fired is neither journaled nor shown as fired.
    TFireOutcome FireChannel(int32_t Console, int32_t Channel, TFireAction Action, TFireSource Source) override;

    // Starts the show at the soundtrack's position, the soundtrack left playing.
    void PlayFromSound();
    // Sends a running time code outside a show (the clock test): the other
    // stations' answers to it stop nothing here.
    void SendTestRunningCode(int32_t TimeMs);
    // Asks every station whether its show runs, as this station comes onto
    // the line: a show that started before it is then known, and its running
    // codes are not answered (the answer would stop it).
    void AskStationShows();
    void PollNow();
    bool HasPendingChecks() const;

protected:
    // Then the window's notices of the fires, held back while a burst went out.
    void FinishFires() override;

private:
    // The console with bus number Number in the device list; none for
    // another device or none at all.
    TCommonControl* FindConsole(int32_t Number) const;
    void ClearJournal();
    // A running time code from the line: answered, started on or noted
    // (TStationLine, rules 1 and 4).
    void HearRunningCode(const TPacket& Code);

    std::vector<TJournalEntry> burstFires_;  // fires of the burst that OnChannelFired has not seen
};

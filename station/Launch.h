#pragma once
// The control station's launch rules, apart from its window: arming and
// disarming, the interlock every start goes through, the start point, the
// start and its log lines, the stop key, a stop from the line, the manual
// fire keys and the step key, the start by the clock or by an external
// command, the project slot switch, and the launch state that goes with each
// (WorkState). The unit hears the player's start, stop and stop from the
// line itself. The window decides which key means what, asks the unit what
// is enabled, and shows the result through ILaunchUi.
#include <array>
#include <cstdint>
#include <functional>
#include <string>

class TCommonControl;
class TExtPlayer;
class TProjectList;

class ILaunchUi {
public:
    virtual ~ILaunchUi() = default;
    // Text Index of the language file, or Default.
    virtual std::string Text(int Index, const std::string& Default) const = 0;
    // Another operation holds the station: the test view is shown, or a
    // channel test or a device search runs.
    virtual bool OperationRuns() const = 0;
    // The player started or stopped, before the launch state follows.
    virtual void ShowStartedOrStopped() = 0;
    // The launch state changed, or a show started or stopped: lamps and buttons.
    virtual void ShowLaunchState() = 0;
    // The step key moved the show on to cue Index of the current scenario.
    virtual void ShowNextCue(int Index) = 0;
    // A stop from the line that was no answer to this station's own stop.
    virtual void WarnOfStop(const std::string& Text) = 0;
    // A stop from the line: the memory operation, channel test or device
    // search that holds the line ends as its own cancel ends it.
    virtual void EndOperationsForStop() = 0;
};

class TLaunch {
public:
    // The launch state, launch mode and control mode a project slot keeps.
    struct TSlotModes {
        uint8_t WorkState = 0;
        uint8_t LaunchMode = 0;
        uint8_t ControlMode = 0;
    };
    static constexpr int SlotCount = 8;

    // Takes the player's OnStateChange and OnRemoteStop for its own.
    TLaunch(ILaunchUi& Ui, TExtPlayer& Player);
    ~TLaunch();
    TLaunch(const TLaunch&) = delete;
    TLaunch& operator=(const TLaunch&) = delete;

    std::array<TSlotModes, SlotCount> SlotModes{};

    // The launch state (TCommonPlayer::WorkState): only these rules change it.
    uint8_t WorkState() const;

    // The interlock of every start (the button, the start key, the clock, an
    // external command): armed, no show and no other operation running, and
    // cues in the slot (the manual launch mode may play an empty one).
    bool CanStart() const;
    // The project slot may be left: waiting, no show and no other operation
    // running.
    bool CanSwitchSlot() const;

    // F1: waiting becomes armed and armed waiting, never while Busy (a
    // channel test or a search runs) or a show runs. True when it switched.
    bool ToggleArmed(bool Busy);
    // Esc: an armed station is disarmed, a running show stopped. True when
    // either was done.
    bool EscapeKey();
    // The project slot From is left for To: From keeps its modes, To's come
    // back. True when switched: never unless CanSwitchSlot.
    bool SwitchSlot(int From, int To);
    // Enter on a cue and F4: the next start is at Time, its next cue Index;
    // a soundtrack that does not play is moved there too. Never while a show
    // runs; true when set.
    bool SetStartPoint(int32_t Time, int Index);

    // The start button: the start's log lines, then the show from the start
    // point, or from the soundtrack's position while it plays. Nothing unless
    // CanStart; true when started.
    bool Start();
    // The stop button: a running show stops (the soundtrack plays on), a
    // stopped one's soundtrack stops.
    void Stop();

    // A manual fire key for Channel of Console (the manual panel's console,
    // nullptr for none) during a show in a launch mode with the manual panel.
    // A key held down repeats (Repeat): it is taken and fires nothing. True
    // when the key was taken.
    bool ManualFire(TCommonControl* Console, int Channel, bool Repeat);
    // The step key during a show in the manual launch mode: every fire cue of
    // the next cue's time goes out. True when the key was taken.
    bool StepFire(TProjectList& Cues, bool Repeat);

    // A start by the clock: Wait shows the countdown and returns true when the
    // start time came; a stop from the line meanwhile calls Cancel, which
    // ends the wait. The show starts as from the start button. Nothing
    // unless CanStart.
    void ClockStart(const std::function<bool()>& Wait, const std::function<void()>& Cancel);
    // A start by an external command: a running time code from the line
    // starts the show while Wait runs; Started is called when the show starts,
    // however soon it stops again. Disarmed when Wait returns. Nothing unless
    // CanStart.
    void ExternalStart(const std::function<void()>& Wait, const std::function<void()>& Started);

private:
    // The player started or stopped the show.
    void PlayerStateChanged();
    // The player heard a stop from the line and stopped.
    void RemoteStop();
    bool ManualPanelMode() const;
    void Log(const std::string& Text) const;

    ILaunchUi& ui_;
    TExtPlayer& player_;
    std::function<void()> cancelClockWait_;  // while a clock start waits
    std::function<void()> externalStarted_;  // while an external start waits
};

// A show time in whole seconds as the window and the log write it, "0:05:23".
std::string WholeSecondText(int32_t Ms);
// The file's name as the operator reads it, also when it was made on Windows.
std::string FileNameOnly(const std::string& Path);

#pragma once
// The scenario writer's run: what one press of "Далее >" does, from the
// connect prompt to the result, over the device list, the port and the cue
// list it is given. The window supplies the message boxes, the page and the
// progress bars through IWriterUi.
#include <functional>
#include <string>

#include "core/CommonFiles.h"
#include "core/kv_controls.h"

enum class TWriterMode { Consoles, RadioRemote, Remote };
enum class TWriterBar { Search, Save, Verify };

class IWriterUi {
public:
    virtual ~IWriterUi() = default;
    // A message box with an OK button.
    virtual void Message(const std::string& Text, const std::string& Caption) = 0;
    // A message box with Yes and No; true for Yes.
    virtual bool Ask(const std::string& Text, const std::string& Caption) = 0;
    // Page 0 with both buttons enabled, or page 1 with both disabled.
    virtual void ShowStep(int Step) = 0;
    // Both buttons disabled on the page shown, before the connect prompt.
    // A window without buttons of its own has nothing to do.
    virtual void DisableButtons() {}
    virtual void SetProgress(TWriterBar Bar, int Percent) = 0;
    // The program ends on a signal: the run stops where it is, as a cancel
    // would, sends nothing more and shows nothing more.
    virtual bool Ending() const { return false; }
};

class TWriterRun {
public:
    // Routes the list's search and transfer progress to Ui.
    TWriterRun(IWriterUi& Ui, TControls& List, TPort& Port, TProjectList& Scenario);

    // The whole sequence for one press; it always ends on page 0.
    void Run(TWriterMode Mode, const std::string& ScenarioFile);

    int Step = 0;
    bool Writing = false;

private:
    void Sequence(TWriterMode Mode, const std::string& ScenarioFile);
    bool PresenceChecked(TWriterMode Mode);
    bool Loaded(const std::string& ScenarioFile);
    bool TimesAccepted();
    void WriteRemote(TWriterMode Mode);
    void WriteConsoles();
    // A transfer's progress, and each of its steps between exchanges: what
    // came from the line handed over; Abort once the program ends.
    void Progress(int Percent, bool& Abort);
    void BetweenExchanges(bool& Abort);
    void Error(const std::string& Text);
    void Refused(const std::string& Reason);
    // A failed write or verify: its message, then what the device list or
    // the remote control says about it.
    void Failed(const char* Text, const std::string& Failure);
    // Listens for a stop from the line while Operation writes and verifies:
    // a write fires nothing, but the person at the writer is told, after the
    // operation, that someone called an emergency stop.
    void ListeningForStop(const std::function<void()>& Operation);

    IWriterUi& ui_;
    TControls& list_;
    TPort& port_;
    TProjectList& scenario_;
    bool stopHeard_ = false;
};

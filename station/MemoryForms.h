#pragma once
// The memory operations window: scenario write, verify and erase, black-box
// reading. Each operation runs inside one call: the window shows the progress,
// the transfer runs on the user-interface thread and lets the application
// process its events after every step (that is how "Отмена" works), the result
// goes to the log and into a box, and the window closes.
#include <QDialog>
#include <optional>
#include <string>

#include "ui/QtLocalizer.h"

class QLabel;
class QProgressBar;
class QPushButton;
class TProjectList;
class TRemoteControl;

class TMemoryForm : public QDialog {
    Q_OBJECT
public:
    explicit TMemoryForm(QWidget* Parent = nullptr);
    ~TMemoryForm() override;

    TQtLocalizer Localizer;
    QWidget* Panel1 = nullptr;
    QLabel* TextLabel = nullptr;  // the running operation
    QLabel* Label1 = nullptr;     // the console (and channel) being worked on
    QProgressBar* Gauge = nullptr;
    QPushButton* Button1 = nullptr;  // "Отмена": also Enter and Esc
    QObject* SaveDialog = nullptr;   // carries the black-box file filter

    // The operator asked to cancel the running operation.
    bool Aborted = false;
    // An operation runs; a second one is not started inside it.
    bool Running() const { return running_; }

    // The main window's current project slot into the consoles or the remote control.
    enum class TTarget { Consoles, RemoteControl };
    void WriteScenario(TTarget Target);
    void VerifyScenario(TTarget Target);
    void ClearMemory();
    // Reads every console's black box and saves it into a file the operator names.
    void ReadBlackBox();

    void DoProgress(int Percent, int Index, int Number, int Channel, bool& Abort);
    // Between two exchanges that raise no progress: what came from the line
    // is handled at once, and a stop from the line ends the operation there.
    void DoStep(bool& Abort);
    void Button1Click();
    // A stop came from the line while the operation runs: it ends at this
    // very step, as cancelled ("Операция прервана."): the consoles are being
    // told to stop, and the operator's attention belongs to that.
    void AbortForStop();
    // The log line and the box of a result code; returns Code.
    int ShowResult(int Code);

protected:
    // Esc and closing the window cancel, as "Отмена" does; the window closes
    // only when its operation ends.
    void reject() override;
    void closeEvent(QCloseEvent* Event) override;

private:
    // A write's result: a refused scenario shows the reason of the refusal.
    int ShowWriteResult(int Code, const std::string& Refusal);
    // A failed write or verify shows, below its result text, what the device
    // list or the remote control says of it.
    int ShowFailure(int Code, const std::string& Failure);
    std::string ResultText(int Code) const;
    // The log line and the box of a result with its text and what more there
    // is to say of it; returns Code.
    int ShowResultText(int Code, const std::string& ResultText, const std::string& Detail = {});
    void BeginOperation(int TextNumber, const char* Text);
    void EndOperation();
    TProjectList& Scenario();
    // The file the black box goes into: the save dialog is asked again after
    // "Нет" to replacing a file; nothing when it is cancelled.
    std::optional<std::string> BlackBoxFileName();
    // The remote control at bus number 0 with its progress pointed here, or nullptr.
    TRemoteControl* RemoteControl();
    std::string Text(int Number, const char* Default) const { return Localizer.GetString(Number, Default); }

    bool running_ = false;
    bool stopFromLine_ = false;
};

extern TMemoryForm* MemoryForm;

// The main window's memory operations: the checks before writing a scenario,
// writing, verifying and erasing it, and reading the black box.
#include <QLabel>
#include <QPlainTextEdit>
#include <QToolButton>
#include <set>
#include <string>

#include "core/CommonFiles.h"
#include "core/kv_controls.h"
#include "station/Main.h"
#include "station/MemoryForms.h"
#include "station/PresentWarningForms.h"
#include "ui/Modal.h"
#include "ui/Prompts.h"
#include "utils/Logs.h"

namespace {

// The poll timer is off while a check and its memory operation run, and on
// again afterwards, whatever happened in between.
class TPollPause {
public:
    explicit TPollPause(TMainForm& Form) : form_(Form) { form_.IdleTimer->SetEnabled(false); }
    ~TPollPause() { form_.IdleTimer->SetEnabled(true); }
    TPollPause(const TPollPause&) = delete;
    TPollPause& operator=(const TPollPause&) = delete;

private:
    TMainForm& form_;
};

// The handlers start nothing while a memory operation runs: its progress
// steps let the application handle events, and a nested handler would switch
// the poll timer on again in the middle of the transfer.
bool MemoryBusy() { return !MemoryForm || MemoryForm->Running(); }

TProjectList& CurrentScenario(TMainForm& Form) { return Form.Projects->GetProject(Form.ProjectIndex); }

// Fills the present warning's list with Numbers, in increasing order, and,
// when there are any, asks the operator with Reason; true to go on.
bool AskWithNumbers(const std::set<int>& Numbers, const std::string& Reason) {
    if (!PresentWarningForm) return Numbers.empty();
    std::string line;
    for (const int number : Numbers) line += (line.empty() ? "" : ", ") + std::to_string(number);
    PresentWarningForm->Memo->setPlainText(QString::fromStdString(line));
    if (Numbers.empty()) return true;
    PresentWarningForm->Label1->setText(QString::fromStdString(Reason));
    return kv::ShowModal(*PresentWarningForm) == QDialog::Accepted;
}

}  // namespace

void TMainForm::CreateMemoryComponents() {
    connect(SaveBtn, &QToolButton::clicked, this, [this] { SaveBtnClick(); });
    connect(CheckBtn, &QToolButton::clicked, this, [this] { CheckBtnClick(); });
}

void TMainForm::SaveBtnClick() {
    if (MemoryBusy()) return;
    TPollPause pause(*this);
    if (!CheckScenarioConsoles() || !CheckScenarioOrder()) return;
    MemoryForm->WriteScenario(TMemoryForm::TTarget::Consoles);
}

void TMainForm::CheckBtnClick() {
    if (MemoryBusy()) return;
    TPollPause pause(*this);
    if (!CheckScenarioConsoles()) return;
    MemoryForm->VerifyScenario(TMemoryForm::TTarget::Consoles);
}

void TMainForm::ClearMemActionExecute() {
    if (MemoryBusy()) return;
    const int answer = kv::Prompts().MessageBox(
        this, Localizer.GetString(58, "Вы действительно хотите удалить сценарий во всех пультах?"),
        Localizer.GetString(59, "Подтверждение"), kv::TPromptIcon::Confirmation, kv::PromptYes | kv::PromptNo);
    if (answer != kv::PromptYes) return;
    TPollPause pause(*this);
    MemoryForm->ClearMemory();
}

void TMainForm::ReadMemLogActionExecute() {
    if (MemoryBusy()) return;
    TPollPause pause(*this);
    MemoryForm->ReadBlackBox();
}

void TMainForm::SavePDUActionExecute() {
    if (MemoryBusy()) return;
    // The consoles would take the remote control's cue records as their own:
    // nothing is written while one is on the line.
    if (ControlList->ConsoleCount() > 0) {
        // The device list keeps a console until a search finds it gone.
        const std::string reason = Localizer.GetString(69, "Необходимо выключить подключенные пульты.") + " " +
                                   Localizer.GetString(186, "Выключите их и выполните поиск устройств (F10) заново.");
        kv::Prompts().MessageBox(this, reason, Localizer.GetString(66, "Ошибка"), kv::TPromptIcon::Warning,
                                 kv::PromptOk);
        Log(Localizer.GetString(72, "Запись сценария в ПДУ(Р)...") + " " + reason, 1);
        return;
    }
    TPollPause pause(*this);
    MemoryForm->WriteScenario(TMemoryForm::TTarget::RemoteControl);
}

void TMainForm::CheckPDUActionExecute() {
    if (MemoryBusy()) return;
    TPollPause pause(*this);
    MemoryForm->VerifyScenario(TMemoryForm::TTarget::RemoteControl);
}

// Every console number of the scenario that no device of the list answers to.
// Numbers that no bus number can carry (the scenario takes any integer) are
// listed as they are written.
bool TMainForm::CheckScenarioConsoles() {
    const TProjectList& scenario = CurrentScenario(*this);
    std::set<int> missing;
    for (int j = 0; j < scenario.Count(); ++j) {
        const int console = scenario.GetItem(j).Console;
        if (!ControlList->FindByNumber(console)) missing.insert(console);
    }
    return AskWithNumbers(missing, Localizer.GetString(47, "В сценарии обнаружены неподключенные пульты..."));
}

// Every device of the list with a cue at 0 ms or earlier: the console would
// have to fire it at the very moment the time code starts.
bool TMainForm::CheckScenarioOrder() {
    const TProjectList& scenario = CurrentScenario(*this);
    std::set<int> marked;
    for (int i = 0; i < ControlList->Count(); ++i) {
        const int number = ControlList->GetItem(i)->Number;
        for (int j = 0; j < scenario.Count(); ++j) {
            const TProjectItem& cue = scenario.GetItem(j);
            if (cue.Console == number && cue.Time <= 0) marked.insert(number);
        }
    }
    return AskWithNumbers(marked, Localizer.GetString(48, "Сценарий может быть воспроизведен некорректно..."));
}

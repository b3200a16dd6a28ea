#include "station/Station.h"

#include <QApplication>
#include <QThreadPool>
#include <memory>

#include "core/CoreMessages.h"
#include "core/kv_controls.h"
#include "core/kv_players.h"
#include "core/kv_ports.h"
#include "station/DebugForms.h"
#include "station/ExtStartForms.h"
#include "station/ExternalWarningForms.h"
#include "station/Main.h"
#include "station/MemoryForms.h"
#include "station/PresentWarningForms.h"
#include "station/TimerForms.h"
#include "station/WarningForms.h"
#include "ui/EndSignals.h"
#include "ui/FileDialog.h"
#include "ui/Prompts.h"
#include "ui/QtTranslations.h"
#include "utils/Localizer.h"
#include "utils/Logs.h"

namespace {
std::vector<std::unique_ptr<QWidget>> forms;
std::vector<QWidget*> formList;

template <class TForm, class... TArgs>
void CreateForm(TArgs&&... Args) {
    forms.push_back(std::make_unique<TForm>(std::forward<TArgs>(Args)...));
    formList.push_back(forms.back().get());
}
}  // namespace

const std::vector<QWidget*>& StationForms() { return formList; }

void StartStation(const std::string& ProgramFolder) {
    LanguageFileName = ProgramFolder + "kvcontrolext.lng";
    kv::LoadQtTranslations(*QCoreApplication::instance());
    QApplication::setApplicationName(ApplicationTitle);
    // Qt's raster painting splits each large fill into jobs for its global
    // thread pool, a thread per processor. The station repaints its cue list
    // at every cue, so a dense show would wake every processor each time for
    // a few microseconds of work: one pool thread does them.
    QThreadPool::globalInstance()->setMaxThreadCount(1);
    // The load errors the firing core shows itself.
    ShowCoreMessage = [](const std::string& Text, const std::string& Caption) {
        kv::Prompts().MessageBox(MainForm, Text, Caption, kv::TPromptIcon::Error, kv::PromptOk);
    };
    kv::SetFileDialogTexts(StationFileDialogTexts);
    CreateForm<TMainForm>(ProgramFolder);
    CreateForm<TWarningForm>();
    CreateForm<TMemoryForm>();
    CreateForm<TExternalWarningForm>();
    CreateForm<TPresentWarningForm>();
    CreateForm<TExtStartForm>();
    CreateForm<TTimerForm>();
    CreateForm<TDebugForm>();
}

void EndStationOnSignal(int Signal) {
    if (!MainForm) return;
    Log(GetLocalizedString(195, "Программа завершается по сигналу") + " " + kv::EndSignalName(Signal), 1);
    // Nobody may be at the keys to stop a show left without its station: it
    // stops as on the stop key (the stop time code, the high-voltage
    // consoles' stop), and closing then goes as from the window.
    if (MainForm->Player->IsRunning()) MainForm->Player->Stop(TSoundOnStop::KeepPlaying);
    // A long operation under way ends at its next step as cancelled (it asks
    // kv::Ending()), a box or a question as by Esc; once all of it has
    // unwound, StopStation closes the window.
    kv::EndEventLoops();
}

void StopStation() {
    // The loops ended on a signal: the window closes now, after the work that
    // was under way, so its exit lines are the last of the log.
    if (kv::Ending() && MainForm && MainForm->isVisible()) MainForm->close();
    // The clock test's cue goes out of the consoles while the port is still there.
    if (DebugForm) DebugForm->EndTest();
    // The forms go before the port: the player the main window owns, and the
    // device list, send through it to their last. No packet reaches the
    // port's listeners meanwhile: neither the event loop nor a show runs.
    formList.clear();
    while (!forms.empty()) forms.pop_back();  // the last created goes first
    delete PortProto;
    PortProto = nullptr;
    delete ControlList;
    ControlList = nullptr;
    ShowCoreMessage = nullptr;
    kv::SetFileDialogTexts(nullptr);
}

#include "prepare/WriterRun.h"

#include <filesystem>
#include <system_error>

#include "core/kv_encodings.h"
#include "prepare/WriterScenario.h"
#include "prepare/WriterSearch.h"
#include "utils/Files.h"
#include "utils/Logs.h"

namespace {

constexpr const char* CaptionError = "Ошибка";
constexpr const char* CaptionMessage = "Сообщение";
constexpr const char* CaptionWarning = "Предупреждение";
constexpr const char* CaptionConfirm = "Подтверждение";

constexpr const char* TextNoFile = "Не выбран файл сценария для записи.";
constexpr const char* TextConnectRemote = "Подключите ПДУ(Р) к компьютеру и включите его.";
constexpr const char* TextConnectConsoles = "Подключите пульты к компьютеру и включите их.";
constexpr const char* TextNoConverter = "Преобразователь RS485 не подключен к ПК.";
constexpr const char* TextNoRemote = "ПДУ(Р) не подключен к ПК.";
constexpr const char* TextConsolesFound = "Обнаружены подключенные пульты.";
constexpr const char* TextNoConsoles = "Пульты не подключены к ПК.";
constexpr const char* TextRemoteFound = "Обнаружен подключенный ПДУ(Р).";
constexpr const char* TextEarlyCues = "Сценарий может некорректно воспроизводиться в автономном режиме, продолжить?";
constexpr const char* TextModeOn = "Переведите ПДУР в режим записи и нажмите <ОК>.";
constexpr const char* TextModeOff = "Переведите ПДУР из режима записи и нажмите <ОК>.";
constexpr const char* TextMissingConsoles = "В сценарии задействованы не подключенные пульты, продолжить?";
constexpr const char* TextWriteFailed = "Ошибка записи сценария.";
constexpr const char* TextWritten = "Сценарий успешно записан";
constexpr const char* TextVerifyFailed = "Ошибка при проверке записанного сценария.";
// The writer erases no console: the station does.
constexpr const char* TextEraseAtTheStation =
    "Удалите сценарий в пультах в программе управления запуском (там: Ctrl+F8) и запишите его снова.";
constexpr const char* TextStopHeard =
    "Во время записи с линии получена команда остановки: на линии объявлена экстренная остановка.";

constexpr int RemoteNumber = 0;

// The time code with its running flag clear, from any device: a stop.
bool IsStopTimeCode(const TPacket& Packet) { return Packet[0] == enc::CodeTimeCode && Packet[3] == 0; }

// A file of that name: anything there but a folder.
bool FileExists(const std::string& Name) {
    std::error_code error;
    const auto status = std::filesystem::status(Name, error);
    return !Name.empty() && std::filesystem::exists(status) && !std::filesystem::is_directory(status);
}

// A file that is no regular file (a FIFO, a device) gets the file error the
// station gives, before anything starts; reading it would wait or not end.
bool IsRegular(const std::string& Name, IWriterUi& Ui) {
    std::error_code error;
    if (std::filesystem::is_regular_file(Name, error)) return true;
    Ui.Message(FileErrorMessage(TFileError(TFileAction::Read, Name, NotRegularFileError())), CaptionError);
    return false;
}

}  // namespace

TWriterRun::TWriterRun(IWriterUi& Ui, TControls& List, TPort& Port, TProjectList& Scenario)
    : ui_(Ui), list_(List), port_(Port), scenario_(Scenario) {
    list_.OnSearchProgress = [this](int Percent, int) { ui_.SetProgress(TWriterBar::Search, Percent); };
    list_.OnProgress = [this](int Percent, int, int, int, bool& Abort) { Progress(Percent, Abort); };
    list_.OnStep = [this](bool& Abort) { BetweenExchanges(Abort); };
    list_.EraseHint = TextEraseAtTheStation;
}

void TWriterRun::Run(TWriterMode Mode, const std::string& ScenarioFile) {
    if (!FileExists(ScenarioFile)) {
        ui_.Message(TextNoFile, CaptionError);
        return;
    }
    if (!IsRegular(ScenarioFile, ui_)) return;
    ui_.DisableButtons();
    Sequence(Mode, ScenarioFile);
    Step = 0;
    ui_.ShowStep(0);
}

void TWriterRun::Sequence(TWriterMode Mode, const std::string& ScenarioFile) {
    if (Mode == TWriterMode::Consoles)
        ui_.Message(TextConnectConsoles, CaptionMessage);
    else
        ui_.Message(TextConnectRemote, CaptionMessage);
    // A box closed by the ending is no confirmation.
    if (ui_.Ending()) return;
    Step = 1;
    ui_.ShowStep(1);
    for (TWriterBar bar : {TWriterBar::Search, TWriterBar::Save, TWriterBar::Verify}) ui_.SetProgress(bar, 0);
    if (port_.OpenConverterCount() == 0) return Error(TextNoConverter);

    SearchAll(list_, port_, [this] { return ui_.Ending(); });
    if (ui_.Ending() || !PresenceChecked(Mode) || !Loaded(ScenarioFile) || !TimesAccepted()) return;
    ListeningForStop([&] {
        if (Mode == TWriterMode::Consoles)
            WriteConsoles();
        else
            WriteRemote(Mode);
    });
}

void TWriterRun::ListeningForStop(const std::function<void()>& Operation) {
    stopHeard_ = false;
    const TPortPacketEvent previous = port_.OnPacket;
    port_.OnPacket = [this](const TPacket& Packet, int) {
        if (!IsStopTimeCode(Packet) || stopHeard_) return;
        stopHeard_ = true;
        Log(std::string(TextStopHeard) + " (" + std::to_string((Packet[1] * 256 + Packet[2]) * 100) + " ms)", 1);
    };
    Operation();
    port_.HandOverKept();
    port_.OnPacket = previous;
    if (stopHeard_ && !ui_.Ending()) ui_.Message(TextStopHeard, CaptionWarning);
}

bool TWriterRun::PresenceChecked(TWriterMode Mode) {
    const char* failure = nullptr;
    if (Mode == TWriterMode::Consoles) {
        if (list_.ConsoleCount() == 0)
            failure = TextNoConsoles;
        else if (list_.HasRemoteControl())
            failure = TextRemoteFound;
    } else {
        if (!list_.HasRemoteControl())
            failure = TextNoRemote;
        else if (list_.ConsoleCount() > 0)
            failure = TextConsolesFound;
    }
    if (failure) Error(failure);
    return failure == nullptr;
}

// A scenario that did not load whole leaves the cue list empty: that is not
// the chosen scenario, so nothing is written.
bool TWriterRun::Loaded(const std::string& ScenarioFile) {
    try {
        if (const int line = LoadWriterScenario(ScenarioFile, scenario_); line != 0) {
            Error(ScenarioLoadErrorText(line));
            return false;
        }
    } catch (const TFileError& error) {
        Error(FileErrorMessage(error).c_str());
        return false;
    }
    return true;
}

// A cue at time 0 or earlier on a device that was found may not play right
// when the device runs the scenario on its own.
bool TWriterRun::TimesAccepted() {
    bool early = false;
    for (int i = 0; i < list_.Count() && !early; ++i) {
        const int number = list_.GetItem(i)->Number;
        for (int k = 0; k < scenario_.Count() && !early; ++k) {
            const TProjectItem& cue = scenario_.GetItem(k);
            early = cue.Console == number && cue.Time <= 0;
        }
    }
    return !early || ui_.Ask(TextEarlyCues, CaptionWarning);
}

void TWriterRun::WriteRemote(TWriterMode Mode) {
    auto* remote = dynamic_cast<TRemoteControl*>(list_.FindByNumber(RemoteNumber));
    if (!remote) return Error(TextNoRemote);
    remote->OnProgress = [this](int Percent, int, int, int, bool& Abort) { Progress(Percent, Abort); };
    remote->OnStep = [this](bool& Abort) { BetweenExchanges(Abort); };
    // A scenario the remote control cannot hold is refused before it is
    // erased or the operator is asked to switch it.
    if (remote->CheckScenario(scenario_) != 0) return Refused(remote->Refusal);
    // A radio remote control from 0x146 on is switched to write mode by its
    // erase; any other is switched by hand, and is not erased: the records
    // after the new scenario's last are found now, while it still answers
    // reads, and emptied by the write.
    const bool byHand = Mode == TWriterMode::Remote || remote->Version < FwRemoteEraseFirst;
    if (byHand) {
        if (remote->ReadHeldEnd(scenario_) != 0) return Failed(TextWriteFailed, remote->Failure);
        ui_.Message(TextModeOn, CaptionConfirm);
        if (ui_.Ending()) return;
    } else {
        remote->ClearMemory();  // a failed erase shows up as a failed write or verification
    }

    Writing = true;
    if (remote->WriteScenario(scenario_) != 0) return Failed(TextWriteFailed, remote->Failure);
    if (byHand) ui_.Message(TextModeOff, CaptionConfirm);
    if (ui_.Ending()) return;
    Writing = false;
    if (remote->VerifyScenario(scenario_) != 0) return Failed(TextVerifyFailed, remote->Failure);
    ui_.Message(TextWritten, CaptionMessage);
}

void TWriterRun::WriteConsoles() {
    for (int k = 0; k < scenario_.Count(); ++k) {
        if (!list_.FindByNumber(scenario_.GetItem(k).Console)) {
            if (!ui_.Ask(TextMissingConsoles, CaptionWarning)) return;
            break;
        }
    }
    Writing = true;
    if (const int code = list_.WriteScenario(scenario_); code != 0)
        return code == ResultScenarioRefused ? Refused(list_.Refusal) : Failed(TextWriteFailed, list_.Failure);
    if (ui_.Ending()) return;
    Writing = false;
    if (list_.VerifyScenario(scenario_) != 0) return Failed(TextVerifyFailed, list_.Failure);
    ui_.Message(TextWritten, CaptionMessage);
}

void TWriterRun::Progress(int Percent, bool& Abort) {
    ui_.SetProgress(Writing ? TWriterBar::Save : TWriterBar::Verify, Percent);
    BetweenExchanges(Abort);
}

void TWriterRun::BetweenExchanges(bool& Abort) {
    // The writer handles no events while it writes: what came from the line
    // is looked at here, between two exchanges.
    port_.HandOverKept();
    // The operator cannot cancel a write here; the end of the program does.
    Abort = ui_.Ending();
}

// Nothing is shown once the program ends: nobody is there to answer.
void TWriterRun::Error(const std::string& Text) {
    if (!ui_.Ending()) ui_.Message(Text, CaptionError);
}

void TWriterRun::Failed(const char* Text, const std::string& Failure) {
    Error(Failure.empty() ? std::string(Text) : std::string(Text) + "\n" + Failure);
}

// The write failed before anything was sent: the box says why.
void TWriterRun::Refused(const std::string& Reason) { Error(std::string(TextWriteFailed) + "\n" + Reason); }

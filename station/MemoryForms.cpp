#include "station/MemoryForms.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFont>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <span>
#include <vector>

#include "core/BlackBox.h"
#include "core/CommonFiles.h"
#include "core/kv_controls.h"
#include "station/Main.h"
#include "ui/EndSignals.h"
#include "ui/Prompts.h"
#include "ui/WindowReach.h"
#include "utils/FormatSettings.h"
#include "utils/Logs.h"
#include "utils/VtMisc.h"

TMemoryForm* MemoryForm = nullptr;

namespace {

QString ToQt(const std::string& Text) { return QString::fromStdString(Text); }

constexpr int RemoteNumber = 0;

// The running operation's title: bold, larger than the window's font.
QFont TitleFont(const QWidget& Window) {
    QFont large = Window.font();
    large.setBold(true);
    large.setPointSize(large.pointSize() + 4);
    return large;
}

// The title in its large font, made smaller only as far as the whole text
// needs to fit Width: a long title keeps its last character.
void FitTitle(QLabel& Title, const QFont& Large, int Width) {
    QFont font = Large;
    while (font.pointSize() > 6 && QFontMetrics(font).horizontalAdvance(Title.text()) > Width)
        font.setPointSize(font.pointSize() - 1);
    Title.setFont(font);
}

// Texts of the result codes, by number in the language file. A code outside
// the table is never taken for success: it reads as a device error.
struct TResultText {
    int Code;
    int Number;
    const char* Default;
};
constexpr TResultText ResultTexts[] = {
    {0, 87, "Успешно"},
    {PortNotOpen, 82, "Ошибка устройства."},
    {PortWriteFailed, 83, "Ошибка передачи данных."},
    {PortNoReply, 84, "Ошибка передачи данных (истекло время ожидания)."},
    {ResultScenarioDiffers, 85, "Несовпадение сценария в пультах."},
    {ResultScenarioRefused, 105, "Сценарий отклонен: в устройства ничего не записано."},
    {ResultWriteDiffers, 136, "Записанное не совпадает со сценарием."},
    {ResultEraseIncomplete, 161, "Сценарий в пультах удален не полностью."},
    {ResultAborted, 86, "Операция прервана."},
};
constexpr TResultText UnknownResult = {PortNotOpen, 82, "Ошибка устройства."};
// The language file has no number for it: the built-in text only.

}  // namespace

TMemoryForm::TMemoryForm(QWidget* Parent) : QDialog(Parent), Localizer(*this) {
    setObjectName("TMemoryForm");
    // The close box cancels as "Отмена" does.
    setWindowFlags(Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    setFixedSize(383, 148);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 8);

    Panel1 = new QWidget(this);
    Panel1->setObjectName("Panel1");
    Panel1->setAutoFillBackground(true);
    QPalette white = Panel1->palette();
    white.setColor(QPalette::Window, Qt::white);
    Panel1->setPalette(white);
    auto* panelLayout = new QVBoxLayout(Panel1);
    TextLabel = new QLabel(ToQt("Запись сценария"), Panel1);
    TextLabel->setTextFormat(Qt::PlainText);
    TextLabel->setFont(TitleFont(*this));
    TagComponent(*TextLabel, "TextLabel", TComponentKind::Label);
    panelLayout->addWidget(TextLabel);
    layout->addWidget(Panel1);

    Label1 = new QLabel(this);
    Label1->setTextFormat(Qt::PlainText);
    QFont bold = Label1->font();
    bold.setBold(true);
    Label1->setFont(bold);
    TagComponent(*Label1, "Label1", TComponentKind::Label);
    auto* body = new QVBoxLayout;
    body->setContentsMargins(8, 0, 8, 0);
    body->addWidget(Label1);

    Gauge = new QProgressBar(this);
    Gauge->setObjectName("Gauge");
    Gauge->setRange(0, 100);
    Gauge->setTextVisible(false);
    QPalette navy = Gauge->palette();
    navy.setColor(QPalette::Highlight, QColor(0, 0, 128));
    Gauge->setPalette(navy);
    body->addWidget(Gauge);
    layout->addLayout(body);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    Button1 = new QPushButton(ToQt("Отмена"), this);
    Button1->setDefault(true);
    TagComponent(*Button1, "Button1", TComponentKind::Button);
    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
    buttons->addWidget(Button1);
    buttons->addStretch();
    layout->addLayout(buttons);

    SaveDialog = new QObject(this);
    TagComponent(*SaveDialog, "SaveDialog", TComponentKind::OpenSaveDialog);
    SaveDialog->setProperty(FileFilterProperty, ToQt("Файлы данных|*.dat"));

    kv::KeepInReach(*this);
    MemoryForm = this;
}

TMemoryForm::~TMemoryForm() {
    if (MemoryForm == this) MemoryForm = nullptr;
}

void TMemoryForm::Button1Click() { Aborted = true; }

void TMemoryForm::AbortForStop() {
    if (!running_) return;
    Aborted = true;
    stopFromLine_ = true;
}

void TMemoryForm::reject() { Button1Click(); }

void TMemoryForm::closeEvent(QCloseEvent* Event) {
    if (!running_) return QDialog::closeEvent(Event);
    Button1Click();
    Event->ignore();
}

TProjectList& TMemoryForm::Scenario() { return MainForm->Projects->GetProject(MainForm->ProjectIndex); }

TRemoteControl* TMemoryForm::RemoteControl() {
    auto* remote = dynamic_cast<TRemoteControl*>(ControlList->FindByNumber(RemoteNumber));
    if (remote) {
        remote->OnProgress = [this](int Percent, int Index, int Number, int Channel, bool& Abort) {
            DoProgress(Percent, Index, Number, Channel, Abort);
        };
        remote->OnStep = [this](bool& Abort) { DoStep(Abort); };
    }
    return remote;
}

void TMemoryForm::BeginOperation(int TextNumber, const char* Default) {
    Aborted = false;
    stopFromLine_ = false;
    TextLabel->setText(ToQt(Text(TextNumber, Default)));
    const QMargins margins = Panel1->layout()->contentsMargins();
    FitTitle(*TextLabel, TitleFont(*this), width() - margins.left() - margins.right());
    Label1->clear();
    Gauge->setValue(0);
    ControlList->OnProgress = [this](int Percent, int Index, int Number, int Channel, bool& Abort) {
        DoProgress(Percent, Index, Number, Channel, Abort);
    };
    ControlList->OnStep = [this](bool& Abort) { DoStep(Abort); };
    if (MainForm) move(MainForm->geometry().center() - QPoint(width() / 2, height() / 2));
    // The window keeps the operator's input away from the main window while
    // the transfer runs: a key or click there would start another exchange in
    // the middle of this one. Timers and received packets are still served.
    setWindowModality(Qt::ApplicationModal);
    running_ = true;
    show();
    activateWindow();
    repaint();
}

void TMemoryForm::EndOperation() {
    running_ = false;
    hide();
}

void TMemoryForm::DoProgress(int Percent, int Index, int Number, int Channel, bool& Abort) {
    Abort = Aborted;
    if (Gauge->value() != Percent) {
        Gauge->setValue(Percent);
        Gauge->repaint();
    }
    std::string text;
    if (Index != -1) {
        text = Text(78, "Пульт:") + " " + std::to_string(Number);
        if (Channel != -1) text += Text(79, ", канал:") + " " + std::to_string(Channel);
    }
    if (Label1->text().toStdString() != text) {
        Label1->setText(ToQt(text));
        Label1->repaint();
    }
    QCoreApplication::processEvents();
    // A stop handled just now sends nothing more of the operation (a press
    // of "Отмена" counts from the next step, as it always has).
    DoStep(Abort);
}

void TMemoryForm::DoStep(bool& Abort) {
    // Whatever the port thread has not handed over yet.
    PortProto->HandOverKept();
    // A stop from the line, or a signal that ends the program.
    if (stopFromLine_ || kv::Ending()) Abort = true;
}

std::string TMemoryForm::ResultText(int Code) const {
    if (Code == ResultFirmwareTooOld) return Text(196, "Прошивка пульта не поддерживает эту операцию.");
    const TResultText* entry = &UnknownResult;
    for (const auto& candidate : ResultTexts)
        if (candidate.Code == Code) entry = &candidate;
    return Text(entry->Number, entry->Default);
}

int TMemoryForm::ShowResult(int Code) { return ShowResultText(Code, ResultText(Code)); }

int TMemoryForm::ShowWriteResult(int Code, const std::string& Refusal) {
    return Code == ResultScenarioRefused && !Refusal.empty() ? ShowResultText(Code, Refusal) : ShowResult(Code);
}

int TMemoryForm::ShowFailure(int Code, const std::string& Failure) {
    if (Code == 0 || Code == ResultAborted) return ShowResult(Code);
    return ShowResultText(Code, ResultText(Code), Failure);
}

int TMemoryForm::ShowResultText(int Code, const std::string& ResultText, const std::string& Detail) {
    Log(TextLabel->text().toStdString() + " " + ResultText + (Detail.empty() ? "" : " " + Detail), 1);
    const std::string boxText = Code == 0        ? Text(89, "Операция успешно завершена")
                                : Detail.empty() ? ResultText
                                                 : ResultText + "\n" + Detail;
    kv::Prompts().MessageBox(this, boxText, Text(88, "Сообщение"), kv::TPromptIcon::None, kv::PromptOk);
    return Code;
}

void TMemoryForm::WriteScenario(TTarget Target) {
    if (running_) return;
    if (Target == TTarget::Consoles) {
        BeginOperation(73, "Запись сценария в пульты...");
        // The write ends with every console's memory read back.
        const int code = ControlList->WriteScenario(Scenario());
        if (code == ResultScenarioRefused)
            ShowWriteResult(code, ControlList->Refusal);
        else
            ShowFailure(code, ControlList->Failure);
        EndOperation();
        return;
    }
    BeginOperation(72, "Запись сценария в ПДУ(Р)...");
    TRemoteControl* remote = RemoteControl();
    if (!remote) {
        ShowResult(PortNotOpen);
        EndOperation();
        return;
    }
    // A scenario the remote control cannot hold is refused before its old
    // one is erased, and before the operator switches it by hand.
    if (remote->CheckScenario(Scenario()) != 0) {
        ShowWriteResult(ResultScenarioRefused, remote->Refusal);
        EndOperation();
        return;
    }
    // Older remote controls are switched into write mode by hand, and are
    // not erased: the records after the new scenario's last are found while
    // it still answers reads, and emptied by the write. Later ones are
    // switched by their erase (a failed erase shows up as a failed write).
    const bool byHand = remote->Version < FwRemoteEraseFirst;
    const std::string confirm = Text(59, "Подтверждение");
    if (byHand) {
        if (const int code = remote->ReadHeldEnd(Scenario()); code != 0) {
            ShowFailure(code, remote->Failure);
            EndOperation();
            return;
        }
        kv::Prompts().MessageBox(this, Text(74, "Переведите ПДУР в режим записи и нажмите <ОК>."), confirm,
                                 kv::TPromptIcon::Information, kv::PromptOk);
    } else {
        remote->ClearMemory();
    }
    // A prompt that a signal closed is no "OK": the operation ends there as
    // cancelled.
    int code = kv::Ending() ? ResultAborted : remote->WriteScenario(Scenario());
    if (code == 0) {
        if (byHand)
            kv::Prompts().MessageBox(this, Text(75, "Переведите ПДУР из режима записи и нажмите <ОК>."), confirm,
                                     kv::TPromptIcon::Information, kv::PromptOk);
        // Written means read back: the write ends with the verify.
        code = kv::Ending() ? ResultAborted : remote->VerifyScenario(Scenario());
    }
    if (ShowFailure(code, remote->Failure) == 0) remote->Ping();  // its result is the device's LastError
    EndOperation();
}

void TMemoryForm::VerifyScenario(TTarget Target) {
    if (running_) return;
    if (Target == TTarget::Consoles) {
        BeginOperation(77, "Проверка сценария в пультах...");
        const int code = ControlList->VerifyScenario(Scenario());
        ShowFailure(code, ControlList->Failure);
    } else {
        BeginOperation(76, "Проверка сценария в ПДУ(Р)...");
        TRemoteControl* remote = RemoteControl();
        if (remote) {
            const int code = remote->VerifyScenario(Scenario());
            ShowFailure(code, remote->Failure);
        } else {
            ShowResult(PortNotOpen);
        }
    }
    EndOperation();
}

void TMemoryForm::ClearMemory() {
    if (running_) return;
    BeginOperation(80, "Удаление сценария в пультах...");
    const int code = ControlList->ClearMemory();
    ShowFailure(code, ControlList->Failure);
    EndOperation();
}

void TMemoryForm::ReadBlackBox() {
    if (running_) return;
    BeginOperation(81, "Чтение показаний \"черного ящика\"...");
    std::vector<uint8_t> buffer;
    int32_t size = 0;
    const int code = ControlList->ReadBlackBox(buffer, size);
    if (code == 0) {
        if (const auto fileName = BlackBoxFileName()) {
            try {
                const size_t length = std::min(buffer.size(), static_cast<size_t>(std::max(size, 0)));
                WriteBlackBoxFile(*fileName, std::span(buffer).first(length));
            } catch (const TFileError& Error) {
                // What was read is not saved: the error, and no success.
                const std::string text = FileErrorMessage(Error, StationFileErrorTexts());
                Log(TextLabel->text().toStdString() + " " + text, 1);
                kv::Prompts().MessageBox(this, text, QApplication::applicationName().toStdString(),
                                         kv::TPromptIcon::Error, kv::PromptOk);
                EndOperation();
                return;
            }
        }
    }
    ShowFailure(code, ControlList->Failure);
    EndOperation();
}

std::optional<std::string> TMemoryForm::BlackBoxFileName() {
    const kv::TDateTimeParts today = kv::NowLocal();
    kv::TFileQuestion question;
    question.Filter = SaveDialog->property(FileFilterProperty).toString().toStdString();
    question.FileName = kv::DateToStr(today.Year, today.Month, today.Day) + ".dat";
    while (const auto chosen = kv::Prompts().SaveFileName(this, question)) {
        const std::string fileName = ForceFileExt(*chosen, ".DAT");
        // An earlier black box is the record of an incident: it is not
        // replaced without the question.
        if (kv::ReplaceConfirmed(this, *chosen, fileName, Text(124, "Файл уже существует. Заменить его?"),
                                 Text(59, "Подтверждение")))
            return fileName;
        question.FileName = *chosen;
    }
    return std::nullopt;
}

/*
 * Builds the start-condition dialog and, once the operator accepts it, prepares the shared wait
 * window TimerForm and hands it to the main window's launch object, either as a countdown to a
 * time of day or as a wait for an external command. Execute fills the time picker with the current
 * time, shows the dialog modally, then sets the wait window's caption, start tick and target tick
 * before calling ClockStart or ExternalStart. A target tick of 0 marks the external-command wait,
 * which is why TargetTickFor keeps clock starts off 0.
 */
#include "station/ExtStartForms.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTimeEdit>
#include <QVBoxLayout>

#include "platform/Clock.h"
#include "station/Main.h"
#include "station/TimerForms.h"
#include "ui/Modal.h"
#include "ui/WindowReach.h"
#include "utils/FormatSettings.h"

TExtStartForm* ExtStartForm = nullptr;

namespace {

// Milliseconds since midnight, e.g. 1:02:03.004 gives ((1*60+2)*60+3)*1000+4 = 3723004.
int64_t MsOfDay(const kv::TDateTimeParts& Now) {
    return ((int64_t{Now.Hour} * 60 + Now.Minute) * 60 + Now.Second) * 1000 + Now.MSec;
}

QPushButton* MakeButton(QWidget* Parent, const char* Name, const char* Caption) {
    auto* button = new QPushButton(QString::fromUtf8(Caption), Parent);
    TagComponent(*button, Name, TComponentKind::Button);
    return button;
}

}  // namespace

TExtStartForm::TExtStartForm(QWidget* Parent) : QDialog(Parent), Localizer(*this) {
    setObjectName("TExtStartForm");
    setWindowTitle("Запуск");
    auto* layout = new QVBoxLayout(this);

    GroupBox1 = new QGroupBox(" Условие запуска ", this);
    TagComponent(*GroupBox1, "GroupBox1", TComponentKind::GroupBox);
    auto* group = new QVBoxLayout(GroupBox1);
    RadioButton1 = new QRadioButton("По системным часам", GroupBox1);
    TagComponent(*RadioButton1, "RadioButton1", TComponentKind::RadioButton);
    group->addWidget(RadioButton1);
    auto* timeRow = new QHBoxLayout;
    Label1 = new QLabel("время запуска:", GroupBox1);
    Label1->setTextFormat(Qt::PlainText);
    TagComponent(*Label1, "Label1", TComponentKind::Label);
    timeRow->addWidget(Label1);
    DateTimePicker1 = new QTimeEdit(GroupBox1);
    DateTimePicker1->setObjectName("DateTimePicker1");
    DateTimePicker1->setDisplayFormat("H:mm:ss");
    timeRow->addWidget(DateTimePicker1);
    timeRow->addStretch();
    group->addLayout(timeRow);
    RadioButton2 = new QRadioButton("От внешней команды запуска", GroupBox1);
    TagComponent(*RadioButton2, "RadioButton2", TComponentKind::RadioButton);
    RadioButton2->setChecked(true);
    group->addWidget(RadioButton2);
    layout->addWidget(GroupBox1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    Button1 = MakeButton(this, "Button1", "Запуск");
    Button1->setDefault(true);
    connect(Button1, &QPushButton::clicked, this, &QDialog::accept);
    buttons->addWidget(Button1);
    Button2 = MakeButton(this, "Button2", "Отмена");
    connect(Button2, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addWidget(Button2);
    layout->addLayout(buttons);
    kv::KeepInReach(*this);
    // The global points at the newest instance; the destructor clears it only while it still
    // points here, so an older dialog's destruction leaves a newer one registered.
    ExtStartForm = this;
}

TExtStartForm::~TExtStartForm() {
    if (ExtStartForm == this) ExtStartForm = nullptr;
}

uint32_t TExtStartForm::TargetTickFor(int64_t TimeOfDayMs, int64_t NowMs, uint32_t Now) {
    // Unsigned wrap-around arithmetic: with Now 5000 at 10:00:00 (36000000 ms), a start at
    // 10:00:10 gives 5000+10000 = 15000; 9:59:50 gives a difference of -10000, which wraps to
    // 4294962296, a tick 10 s before Now.
    const uint32_t target = Now + static_cast<uint32_t>(TimeOfDayMs - NowMs);
    // A clock start whose target tick came out 0 would wait for an external
    // command instead; one millisecond later keeps it a countdown.
    return target == 0 ? 1 : target;
}

void TExtStartForm::Execute() {
    const kv::TDateTimeParts now = kv::NowLocal();
    // Accepting at once therefore asks for a start due now.
    DateTimePicker1->setTime(QTime(now.Hour, now.Minute, now.Second, now.MSec));
    if (kv::ShowModal(*this) != QDialog::Accepted) return;

    TTimerForm& wait = *TimerForm;
    if (RadioButton1->isChecked()) {
        wait.Label1->setText(QString::fromStdString(wait.Localizer.GetString(70, "Время до запуска:")));
        wait.TimeLabel->clear();
        wait.StartTick = kv::GetTickCount();
        // Time of day and tick count are read afresh here, not taken from the reading before the
        // modal dialog, so both describe the same moment however long the dialog stayed open.
        wait.TargetTick =
            TargetTickFor(DateTimePicker1->time().msecsSinceStartOfDay(), MsOfDay(kv::NowLocal()), kv::GetTickCount());
        // The show starts only if the wait window is accepted; the cancel callback rejects it,
        // ending the countdown without a start.
        MainForm->Launch->ClockStart([&wait] { return kv::ShowModal(wait) == QDialog::Accepted; },
                                     [&wait] { wait.reject(); });
        return;
    }
    wait.Label1->setText(QString::fromStdString(wait.Localizer.GetString(71, "Ожидание команды запуска...")));
    wait.TimeLabel->clear();
    wait.StartTick = kv::GetTickCount();
    wait.TargetTick = 0;
    // The wait window's result is ignored: the start comes from the player, and the started
    // callback only closes the window.
    MainForm->Launch->ExternalStart([&wait] { kv::ShowModal(wait); }, [&wait] { wait.accept(); });
}

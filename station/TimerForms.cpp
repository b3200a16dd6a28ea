/*
 * Runs the wait window of a clock or external start. A 100 ms timer, running only while the window
 * is shown, updates a large time label. With TargetTick set, it counts down to it and accepts when
 * it is due. With TargetTick 0, it counts up from StartTick and accepts once the main window's
 * player runs. Cancel, the close box and accept all pass through done, which stops the timer.
 */
#include "station/TimerForms.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <cstdlib>

#include "core/kv_players.h"
#include "platform/Clock.h"
#include "station/Main.h"
#include "ui/WindowReach.h"
#include "utils/FormatSettings.h"

TTimerForm* TimerForm = nullptr;

TTimerForm::TTimerForm(QWidget* Parent) : QDialog(Parent), Localizer(*this) {
    setObjectName("TTimerForm");
    setWindowTitle("Ожидание запуска");
    // The close box ends the wait as "Отмена" does.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    auto* layout = new QVBoxLayout(this);

    Label1 = new QLabel(this);
    Label1->setTextFormat(Qt::PlainText);
    TagComponent(*Label1, "Label1", TComponentKind::Label);
    layout->addWidget(Label1);

    TimeLabel = new QLabel("0:00:00.0", this);
    TimeLabel->setTextFormat(Qt::PlainText);
    TimeLabel->setAlignment(Qt::AlignCenter);
    TagComponent(*TimeLabel, "TimeLabel", TComponentKind::Label);
    QFont font("Verdana");
    font.setPixelSize(67);
    font.setBold(true);
    TimeLabel->setFont(font);
    QPalette palette = TimeLabel->palette();
    palette.setColor(QPalette::WindowText, QColor(0, 0, 128));  // navy
    TimeLabel->setPalette(palette);
    layout->addWidget(TimeLabel);

    Button1 = new QPushButton("Отмена", this);
    TagComponent(*Button1, "Button1", TComponentKind::Button);
    connect(Button1, &QPushButton::clicked, this, &QDialog::reject);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(Button1);
    buttons->addStretch();
    layout->addLayout(buttons);

    Timer = kv::CreateTimer();
    Timer->SetInterval(TickMs);
    Timer->OnTimer = [this] { TimerTimer(); };
    // Hidden, it would leave the station armed with no way to cancel.
    kv::KeepInReach(*this);
    // The global points at the live window, and the destructor clears it only if it still points
    // here.
    TimerForm = this;
}

TTimerForm::~TTimerForm() {
    if (TimerForm == this) TimerForm = nullptr;
}

std::string TTimerForm::TimeText(int64_t Ms) {
    // A time already past shows its magnitude, the tenths digit included.
    const int64_t tenths = std::llabs((Ms / 100) % 10);
    return kv::TimeOfDayToStr(Ms / 1000) + "." + std::to_string(tenths);
}

void TTimerForm::FormShow() {
    // This centres on the main window each time the window is shown, with the size already set by
    // the base showEvent.
    if (MainForm) move(MainForm->geometry().center() - rect().center());
    Timer->SetEnabled(true);
}

void TTimerForm::FormClose() { Timer->SetEnabled(false); }

void TTimerForm::showEvent(QShowEvent* Event) {
    QDialog::showEvent(Event);
    FormShow();
}

void TTimerForm::done(int Result) {
    // The timer stops before the dialog ends, so no tick can accept a dialog that has already been
    // finished.
    FormClose();
    QDialog::done(Result);
}

void TTimerForm::TimerTimer() {
    const uint32_t now = kv::GetTickCount();
    if (TargetTick != 0) {
        // The unsigned difference cast to signed copes with tick counter wraparound: with
        // TargetTick 5 and now 0xFFFFFFF0, 21 ms are left. A time that is due gives zero or less.
        const int64_t left = static_cast<int32_t>(TargetTick - now);
        TimeLabel->setText(QString::fromStdString(TimeText(left)));
        if (left <= 0) accept();
        return;
    }
    // Counting up uses the unsigned difference, which also stays correct across a wrap.
    TimeLabel->setText(QString::fromStdString(TimeText(now - StartTick)));
    if (MainForm && MainForm->Player->IsRunning()) accept();
}

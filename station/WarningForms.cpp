#include "station/WarningForms.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QVBoxLayout>

#include "station/Main.h"

TWarningForm* WarningForm = nullptr;

namespace {
constexpr int ClientWidth = 486;
constexpr int ClientHeight = 95;
}  // namespace

TWarningForm::TWarningForm(QWidget* Parent) : QWidget(Parent), Localizer(*this) {
    setObjectName("TWarningForm");
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    setFixedSize(ClientWidth, ClientHeight);
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Qt::red);
    palette.setColor(QPalette::WindowText, Qt::white);
    setPalette(palette);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    Panel1 = new QLabel(this);
    Panel1->setObjectName("Panel1");
    Panel1->setTextFormat(Qt::PlainText);
    Panel1->setAlignment(Qt::AlignCenter);
    QFont font("Arial");
    font.setPixelSize(29);
    font.setBold(true);
    Panel1->setFont(font);
    layout->addWidget(Panel1);

    Timer = kv::CreateTimer();
    Timer->SetInterval(CloseAfterMs);
    Timer->OnTimer = [this] { TimerTimer(); };
    WarningForm = this;
}

TWarningForm::~TWarningForm() {
    if (WarningForm == this) WarningForm = nullptr;
}

void TWarningForm::ShowWarning(const std::string& Text) {
    Panel1->setText(QString::fromStdString(Text));
    // Enabling a running timer would start its 10 s again.
    if (!Timer->Enabled()) Timer->SetEnabled(true);
    if (MainForm) move(MainForm->geometry().center() - rect().center());
    show();
    raise();
    repaint();
}

void TWarningForm::TimerTimer() { close(); }

void TWarningForm::FormClose() { Timer->SetEnabled(false); }

void TWarningForm::keyPressEvent(QKeyEvent* Event) {
    if (!Event->text().isEmpty()) {
        close();
        return;
    }
    QWidget::keyPressEvent(Event);
}

void TWarningForm::closeEvent(QCloseEvent* Event) {
    FormClose();
    Event->accept();
}

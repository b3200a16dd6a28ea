/*
 * Shows the emergency warning, a fixed-size red frameless window kept on top. ShowWarning sets the
 * text, centres it on the main window and shows it without blocking, and a 10 s timer closes it.
 * An application-wide event filter moves it off any modal window shown while it is up. A character
 * key or the timer closes it, and closing turns the timer off.
 */
#include "station/WarningForms.h"

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QScreen>
#include <QVBoxLayout>

#include "station/Main.h"

TWarningForm* WarningForm = nullptr;

namespace {
constexpr int ClientWidth = 486;
constexpr int ClientHeight = 95;
constexpr int GiveWayGap = 8;  // pixels between the warning and the window it gives way to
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
    // The filter is on the application, so it sees the Show event of every window, including modal
    // boxes opened later.
    qApp->installEventFilter(this);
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
    // A modal box already open when the warning appears is moved away from as well, not only one
    // shown later.
    if (QWidget* modal = QApplication::activeModalWidget()) GiveWayTo(*modal);
    // This paints at once, without waiting for the event loop to return.
    repaint();
}

void TWarningForm::GiveWayTo(const QWidget& Window) {
    const QRect other = Window.frameGeometry();
    const QRect mine = frameGeometry();
    if (&Window == this || !mine.intersects(other)) return;
    // Example: a modal window whose top is at 300 and a warning frame 95 high put the warning at
    // 300 − 8 − 95 = 197.
    int top = other.top() - GiveWayGap - mine.height();
    const QScreen* screen = Window.screen();
    // QRect::bottom is the last row inside, so +1 is the first row below the other window.
    if (screen && top < screen->availableGeometry().top()) top = other.bottom() + 1 + GiveWayGap;
    move(mine.left(), top);
}

bool TWarningForm::eventFilter(QObject* Watched, QEvent* Event) {
    // While the warning is hidden, nothing is moved.
    if (Event->type() == QEvent::Show && isVisible()) {
        const auto* window = qobject_cast<QWidget*>(Watched);
        if (window && window->isWindow() && window->isModal()) GiveWayTo(*window);
    }
    return QWidget::eventFilter(Watched, Event);
}

void TWarningForm::TimerTimer() { close(); }

void TWarningForm::FormClose() { Timer->SetEnabled(false); }

void TWarningForm::keyPressEvent(QKeyEvent* Event) {
    // Keys with no text, such as Shift or the arrows, leave the warning up.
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

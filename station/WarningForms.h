#pragma once
// The emergency warning: a red borderless window on top of the others.
#include <QWidget>
#include <memory>
#include <string>

#include "platform/Timer.h"
#include "ui/QtLocalizer.h"

class QLabel;

class TWarningForm : public QWidget {
    Q_OBJECT
public:
    static constexpr uint32_t CloseAfterMs = 10000;

    explicit TWarningForm(QWidget* Parent = nullptr);
    ~TWarningForm() override;

    TQtLocalizer Localizer;
    QLabel* Panel1 = nullptr;  // the message, filling the window
    std::unique_ptr<kv::ITimer> Timer;

    // Shows Text without blocking; closes by itself 10 s after the first of
    // the warnings shown since it last closed.
    void ShowWarning(const std::string& Text);
    void TimerTimer();
    // Turns the timer off.
    void FormClose();
    // Moves the window off a modal window it covers (a result box with its
    // OK button), above it or, with no room there, below it.
    void GiveWayTo(const QWidget& Window);

protected:
    // A modal window shown while the warning is up is not covered by it.
    bool eventFilter(QObject* Watched, QEvent* Event) override;
    // Any character key closes it (FormKeyPress).
    void keyPressEvent(QKeyEvent* Event) override;
    void closeEvent(QCloseEvent* Event) override;
};

extern TWarningForm* WarningForm;

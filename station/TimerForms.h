#pragma once
// The countdown and wait window of a clock or external start.
#include <QDialog>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/Timer.h"
#include "ui/QtLocalizer.h"

class QLabel;
class QPushButton;

class TTimerForm : public QDialog {
    Q_OBJECT
public:
    static constexpr uint32_t TickMs = 100;

    explicit TTimerForm(QWidget* Parent = nullptr);
    ~TTimerForm() override;

    TQtLocalizer Localizer;
    QLabel* Label1 = nullptr;        // the mode text
    QLabel* TimeLabel = nullptr;     // the time left or waited
    QPushButton* Button1 = nullptr;  // "Отмена"
    std::unique_ptr<kv::ITimer> Timer;

    uint32_t StartTick = 0;   // the wait began
    uint32_t TargetTick = 0;  // the start is due; 0: waiting for the external command

    void FormShow();
    void FormClose();
    // Counts down to TargetTick and accepts when it is due, or counts up and
    // accepts when the show player runs.
    void TimerTimer();

    // The display of a time in ms: the long time of its whole seconds, ".",
    // and the tenths digit; 65300 reads "0:01:05.3".
    static std::string TimeText(int64_t Ms);

    // Every way the window ends (accept, cancel, close icon) turns the timer off.
    void done(int Result) override;

protected:
    void showEvent(QShowEvent* Event) override;
};

extern TTimerForm* TimerForm;

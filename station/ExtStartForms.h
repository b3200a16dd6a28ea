#pragma once
// The start-condition dialog: start by the clock or by an external command.
#include <QDialog>
#include <cstdint>

#include "ui/QtLocalizer.h"

class QGroupBox;
class QLabel;
class QPushButton;
class QRadioButton;
class QTimeEdit;

class TExtStartForm : public QDialog {
    Q_OBJECT
public:
    explicit TExtStartForm(QWidget* Parent = nullptr);
    ~TExtStartForm() override;

    TQtLocalizer Localizer;
    QGroupBox* GroupBox1 = nullptr;        // " Условие запуска "
    QRadioButton* RadioButton1 = nullptr;  // by the system clock
    QLabel* Label1 = nullptr;              // "время запуска:"
    QTimeEdit* DateTimePicker1 = nullptr;  // the time of day of the start
    QRadioButton* RadioButton2 = nullptr;  // by an external command
    QPushButton* Button1 = nullptr;        // "Запуск"
    QPushButton* Button2 = nullptr;        // "Отмена"

    // Asks for the start condition and waits for it; a clock start then
    // starts the show.
    void Execute();

    // The tick count at which a start at TimeOfDayMs is due, counted from the
    // current time of day NowMs and the tick count Now; an earlier time is in
    // the past (no wrap to the next day). Never 0, which the wait window
    // takes for the external command.
    static uint32_t TargetTickFor(int64_t TimeOfDayMs, int64_t NowMs, uint32_t Now);
};

extern TExtStartForm* ExtStartForm;

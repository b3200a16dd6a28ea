#pragma once
// The countdown and wait window of a clock or external start.
#include <QDialog>

#include "ui/QtLocalizer.h"

class TTimerForm : public QDialog {
    Q_OBJECT
public:
    explicit TTimerForm(QWidget* Parent = nullptr);
    ~TTimerForm() override;

    TQtLocalizer Localizer;
};

extern TTimerForm* TimerForm;

#pragma once
// The emergency warning: a red borderless window on top of the others.
#include <QWidget>

#include "ui/QtLocalizer.h"

class TWarningForm : public QWidget {
    Q_OBJECT
public:
    explicit TWarningForm(QWidget* Parent = nullptr);
    ~TWarningForm() override;

    TQtLocalizer Localizer;
};

extern TWarningForm* WarningForm;

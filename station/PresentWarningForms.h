#pragma once
// The warning about consoles missing before a write.
#include <QDialog>

#include "ui/QtLocalizer.h"

class TPresentWarningForm : public QDialog {
    Q_OBJECT
public:
    explicit TPresentWarningForm(QWidget* Parent = nullptr);
    ~TPresentWarningForm() override;

    TQtLocalizer Localizer;
};

extern TPresentWarningForm* PresentWarningForm;

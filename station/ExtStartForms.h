#pragma once
// The start-condition dialog: start by the clock or by an external command.
#include <QDialog>

#include "ui/QtLocalizer.h"

class TExtStartForm : public QDialog {
    Q_OBJECT
public:
    explicit TExtStartForm(QWidget* Parent = nullptr);
    ~TExtStartForm() override;

    TQtLocalizer Localizer;
};

extern TExtStartForm* ExtStartForm;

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

    // Asks for the start condition and waits for it; a clock start then
    // starts the show.
    void Execute();
};

extern TExtStartForm* ExtStartForm;

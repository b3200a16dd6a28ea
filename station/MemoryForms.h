#pragma once
// The memory operations window: scenario write, verify and erase, black-box reading.
#include <QDialog>

#include "ui/QtLocalizer.h"

class TMemoryForm : public QDialog {
    Q_OBJECT
public:
    explicit TMemoryForm(QWidget* Parent = nullptr);
    ~TMemoryForm() override;

    TQtLocalizer Localizer;
};

extern TMemoryForm* MemoryForm;

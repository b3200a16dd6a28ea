#pragma once
// The emergency warning: a red borderless window on top of the others.
#include <QWidget>
#include <string>

#include "ui/QtLocalizer.h"

class TWarningForm : public QWidget {
    Q_OBJECT
public:
    explicit TWarningForm(QWidget* Parent = nullptr);
    ~TWarningForm() override;

    TQtLocalizer Localizer;

    // Shows Text without blocking; closes by itself after 10 s.
    void ShowWarning(const std::string& Text);
};

extern TWarningForm* WarningForm;

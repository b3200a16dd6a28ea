#pragma once
// The warning about consoles missing before a write, or cues that may play
// wrongly: the reason, the bus numbers concerned, and the choice to go on.
#include <QDialog>

#include "ui/QtLocalizer.h"

class QGroupBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;

class TPresentWarningForm : public QDialog {
    Q_OBJECT
public:
    explicit TPresentWarningForm(QWidget* Parent = nullptr);
    ~TPresentWarningForm() override;

    TQtLocalizer Localizer;
    QLabel* Image1 = nullptr;  // the warning icon
    QLabel* Label1 = nullptr;  // the reason
    QGroupBox* GroupBox1 = nullptr;
    QPlainTextEdit* Memo = nullptr;  // the bus numbers
    QPushButton* Button1 = nullptr;  // "Продолжить": accepted
    QPushButton* Button2 = nullptr;  // "Отмена": rejected, also Esc

protected:
    void showEvent(QShowEvent* Event) override;
};

extern TPresentWarningForm* PresentWarningForm;

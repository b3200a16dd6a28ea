#pragma once
// The additional-devices notice.
#include <QDialog>

class QLabel;
class QPushButton;
class QTreeWidget;

class TExternalWarningForm : public QDialog {
    Q_OBJECT
public:
    explicit TExternalWarningForm(QWidget* Parent = nullptr);
    ~TExternalWarningForm() override;

    QLabel* Image1 = nullptr;  // the warning picture of the heading band
    QLabel* Label1 = nullptr;  // the heading
    QTreeWidget* ListView1 = nullptr;
    QPushButton* Button1 = nullptr;  // "Закрыть"

    // The close button takes the focus.
    void FormShow();

protected:
    void showEvent(QShowEvent* Event) override;
};

extern TExternalWarningForm* ExternalWarningForm;

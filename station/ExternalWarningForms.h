#pragma once
// The additional-devices notice.
#include <QDialog>

class TExternalWarningForm : public QDialog {
    Q_OBJECT
public:
    explicit TExternalWarningForm(QWidget* Parent = nullptr);
    ~TExternalWarningForm() override;
};

extern TExternalWarningForm* ExternalWarningForm;

#pragma once
// The clock synchronisation test of the consoles.
#include <QDialog>

class TDebugForm : public QDialog {
    Q_OBJECT
public:
    explicit TDebugForm(QWidget* Parent = nullptr);
    ~TDebugForm() override;
};

extern TDebugForm* DebugForm;

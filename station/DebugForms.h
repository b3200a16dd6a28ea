#pragma once
// The clock synchronisation test of the consoles.
#include <QDialog>

class TDebugForm : public QDialog {
    Q_OBJECT
public:
    explicit TDebugForm(QWidget* Parent = nullptr);
    ~TDebugForm() override;

    // Lists the consoles and shows the window modally.
    void Execute();
};

extern TDebugForm* DebugForm;

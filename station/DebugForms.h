#pragma once
// The clock synchronisation test of the consoles.
#include <QDialog>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/Timer.h"

class QLabel;
class QPushButton;
class QTabWidget;
class QTreeWidget;

class TDebugForm : public QDialog {
    Q_OBJECT
public:
    static constexpr uint32_t SyncTickMs = 100;
    static constexpr int TestCueTimeMs = 3600000;  // one hour on channel 1

    // The list's columns.
    enum TColumn { ColumnId, ColumnChannels, ColumnVersion, ColumnVoltage, ColumnLink, ColumnSync, ColumnCount };

    explicit TDebugForm(QWidget* Parent = nullptr);
    ~TDebugForm() override;

    QTabWidget* PageControl1 = nullptr;
    QTreeWidget* ListView1 = nullptr;
    QPushButton* Button1 = nullptr;  // "Закрыть"
    QPushButton* Button2 = nullptr;  // "Тест"
    QPushButton* Button3 = nullptr;  // "Стоп"
    QLabel* Label1 = nullptr;        // elapsed time of the test
    std::unique_ptr<kv::ITimer> SyncTimer;

    uint32_t StartTick = 0;  // the test began
    // The bus numbers of the consoles the rows show, row by row, as the
    // device list held them when the window was opened. The test addresses
    // these consoles by number, so rows and consoles stay matched whatever the
    // device list does meanwhile.
    std::vector<int> RowNumbers;

    // Lists the consoles and shows the window modally.
    void Execute();
    // "Тест": the test cue and the running time code 0 to the consoles, then the clock reads.
    void Button2Click();
    // "Стоп".
    void Button3Click();
    void SyncTimerTimer();
};

extern TDebugForm* DebugForm;

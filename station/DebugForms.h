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
    // A console whose channel 1 the test gave its cue, by the address it was
    // written to. One that keeps its scenario as cue records had a record
    // replaced by the cue, which putting the empty time back does not restore.
    struct TTestCueConsole {
        int Number, Port, LinkTag;
        bool CueRecords;
    };
    std::vector<TTestCueConsole> TestCueConsoles;
    // The bus numbers of the consoles the rows show, row by row, as the
    // device list held them when the window was opened. The test addresses
    // these consoles by number, so rows and consoles stay matched whatever the
    // device list does meanwhile.
    std::vector<int> RowNumbers;

    // Lists the consoles and shows the window modally.
    void Execute();
    // "Тест": the test cue and the running time code 0 to the consoles, then the clock reads.
    void Button2Click();
    // "Стоп": the clocks stopped, channel 1 emptied again where it can be, the poll back on,
    // and the operator told which consoles need their scenario written again.
    void Button3Click();
    void SyncTimerTimer();
    // Whether the test runs or has left its cue in a console.
    bool TestActive() const;
    // While the test is active: stops the clocks and puts the empty time back
    // into channel 1 of every console of one time per channel the test wrote
    // (a console of cue records is only named), the device poll left as
    // it is; the consoles whose scenario the test changed go to the log only.
    // Ending the program runs it; closing the window runs "Стоп".
    void EndTest();
    // A stop from the line: the test ends as "Стоп" ends it, its box shown
    // once the stop has been handled.
    void EndTestForStop();

private:
    // Both return the numbers of the consoles whose stored scenario the test
    // changed.
    std::vector<int> StopTest();
    std::vector<int> RemoveTestCues();
    // Logs which consoles need their scenario written again, and with ShowBox
    // tells the operator in a box; nothing when Numbers is empty.
    void ReportChangedScenarios(const std::vector<int>& Numbers, bool ShowBox);
};

extern TDebugForm* DebugForm;

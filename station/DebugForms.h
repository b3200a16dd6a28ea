#pragma once
// The clock synchronisation test of the consoles.
#include <QDialog>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "core/kv_ports.h"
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
    // "Тест" first asks every station for its status and waits this long for
    // the answers: the test starts every console's show clock, and a running
    // time code starts another station's armed show.
    static constexpr uint32_t StatusWaitMs = 300;
    std::unique_ptr<kv::ITimer> StatusTimer;
    // The answers to that request: station number and launch state.
    std::map<int, uint8_t> StationStates;
    // The operator has agreed and the stations are asked again: one armed
    // while the question was open would start on the test's time code.
    bool AskingAgain = false;
    // A console whose channel 1 the test gave its cue, by the address it was
    // written to, with the time channel 1 held before: it goes back there
    // when the test ends, so a scenario's cue on channel 1 is not lost.
    struct TTestCueConsole {
        int Number, Port, LinkTag;
        int HeldTimeMs;
    };
    std::vector<TTestCueConsole> TestCueConsoles;
    // The bus numbers of the consoles the rows show, row by row, as the
    // device list held them when the window was opened. The test addresses
    // these consoles by number, so rows and consoles stay matched whatever the
    // device list does meanwhile.
    std::vector<int> RowNumbers;

    // Lists the consoles and shows the window modally.
    void Execute();
    // "Тест": asks the other stations for their status; the test starts when
    // the answers are in (StatusTimerTimer).
    void Button2Click();
    // No station armed or running, and the operator agrees: the stations are
    // asked once more, and if still none is armed or running, the test cue
    // to the consoles of one fire time per channel, the running time code 0
    // to every console, then the clock reads. A console that keeps its
    // scenario as cue records gets no test cue: the cue would take the place
    // of a record of its scenario. Its clock runs on the time code all the
    // same.
    void StatusTimerTimer();
    // A packet from the line, as the main window hands it on: the status answers.
    void HandlePacket(const TPacket& Packet);
    // "Стоп": the clocks stopped, channel 1 emptied again, the poll back on.
    void Button3Click();
    void SyncTimerTimer();
    // Whether the test runs or has left its cue in a console.
    bool TestActive() const;
    // A test that waits for the status answers does not start. While the test
    // is active: stops the clocks and puts the empty time back into channel 1
    // of every console the test wrote, the device poll left as it is. Ending
    // the program runs it; closing the window does the same through "Стоп".
    void EndTest();
    // A stop from the line: a test not yet started does not start, a running
    // one ends as "Стоп" ends it.
    void EndTestForStop();

private:
    void AskStations();
    // Warns and logs that the test does not start for the busy stations.
    void RefuseFor(const std::vector<int>& Busy);
    void StartTest();
    void StopTest();
    // The status answers that name a station armed or running a show.
    std::vector<int> BusyStations() const;
};

extern TDebugForm* DebugForm;

#pragma once
// The control station's main window: its start-up (log file, settings, the
// firing core's long-lived objects, event wiring, opening the converters), its
// first showing, and closing.
#include <QMainWindow>
#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "core/kv_ports.h"
#include "platform/Timer.h"
#include "ui/QtLocalizer.h"
#include "utils/IniFile.h"

class QAction;
class QLabel;
class QToolButton;
class TExtPlayer;
class TProjects;
class TShape;
namespace kv {
class TKeyFilter;
}

// The settings file's defaults.
inline constexpr int DefaultStartKey = 116;  // F5

class TMainForm : public QMainWindow {
    Q_OBJECT
public:
    // ProgramFolder, with its trailing '/', holds the settings file and the
    // "logs" folder. Creating the window runs FormCreate.
    explicit TMainForm(std::string ProgramFolder, QWidget* Parent = nullptr);
    ~TMainForm() override;

    // The launch state, launch mode and control mode a project slot keeps.
    struct TSlotModes {
        uint8_t WorkState = 0;
        uint8_t LaunchMode = 0;
        uint8_t ControlMode = 0;
    };
    static constexpr int SlotCount = 8;

    TQtLocalizer Localizer;
    TIniFile Ini;
    const std::string ProgramFolder;

    int StartKey = DefaultStartKey;
    int FlashPhase = 0;
    bool Testing = false;
    bool Searching = false;
    bool PortFailed = false;
    bool HVUpdating = false;
    int BatteryPercent = 100;
    int PollIndex = 0;
    int TestIndex = -1;
    int ManualIndex = -1;
    int ManualPage = 0;

    std::unique_ptr<TProjects> Projects;
    int ProjectIndex = 0;
    std::unique_ptr<TExtPlayer> Player;
    std::array<std::string, SlotCount> SoundFiles;
    std::array<int32_t, SlotCount> SoundLengths{};
    std::array<TSlotModes, SlotCount> SlotModes{};

    // Timers.
    std::unique_ptr<kv::ITimer> IdleTimer;      // device poll, 500 ms
    std::unique_ptr<kv::ITimer> SoundTimer;     // soundtrack display, 200 ms
    std::unique_ptr<kv::ITimer> ErrFlashTimer;  // blinking lamps, 700 ms
    std::unique_ptr<kv::ITimer> PCPowerTimer;   // PC battery, 5000 ms

    // Components.
    QLabel* VersionLabel = nullptr;
    TShape* RS485 = nullptr;
    QLabel* RS485Label = nullptr;
    QToolButton* SearchBtn = nullptr;
    QToolButton* StartBtn = nullptr;
    QAction* ExitAction = nullptr;
    kv::TKeyFilter* KeyFilter = nullptr;

    void FormCreate();
    void FormShow();
    // Whether the window may close now: not while a show runs.
    bool FormCloseQuery();
    void FormClose();
    void ExitActionExecute();

    // Line and device events.
    void DoPortPacket(const TPacket& Packet, int Port);
    void DoPortConnect();
    void DoPortDisconnect();
    void DoDeviceChange(int Number);
    void DoSearchProgress(int Percent, int Number);

    // Player events.
    void DoPlayerPoll();
    void DoPlayerPosition(int32_t Position);
    void DoPlayerStateChange();
    void DoRemoteStop();
    void DoChannelChecked(int32_t Console, int32_t Channel);
    void DoChannelFired(int32_t Console, int32_t Channel);

    // Timer ticks.
    void IdleTimerTimer();
    void SoundTimerTimer();
    void ErrFlashTimerTimer();
    void PCPowerTimerTimer();

    void UpdateButtons();
    void ShowProject();
    // Every key press that no enabled action took.
    void ApplicationEventsShortCut(uint16_t Key, bool& Handled);

protected:
    void showEvent(QShowEvent* Event) override;
    void closeEvent(QCloseEvent* Event) override;

private:
    void CreateComponents();
    void CreateTimers();
    void ShowConverterCount(int Count);

    bool shown_ = false;
};

// The log file of this run in Folder's "logs" folder: today's short date, "_",
// the smallest running number from 0 without a file yet, ".log".
std::string ComposeLogFileName(const std::string& Folder);
// The start key of the settings: keys/StartBtn, decimal or hexadecimal ("$20",
// "0x20"); a missing key or text that is no integer gives the default.
int ReadStartKey(const TIniFile& Ini);
// A resistance bound of the settings: settings/Key, or DefaultText when the
// key is missing, with '.' or ',' as the decimal separator; unreadable text is 0.
double ReadResistBound(const TIniFile& Ini, const char* Key, const char* DefaultText);

extern TMainForm* MainForm;

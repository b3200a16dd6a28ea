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
#include "station/Launch.h"
#include "ui/FileDialog.h"
#include "ui/QtLocalizer.h"
#include "utils/Files.h"
#include "utils/IniFile.h"

class QAction;
class QColor;
class QGridLayout;
class QHBoxLayout;
class QLabel;
class QToolButton;
class QTreeView;
class TCueListModel;
class QVBoxLayout;
class TCommonControl;
class TExtPlayer;
class TProjects;
class TShape;
namespace kv {
class TKeyFilter;
}

// The settings file's defaults.
inline constexpr int DefaultStartKey = 116;  // F5

class TMainForm : public QMainWindow, public ILaunchUi {
    Q_OBJECT
public:
    // ProgramFolder, with its trailing '/', holds the settings file and the
    // "logs" folder. Creating the window runs FormCreate.
    explicit TMainForm(std::string ProgramFolder, QWidget* Parent = nullptr);
    ~TMainForm() override;

    static constexpr int SlotCount = TLaunch::SlotCount;

    TQtLocalizer Localizer;
    TIniFile Ini;
    const std::string ProgramFolder;

    int StartKey = DefaultStartKey;
    int FlashPhase = 0;
    bool Testing = false;
    bool Searching = false;
    bool PortFailed = false;
    std::vector<bool> ConvertersShownOpen;  // per converter, as the log last told it
    bool HVUpdating = false;
    int BatteryPercent = 100;
    int PollIndex = 0;
    int TestIndex = -1;
    int ManualIndex = -1;
    int ManualPage = 0;

    std::unique_ptr<TProjects> Projects;
    int ProjectIndex = 0;
    std::unique_ptr<TExtPlayer> Player;
    // The launch rules over Player: arming, start, stop, the fire and step
    // keys, the starts by the clock and by an external command.
    std::unique_ptr<TLaunch> Launch;
    std::array<std::string, SlotCount> SoundFiles;
    std::array<int32_t, SlotCount> SoundLengths{};

    // Timers.
    std::unique_ptr<kv::ITimer> IdleTimer;      // device poll, 500 ms
    std::unique_ptr<kv::ITimer> SoundTimer;     // soundtrack display, 200 ms
    std::unique_ptr<kv::ITimer> ErrFlashTimer;  // blinking lamps, 700 ms
    std::unique_ptr<kv::ITimer> PCPowerTimer;   // PC battery, 5000 ms

    // ---- Components that several concerns of the window share ----
    // The window is a left column (mode buttons, console status lines, radio
    // lamps) beside the views: a row of lamps, the view and search buttons,
    // then the launch view or the test view.
    QVBoxLayout* LeftColumn = nullptr;  // SpeedButton2/3 on top, then the status display
    // The state lamps above the views, RS485 first, in rows of LampsPerRow so
    // that the window fits a screen 1024 pixels wide.
    QGridLayout* LampRow = nullptr;
    static constexpr int LampsPerRow = 5;
    QLabel* VersionLabel = nullptr;
    TShape* RS485 = nullptr;
    QLabel* RS485Label = nullptr;
    QToolButton* TestBtn = nullptr;       // "<TAB> Тест", latching: down is the test view
    QToolButton* SearchBtn = nullptr;     // "<F10> Поиск", latching: down while searching
    QToolButton* SpeedButton2 = nullptr;  // "Режим теста"
    QToolButton* SpeedButton3 = nullptr;  // "Режим пуска"

    // The launch view.
    QWidget* LaunchPanel = nullptr;
    QWidget* Panel20 = nullptr;  // its button row
    QToolButton* ProjectBtn = nullptr;
    QToolButton* SoundBtn = nullptr;
    QToolButton* BeginBtn = nullptr;
    QToolButton* StartBtn = nullptr;
    QToolButton* StopBtn = nullptr;
    QToolButton* SaveBtn = nullptr;
    QToolButton* CheckBtn = nullptr;
    QWidget* TimePanel = nullptr;      // position and times; hidden while searching
    QWidget* SearchPanel = nullptr;    // search progress; shown while searching
    QLabel* Label55 = nullptr;         // tempo
    QLabel* Label42 = nullptr;         // offset in ms
    QLabel* Label49 = nullptr;         // offset as a distance
    QWidget* Panel25 = nullptr;        // holds the cue list
    QTreeView* List = nullptr;         // the cue list
    TCueListModel* CueRows = nullptr;  // its rows, read from the current slot's cues
    QWidget* ManualPanel = nullptr;    // the 40 manual firing keys
    QWidget* ManualPanel2 = nullptr;   // console and page of the manual panel

    // The test view.
    QWidget* TestPanel = nullptr;
    QWidget* TestHeaderPanel = nullptr;   // the shown console's values
    QToolButton* SpeedButton1 = nullptr;  // "Изменить ID пульта..."
    QToolButton* UpBtn = nullptr;
    QToolButton* DownBtn = nullptr;
    QToolButton* ControlTestBtn = nullptr;
    QToolButton* TestAllBtn = nullptr;
    QToolButton* TestStopBtn = nullptr;
    QToolButton* SoundTestBtn = nullptr;
    QToolButton* SoundVolBtn = nullptr;
    QWidget* TestControlsPanel = nullptr;    // channel grid of an ordinary console
    QWidget* TestHVControlsPanel = nullptr;  // high-voltage console
    QWidget* TestMotorPanel = nullptr;       // motor console

    // The action list, with the shortcuts of the keyboard map.
    QAction* ControlAction = nullptr;
    QAction* ModeAction = nullptr;
    QAction* ExtStartAction = nullptr;
    QAction* ExitAction = nullptr;
    QAction* ColorAction = nullptr;
    QAction* PowerUpGlobal = nullptr;
    QAction* PowerDownGlobal = nullptr;
    QAction* DebugAction = nullptr;
    QAction* ClearMemAction = nullptr;
    QAction* ReadMemLogAction = nullptr;
    QAction* SavePDUAction = nullptr;
    QAction* CheckPDUAction = nullptr;
    kv::TKeyFilter* KeyFilter = nullptr;

    // ---- Start-up and closing (Main.cpp) ----
    void FormCreate();
    void FormShow();
    // Whether the window may close now: not while a show runs.
    bool FormCloseQuery();
    void FormClose();
    void ExitActionExecute();

    // ---- Device status display and search (MainStatus.cpp) ----
    void BuildDevicePanels();
    void DoDeviceChange(int Number);
    void IdleTimerTimer();
    // Makes Port the station's port: the device list and the player send
    // through it; its converter events come here, and each packet it hands
    // over goes to the device list, then the player, then the debug window.
    void UsePort(TPortProto& Port);
    void DoPortConnect();
    void DoPortDisconnect();
    // The converters as they are now: the label counts the open ones, the
    // lamp is lime only when every listed one is open, and the log names each
    // converter once when it is lost or refused and once when it is back.
    void ShowConverters();
    // A converter's echo stopped coming back, or came back: a log line naming
    // it; the lamp and the count stay as they are.
    void DoEchoLost(int Port);
    void DoEchoBack(int Port);
    void ErrFlashTimerTimer();
    void PCPowerTimerTimer();
    void SearchBtnClick();
    void DoSearchProgress(int Percent, int Number);
    void UpdateButtons();
    void UpdateLeds();
    void ActionListUpdate();

    // The left column: one status line per console (in device-list order, as
    // many as there are consoles) and the radio-module lamps R240..R254.
    QWidget* DevPanel = nullptr;
    QList<QLabel*> DevicePanels;
    std::array<TShape*, 15> RadioLamps{};  // RadioLamps[n - 240] is "R" + n
    // The state lamps beside RS485; each lamp carries its label.
    TShape* WaitLed = nullptr;
    QLabel* WaitLabel = nullptr;  // "Ожидание" or "Поиск..."
    TShape* WorkLed = nullptr;
    TShape* WorkAutoLed = nullptr;
    TShape* WorkManualLed = nullptr;
    TShape* DirectLed = nullptr;
    TShape* AutoLed = nullptr;
    TShape* DCLed = nullptr;
    QLabel* DCLabel = nullptr;  // "Батарея"
    TShape* PowerPercLed = nullptr;
    class QProgressBar* PowerProgressor = nullptr;  // the battery gauge (declares ::QProgressBar)
    // The search panel's values: cycle, current bus number, converters,
    // consoles, radio modules, remote control.
    QLabel* Label81 = nullptr;
    QLabel* Label82 = nullptr;
    QLabel* Label83 = nullptr;
    QLabel* Label84 = nullptr;
    QLabel* Label85 = nullptr;
    QLabel* Label86 = nullptr;

    // The lamp of radio module Number (240..254), or nullptr.
    TShape* RadioLamp(int Number) const;
    // Lit: lime with black label text; unlit: button face with window text.
    static void LightLamp(TShape& Lamp, bool Lit);
    // Rewrites a status line's colours from its console.
    static void ColorStatusLine(QLabel& Line, const TCommonControl& Console);

    // ---- Keyboard map (MainKeys.cpp) ----
    // Every key press that no enabled action took.
    void ApplicationEventsShortCut(uint16_t Key, bool& Handled);
    void ControlActionExecute();
    // The manual firing keys: the key at position k fires channel
    // ManualPage * 40 + k of the console on the manual panel.
    static const std::array<uint16_t, 40> ManualKeys;
    // Hands the key filter's dispatch to this window: the actions' enabling
    // before each key, then the keyboard handler.
    void ConnectKeyMap();
    // The parts of the keyboard handler.
    void BothViewsKey(uint16_t Key, bool& Handled);
    void TestViewKey(uint16_t Key, bool& Handled);
    void ManualFireKey(uint16_t Key, bool& Handled);
    void StepFireKey(uint16_t Key, bool& Handled);
    void LaunchViewKey(uint16_t Key, bool& Handled);
    void ManualPanelKey(uint16_t Key);
    enum class TForcing { On, Off };
    // LogOnly: a running channel test keeps the command off the line.
    enum class TForcingSend { Send, LogOnly };
    void ForcingKey(TCommonControl& Console, TForcing Forcing, TForcingSend Send);
    void ChangeTempo(int Step);
    void ChangeOffset(int Step);
    // The first selected row of List, -1 for none.
    int SelectedCueRow() const;
    // Selects and focuses row Row of List and scrolls it into view.
    void SelectCueRow(int Row);

    // ---- Show operation (MainShow.cpp) ----
    void SelectProjectSlot(int Slot);
    void SoundBtnClick();
    void ProjectBtnClick();
    void ShowProject();
    void StartBtnClick();
    void StopBtnClick();
    void BeginBtnClick();
    void DoPlayerPosition(int32_t Position);
    void DoPlayerPoll();
    void SoundTimerTimer();
    void ModeActionExecute();
    void ShowManualKeys();
    void DoChannelFired(int32_t Console, int32_t Channel);
    void DoChannelChecked(int32_t Console, int32_t Channel);
    void SoundVolBtnClick();
    void ExtStartActionExecute();
    static constexpr int ManualKeyCount = 40;
    QObject* OpenDialog = nullptr;       // scenario files; its filter in FileFilterProperty
    QObject* OpenSoundDialog = nullptr;  // soundtrack files
    QWidget* Panel19 = nullptr;          // the slot strip
    QLabel* Label30 = nullptr;           // "С:"
    QLabel* Label44 = nullptr;           // "Ф:"
    std::array<TShape*, SlotCount> PLed{};
    std::array<QLabel*, SlotCount> PLabel{};  // scenario duration
    std::array<QLabel*, SlotCount> SLabel{};  // soundtrack length
    QLabel* ProjectName = nullptr;
    QLabel* SoundName = nullptr;
    QLabel* TimeLabel = nullptr;  // show position
    QLabel* Label52 = nullptr;
    QLabel* Label53 = nullptr;  // time to the end of the scenario
    QLabel* Label87 = nullptr;
    QLabel* Label88 = nullptr;  // time to the end of the soundtrack
    QLabel* Label89 = nullptr;
    QLabel* Label90 = nullptr;  // soundtrack position
    QLabel* Label43 = nullptr;
    QLabel* Label45 = nullptr;  // console on the manual panel
    QLabel* Label41 = nullptr;
    QLabel* Label47 = nullptr;                   // page of the manual panel
    std::array<TShape*, ManualKeyCount> Key{};   // key caps
    std::array<QLabel*, ManualKeyCount> LKey{};  // channel on the cap
    std::array<QLabel*, ManualKeyCount> BKey{};  // keyboard key under the cap
    // The console shown on the manual panel, or nullptr.
    TCommonControl* ManualConsole() const;
    // Key KeyIndex of the manual panel showing Channel of Console; a channel
    // the console lacks gets a cap of NoChannelColor.
    void DrawManualKey(int KeyIndex, const TCommonControl& Console, int Channel, const QColor& NoChannelColor);
    // The current slot's soundtrack record taken from the soundtrack player.
    void RefreshSoundRecord();
    // The manual panel or the cue list, by the launch mode.
    void ShowLaunchModePanels();

    // ---- Channel test view (MainTest.cpp) ----
    bool IsTestMode() const;
    void TestBtnClick();
    void UpBtnClick();
    void DownBtnClick();
    TCommonControl* TestDevice() const;
    void ShowTestView();
    void DrawChannelsGraph();
    void ShowDeviceInfo();
    bool TestChannels();
    void ControlTestBtnClick();
    void TestAllBtnClick();
    void TestStopBtnClick();
    void SaveChannelsBtnClick();
    void ColorActionExecute();
    void DebugActionExecute();

    bool TestStopRequest = false;  // the operator asked the running test to stop
    // The header's values of the console shown.
    QLabel* Label10 = nullptr;  // number
    QLabel* Label11 = nullptr;  // channel count
    QLabel* Label12 = nullptr;  // firmware version
    QLabel* Label59 = nullptr;  // forcing
    QLabel* Label60 = nullptr;  // output voltage
    QLabel* Label61 = nullptr;  // supply voltage
    QLabel* Label99 = nullptr;  // temperature
    // The paint box of the channel grid in TestControlsPanel; its paint event
    // runs ShowTestView and copies the grid drawn off-screen.
    QWidget* ControlsChannelsGraph = nullptr;
    // The report's save dialog: its file filter, localizable.
    QObject* SaveDialog = nullptr;
    // Value in fixed notation with Decimals decimals and the system's decimal
    // separator, as the header and the grid show numbers.
    static std::string FixedText(double Value, int Decimals);

    // ---- High-voltage and motor panels, console number, console modes (MainPanels.cpp) ----
    void ShowHVPanel();
    void seHVEChange();
    void z2Click(int Row);
    void Button9Click();
    void Button10Click();
    void Button11Click();
    void Button12Click();
    void Button13Click();
    void TrackBar1Change();
    void TrackBar2Change();
    void SpeedButton1Click();
    void SpeedButton2Click();
    void SpeedButton3Click();
    void PowerUpGlobalExecute();
    void PowerDownGlobalExecute();
    // The charge voltage of a high-voltage console's channel with Resistance
    // ohms at Energy: the root of R x 100 x E rounded, within 1 to 450.
    static int ChargeVoltageFor(double Resistance, int Energy);
    static constexpr int HVRowCount = 16;  // the panel shows channels 1 to 16
    class QSpinBox* seHVE = nullptr;
    std::array<QLabel*, HVRowCount> HVLabels{};             // HV0..HV15: resistance
    std::array<QLabel*, HVRowCount> VLabels{};              // V0..V15: charge voltage
    std::array<class QPushButton*, HVRowCount> ZButtons{};  // z0..z15: "Заряд"
    class QSlider* TrackBar1 = nullptr;                     // motor speed
    class QSlider* TrackBar2 = nullptr;                     // rotation time, tenths of a second
    QLabel* Label73 = nullptr;
    QLabel* Label74 = nullptr;
    QPushButton* Button9 = nullptr;
    QPushButton* Button10 = nullptr;
    QPushButton* Button11 = nullptr;
    QPushButton* Button12 = nullptr;
    QPushButton* Button13 = nullptr;
    void CreateHVPanel();
    void CreateMotorPanel();
    void ChangeConsoleNumber(TCommonControl& Console);
    // Step for every console of the device list, in list order.
    void ForEachConsole(void (*Step)(TCommonControl& Console));

    // ---- Memory operations (MainMemory.cpp) ----
    void SaveBtnClick();
    void CheckBtnClick();
    void ClearMemActionExecute();
    void ReadMemLogActionExecute();
    void SavePDUActionExecute();
    void CheckPDUActionExecute();
    // The checks before writing: true to go on. Both list the bus numbers
    // concerned in the present warning window and ask the operator.
    bool CheckScenarioConsoles();
    bool CheckScenarioOrder();
    // Connects SaveBtn and CheckBtn (called by CreateComponents).
    void CreateMemoryComponents();

    // ---- What the launch rules show (MainShow.cpp) ----
    std::string Text(int Index, const std::string& Default) const override;
    bool OperationRuns() const override;
    // A stop from the line during a device search or a channel test leaves
    // the poll to them: they switch it on again when they end.
    void ShowStartedOrStopped() override;
    void ShowLaunchState() override;
    void ShowNextCue(int Index) override;
    void WarnOfStop(const std::string& Text) override;
    void EndOperationsForStop() override;

protected:
    void showEvent(QShowEvent* Event) override;
    void closeEvent(QCloseEvent* Event) override;

private:
    void CreateComponents();
    void CreateActions();
    void CreateTimers();
    // Converter Port as the log names it: its number from 1 and its path.
    std::string ConverterText(int Port);
    // The RS485 lamp lit steady, its label black: converters are open.
    void LightConverterLamp();
    // Each concern builds its own components into the shared containers.
    void CreateStatusComponents();
    void CreateShowComponents();
    void CreateTestComponents();
    void CreatePanelComponents();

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
// The station's words for a file error box: texts 121 "Ошибка чтения файла",
// 122 "Ошибка записи файла" and 123 "это не обычный файл".
TFileErrorTexts StationFileErrorTexts();
// The station's words in its file dialogs: texts 162 to 174, and 124 for the
// question before a file is replaced.
kv::TFileDialogTexts StationFileDialogTexts();

extern TMainForm* MainForm;

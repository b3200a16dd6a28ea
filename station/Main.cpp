/*
 * Builds and starts the control station's main window, and holds the helpers its start-up uses.
 * The constructor builds the widgets, actions and key map, then the timers, then runs FormCreate.
 * FormCreate names the run's log, reads the settings, and creates the port protocol, device list,
 * player and launch rules in that order, each over the one before. It then wires their callbacks
 * to the window and opens the port. The first showEvent runs FormShow once, which localizes the
 * texts and starts the poll and battery timers. A close is refused while the player runs; an
 * accepted one logs the exit and quits the application.
 */
#include "station/Main.h"

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>
#include <filesystem>
#include <initializer_list>
#include <system_error>
#include <tuple>
#include <utility>

#include "core/BassFiles.h"
#include "core/CommonFiles.h"
#include "core/kv_controls.h"
#include "core/kv_players.h"
#include "station/CueListModel.h"
#include "station/WarningForms.h"
#include "ui/KeyFilter.h"
#include "ui/Shape.h"
#include "utils/FormatSettings.h"
#include "utils/Logs.h"
#include "utils/VtMisc.h"

// Set by the constructor and cleared by the destructor only while it still points at that window,
// so destroying an older window never clears a newer one.
TMainForm* MainForm = nullptr;

namespace {

// Handed to CreatePortProto in FormCreate.
constexpr int MaxConverters = 16;
// Becomes PortProto->Timeout after UsePort and before the port opens.
constexpr int32_t ReplyTimeoutMs = 70;

QString ToQt(const std::string& Text) { return QString::fromStdString(Text); }

}  // namespace

std::string ComposeLogFileName(const std::string& Folder) {
    const kv::TDateTimeParts today = kv::NowLocal();
    const std::string stem = Folder + "logs/" + kv::DateToStr(today.Year, today.Month, today.Day) + "_";
    // Counts up from 0 and stops at the first name with no file. With today's _0.log and _1.log
    // present, the name ends in _2.log.
    for (int n = 0;; ++n) {
        std::string name = stem + std::to_string(n) + ".log";
        // A folder that cannot be looked into ends the probe too: the first
        // write then fails and switches file logging off.
        std::error_code error;
        if (!std::filesystem::exists(name, error)) return name;
    }
}

int ReadStartKey(const TIniFile& Ini) {
    const auto text = Ini.FindValue("keys", "StartBtn");
    // A missing key and an empty value both give DefaultStartKey (116); an empty value must stop
    // here, because probe.back() below needs at least one character.
    if (!text || text->empty()) return DefaultStartKey;
    // Any non-zero reading is taken as it stands, e.g. "32" gives 32, which FormShow turns into
    // the <SPACE> caption.
    const int key = StrToIntZero(*text);
    if (key != 0) return key;
    // StrToIntZero answers 0 also for text that is no integer. A text that
    // reads as 0 ends in the digit 0, and with a 1 in its place it still
    // reads, as a number other than 0; text that is no integer stays unread.
    std::string probe = *text;
    // Traced: "0" becomes "1", which reads 1, so 0 is returned. "$0" becomes "$1" and also gives
    // 0. "ab0" becomes "ab1", which still reads 0, so it gives the default. "ab" fails the first
    // test and gives the default.
    if (probe.back() != '0') return DefaultStartKey;
    probe.back() = '1';
    return StrToIntZero(probe) != 0 ? 0 : DefaultStartKey;
}

double ReadResistBound(const TIniFile& Ini, const char* Key, const char* DefaultText) {
    // The default text goes through the same parse as a value from the file, so a missing
    // ConnectResist gives 20.0.
    return static_cast<double>(StrToFloatAnySep(Ini.ReadString("settings", Key, DefaultText)));
}

// Each field starts from the built-in wording of a default TFileErrorTexts, and GetLocalizedString
// is given it as the fallback. The braces follow the struct's member order Read, Write,
// NotRegular.
TFileErrorTexts StationFileErrorTexts() {
    const TFileErrorTexts builtIn;
    return {GetLocalizedString(121, builtIn.Read), GetLocalizedString(122, builtIn.Write),
            GetLocalizedString(123, builtIn.NotRegular)};
}

kv::TFileDialogTexts StationFileDialogTexts() {
    const kv::TFileDialogTexts builtIn;
    // The braces follow TFileDialogTexts' member order, not the text numbers, which is why 124
    // (Replace) comes last.
    return {GetLocalizedString(162, builtIn.Open),     GetLocalizedString(163, builtIn.Save),
            GetLocalizedString(164, builtIn.Cancel),   GetLocalizedString(165, builtIn.Folder),
            GetLocalizedString(166, builtIn.FileName), GetLocalizedString(167, builtIn.FileType),
            GetLocalizedString(168, builtIn.Up),       GetLocalizedString(169, builtIn.Home),
            GetLocalizedString(170, builtIn.NoFolder), GetLocalizedString(171, builtIn.NoFile),
            GetLocalizedString(172, builtIn.NoAccess), GetLocalizedString(173, builtIn.NotReadable),
            GetLocalizedString(174, builtIn.NoWrite),  GetLocalizedString(124, builtIn.Replace)};
}

// The timers must exist before FormCreate, which switches SoundTimer on or off. CreateComponents
// runs before both, so the widgets are there when the later steps fill and show them.
TMainForm::TMainForm(std::string ProgramFolder, QWidget* Parent)
    : QMainWindow(Parent), Localizer(*this), ProgramFolder(std::move(ProgramFolder)) {
    setObjectName("TMainForm");
    MainForm = this;
    CreateComponents();
    CreateTimers();
    FormCreate();
}

TMainForm::~TMainForm() {
    if (MainForm == this) MainForm = nullptr;
}

namespace {

// Every button refuses keyboard focus. Latching makes it checkable, as TestBtn and SearchBtn are,
// whose down state marks the test view or a running search.
QToolButton* MakeSpeedButton(QWidget* Parent, QLayout* Layout, const char* Name, const char* Caption,
                             bool Latching = false) {
    auto* button = new QToolButton(Parent);
    button->setText(QString::fromUtf8(Caption));
    button->setCheckable(Latching);
    button->setFocusPolicy(Qt::NoFocus);
    TagComponent(*button, Name, TComponentKind::SpeedButton);
    Layout->addWidget(button);
    return button;
}

QWidget* MakePanel(QWidget* Parent, const char* Name) {
    auto* panel = new QWidget(Parent);
    panel->setObjectName(Name);
    return panel;
}

}  // namespace

// The shared containers (LeftColumn, LampRow, the launch and test views) are built first, so that
// the Create*Components calls can add their widgets into them. The key filter is installed only
// after the actions and shortcuts exist.
void TMainForm::CreateComponents() {
    auto* central = new QWidget(this);
    setCentralWidget(central);
    auto* columns = new QHBoxLayout(central);

    LeftColumn = new QVBoxLayout;
    auto* modeButtons = new QHBoxLayout;
    SpeedButton2 = MakeSpeedButton(central, modeButtons, "SpeedButton2", "Режим теста");
    SpeedButton3 = MakeSpeedButton(central, modeButtons, "SpeedButton3", "Режим пуска");
    LeftColumn->addLayout(modeButtons);
    columns->addLayout(LeftColumn);

    auto* views = new QVBoxLayout;
    // Stretch 1 gives the views all spare width; the left column keeps its natural width.
    columns->addLayout(views, 1);

    auto* header = new QHBoxLayout;
    VersionLabel = new QLabel(central);
    VersionLabel->setTextFormat(Qt::PlainText);
    TagComponent(*VersionLabel, "VersionLabel", TComponentKind::Label);
    header->addWidget(VersionLabel);
    header->addStretch();
    views->addLayout(header);

    LampRow = new QGridLayout;
    RS485 = new TShape(central);
    TagComponent(*RS485, "RS485", TComponentKind::Shape);
    // RS485 is the first lamp of LampRow, at row 0, column 0; the status code places the other
    // lamps after it.
    RS485->setFixedSize(96, 22);
    auto* lampLayout = new QHBoxLayout(RS485);
    lampLayout->setContentsMargins(0, 0, 0, 0);
    RS485Label = new QLabel("RS485: 0", RS485);
    RS485Label->setTextFormat(Qt::PlainText);
    RS485Label->setAlignment(Qt::AlignCenter);
    TagComponent(*RS485Label, "RS485Label", TComponentKind::Label);
    lampLayout->addWidget(RS485Label);
    LampRow->addWidget(RS485, 0, 0);
    views->addLayout(LampRow);

    auto* viewButtons = new QHBoxLayout;
    TestBtn = MakeSpeedButton(central, viewButtons, "TestBtn", "<TAB> Тест", true);
    SearchBtn = MakeSpeedButton(central, viewButtons, "SearchBtn", "<F10> Поиск", true);
    viewButtons->addStretch();
    views->addLayout(viewButtons);

    // The launch view: its button row, the time or search panel, the cue list
    // or the manual panel.
    LaunchPanel = MakePanel(central, "LaunchPanel");
    auto* launch = new QVBoxLayout(LaunchPanel);
    // The window's own margins frame the views; nested panels add none, so
    // that the button rows fit a screen 1024 pixels wide.
    launch->setContentsMargins(0, 0, 0, 0);
    Panel20 = MakePanel(LaunchPanel, "Panel20");
    auto* launchButtons = new QHBoxLayout(Panel20);
    launchButtons->setContentsMargins(0, 0, 0, 0);
    ProjectBtn = MakeSpeedButton(Panel20, launchButtons, "ProjectBtn", "<F2> Сценарий");
    SoundBtn = MakeSpeedButton(Panel20, launchButtons, "SoundBtn", "<F3> Фоногр.");
    BeginBtn = MakeSpeedButton(Panel20, launchButtons, "BeginBtn", "<F4> В начало");
    StartBtn = MakeSpeedButton(Panel20, launchButtons, "StartBtn", "<F5> Старт");
    StopBtn = MakeSpeedButton(Panel20, launchButtons, "StopBtn", "<F6> Стоп");
    SaveBtn = MakeSpeedButton(Panel20, launchButtons, "SaveBtn", "<F8> Запись");
    CheckBtn = MakeSpeedButton(Panel20, launchButtons, "CheckBtn", "<F9> Проверка");
    launchButtons->addStretch();
    launch->addWidget(Panel20);
    TimePanel = MakePanel(LaunchPanel, "TimePanel");
    launch->addWidget(TimePanel);
    SearchPanel = MakePanel(LaunchPanel, "SearchPanel");
    SearchPanel->hide();
    launch->addWidget(SearchPanel);
    // Tempo, offset and its distance, as they stand at start: 100 %, no offset.
    for (auto [label, name, text] :
         {std::tuple{&Label55, "Label55", "100%"}, {&Label42, "Label42", "0 мс"}, {&Label49, "Label49", "~0 м"}}) {
        *label = new QLabel(QString::fromUtf8(text), TimePanel);
        (*label)->setTextFormat(Qt::PlainText);
        TagComponent(**label, name, TComponentKind::Label);
    }
    Panel25 = MakePanel(LaunchPanel, "Panel25");
    auto* cueList = new QVBoxLayout(Panel25);
    List = new QTreeView(Panel25);
    CueRows = new TCueListModel(List);
    List->setModel(CueRows);
    List->setHeaderHidden(true);
    TagComponent(*List, "List", TComponentKind::ListView);
    cueList->addWidget(List);
    launch->addWidget(Panel25, 1);
    ManualPanel = MakePanel(LaunchPanel, "ManualPanel");
    // ManualPanel and ManualPanel2 start hidden beside each other under the cue list, so the cue
    // list shows until the launch mode calls for the manual panel.
    ManualPanel->hide();
    ManualPanel2 = MakePanel(LaunchPanel, "ManualPanel2");
    ManualPanel2->hide();
    auto* manual = new QHBoxLayout;
    manual->addWidget(ManualPanel, 1);
    manual->addWidget(ManualPanel2);
    launch->addLayout(manual);
    views->addWidget(LaunchPanel, 1);

    // The test view: the shown console's header, its button row, and one of
    // the three console panels.
    TestPanel = MakePanel(central, "TestPanel");
    // Starts hidden, so the launch view is what the window first shows.
    TestPanel->hide();
    auto* test = new QVBoxLayout(TestPanel);
    test->setContentsMargins(0, 0, 0, 0);
    TestHeaderPanel = MakePanel(TestPanel, "TestHeaderPanel");
    auto* testHeader = new QHBoxLayout(TestHeaderPanel);
    SpeedButton1 = MakeSpeedButton(TestHeaderPanel, testHeader, "SpeedButton1", "Изменить ID пульта...");
    test->addWidget(TestHeaderPanel);
    auto* testButtons = new QHBoxLayout;
    UpBtn = MakeSpeedButton(TestPanel, testButtons, "UpBtn", "");
    DownBtn = MakeSpeedButton(TestPanel, testButtons, "DownBtn", "");
    ControlTestBtn = MakeSpeedButton(TestPanel, testButtons, "ControlTestBtn", "<F1> Проверка");
    TestAllBtn = MakeSpeedButton(TestPanel, testButtons, "TestAllBtn", "<F2> Все");
    TestStopBtn = MakeSpeedButton(TestPanel, testButtons, "TestStopBtn", "<F3> Стоп");
    SoundTestBtn = MakeSpeedButton(TestPanel, testButtons, "SoundTestBtn", "<F5> Фонограмма");
    SoundVolBtn = MakeSpeedButton(TestPanel, testButtons, "SoundVolBtn", "<F6> Микшер");
    testButtons->addStretch();
    test->addLayout(testButtons);
    TestControlsPanel = MakePanel(TestPanel, "TestControlsPanel");
    TestHVControlsPanel = MakePanel(TestPanel, "TestHVControlsPanel");
    TestMotorPanel = MakePanel(TestPanel, "TestMotorPanel");
    // The three console panels start hidden, each with stretch 1 when shown.
    for (QWidget* panel : {TestControlsPanel, TestHVControlsPanel, TestMotorPanel}) {
        panel->hide();
        test->addWidget(panel, 1);
    }
    // Takes the room when no panel is shown, so the header keeps its height.
    test->addStretch(0);
    views->addWidget(TestPanel, 1);

    CreateActions();
    CreateStatusComponents();
    CreateShowComponents();
    CreateTestComponents();
    CreatePanelComponents();
    CreateMemoryComponents();

    KeyFilter = new kv::TKeyFilter(this);
    // ClearMemAction and SavePDUAction share key F1 + 7, and ReadMemLogAction and CheckPDUAction
    // share F1 + 8; only Ctrl or Shift tells them apart. The actions must already exist, so
    // CreateActions runs above.
    for (const auto& [action, key, shift] :
         std::initializer_list<std::tuple<QAction*, uint16_t, uint8_t>>{{ControlAction, kv::vk::F1, kv::ShiftKey},
                                                                        {ModeAction, kv::vk::F1, kv::CtrlKey},
                                                                        {ExtStartAction, kv::vk::F1 + 4, kv::CtrlKey},
                                                                        {ExitAction, 'X', kv::CtrlKey | kv::AltKey},
                                                                        {ColorAction, kv::vk::F1 + 9, kv::CtrlKey},
                                                                        {PowerUpGlobal, kv::vk::Insert, kv::CtrlKey},
                                                                        {PowerDownGlobal, kv::vk::Delete, kv::CtrlKey},
                                                                        {DebugAction, 'D', kv::CtrlKey | kv::AltKey},
                                                                        {ClearMemAction, kv::vk::F1 + 7, kv::CtrlKey},
                                                                        {ReadMemLogAction, kv::vk::F1 + 8, kv::CtrlKey},
                                                                        {SavePDUAction, kv::vk::F1 + 7, kv::ShiftKey},
                                                                        {CheckPDUAction, kv::vk::F1 + 8, kv::ShiftKey}})
        KeyFilter->AddShortCut(*action, key, shift);
    ConnectKeyMap();
    // Installed last, once every shortcut and ConnectKeyMap's dispatch are in place.
    KeyFilter->Install();
}

void TMainForm::CreateActions() {
    // Each action's triggered signal calls its Execute member through a member pointer, and the
    // action joins the window's action list. Keys come only from the key filter's table.
    auto make = [this](const char* Name, void (TMainForm::*Execute)()) {
        auto* action = new QAction(this);
        TagComponent(*action, Name, TComponentKind::Action);
        connect(action, &QAction::triggered, this, [this, Execute] { (this->*Execute)(); });
        addAction(action);
        return action;
    };
    ControlAction = make("ControlAction", &TMainForm::ControlActionExecute);
    ModeAction = make("ModeAction", &TMainForm::ModeActionExecute);
    ExtStartAction = make("ExtStartAction", &TMainForm::ExtStartActionExecute);
    ExitAction = make("ExitAction", &TMainForm::ExitActionExecute);
    ColorAction = make("ColorAction", &TMainForm::ColorActionExecute);
    PowerUpGlobal = make("PowerUpGlobal", &TMainForm::PowerUpGlobalExecute);
    PowerDownGlobal = make("PowerDownGlobal", &TMainForm::PowerDownGlobalExecute);
    DebugAction = make("DebugAction", &TMainForm::DebugActionExecute);
    ClearMemAction = make("ClearMemAction", &TMainForm::ClearMemActionExecute);
    ReadMemLogAction = make("ReadMemLogAction", &TMainForm::ReadMemLogActionExecute);
    SavePDUAction = make("SavePDUAction", &TMainForm::SavePDUActionExecute);
    CheckPDUAction = make("CheckPDUAction", &TMainForm::CheckPDUActionExecute);
}

void TMainForm::CreateTimers() {
    auto make = [this](uint32_t Interval, void (TMainForm::*Tick)()) {
        auto timer = kv::CreateTimer();
        timer->SetInterval(Interval);
        timer->OnTimer = [this, Tick] { (this->*Tick)(); };
        return timer;
    };
    // Only ErrFlashTimer is switched on here. SoundTimer is switched on in FormCreate when the
    // audio is ready, and IdleTimer and PCPowerTimer in FormShow.
    IdleTimer = make(500, &TMainForm::IdleTimerTimer);
    SoundTimer = make(200, &TMainForm::SoundTimerTimer);
    ErrFlashTimer = make(700, &TMainForm::ErrFlashTimerTimer);
    PCPowerTimer = make(5000, &TMainForm::PCPowerTimerTimer);
    ErrFlashTimer->SetEnabled(true);  // runs for the whole life of the window
}

void TMainForm::FormCreate() {
    // Composed before the settings are read, so that even a settings problem can be logged to this
    // run's file.
    const std::string logName = ComposeLogFileName(ProgramFolder);

    // A settings file that cannot be read gives the defaults, like a missing
    // one; the log, named only below, says which file it was.
    std::string iniProblem;
    Ini = TIniFile::Load(ProgramFolder + "kvcontrolext.ini", &iniProblem);
    StartKey = ReadStartKey(Ini);
    ConnectResistLo = ReadResistBound(Ini, "ConnectResistLo", "1");
    ConnectResist = ReadResistBound(Ini, "ConnectResist", "20");
    ConnectResistHi = ReadResistBound(Ini, "ConnectResistHi", "200");

    // Level and file name are set before the first Log call, so the header lines already reach the
    // file.
    LogLevel = 1;
    LogFileName = logName;

    Log(std::string(45, '-'), 1);
    Log(Localizer.GetString(0, " ") + GetProgramVersionStr(), 1);
    Log(std::string(45, '-'), 1);
    if (!iniProblem.empty()) Log(iniProblem, 1);

    FlashPhase = 0;
    Testing = false;
    Searching = false;
    PortFailed = false;
    BatteryPercent = 100;
    PollIndex = 0;
    ManualIndex = -1;
    ManualPage = 0;

    // Each object takes the previous one by reference: ControlList the port, Player both, and
    // Launch the player. The order cannot change, and Launch must come after Player to take its
    // state and remote-stop callbacks.
    CreatePortProto(MaxConverters);
    CreateControlList(*PortProto);

    Projects = std::make_unique<TProjects>();
    ProjectIndex = 0;

    Player = std::make_unique<TExtPlayer>(*PortProto, *ControlList);
    Launch = std::make_unique<TLaunch>(*this, *Player);

    // The slots of TProjects start as empty lists without a name.
    for (int slot = 0; slot < SlotCount; ++slot) {
        // Slot 0's project must exist and be cleared before the player is pointed at it below.
        Projects->GetProject(slot).Clear();
        SoundFiles[static_cast<size_t>(slot)].clear();
        SoundLengths[static_cast<size_t>(slot)] = 0;
    }

    // Slot 0 matches ProjectIndex 0.
    Player->Scenario = &Projects->GetProject(0);

    // Only these four player callbacks go to the window; the state change and the remote stop stay
    // with Launch.
    Player->OnPoll = [this] { DoPlayerPoll(); };
    Player->OnPosition = [this](int32_t Position) { DoPlayerPosition(Position); };
    Player->OnChannelChecked = [this](int32_t Console, int32_t Channel) { DoChannelChecked(Console, Channel); };
    Player->OnChannelFired = [this](int32_t Console, int32_t Channel) { DoChannelFired(Console, Channel); };

    // Without a ready audio device the soundtrack display timer stays off, and the log records
    // why.
    if (BassReady) {
        SoundTimer->SetEnabled(true);
    } else {
        SoundTimer->SetEnabled(false);
        Log(Localizer.GetString(1, "Ошибка инициализации аудио-устройства"), 1);
    }

    // The device list's events are wired before UsePort and Open, so changes seen while opening
    // already reach the window.
    ControlList->OnChange = [this](int Number) { DoDeviceChange(Number); };
    ControlList->OnSearchProgress = [this](int Percent, int Number) { DoSearchProgress(Percent, Number); };
    UsePort(*PortProto);
    PortProto->Timeout = ReplyTimeoutMs;

    PortProto->Open();
    // Sent only after the port is open.
    Player->AskStationShows();

    HVUpdating = false;

    // Converters open from the start light the lamp as a connection does.
    ShowConverters();
}

void TMainForm::showEvent(QShowEvent* Event) {
    QMainWindow::showEvent(Event);
    // Later show events, for example after a restore, skip FormShow.
    if (shown_) return;
    shown_ = true;
    FormShow();
}

void TMainForm::FormShow() {
    // Localized first, so that the captions and the title below use the language file's texts.
    Localize();
    const std::string version = GetProgramVersionStr();
    setWindowTitle(ToQt(Localizer.GetString(7, "Управление запуском (версия:") + " " + version + ")"));
    VersionLabel->setText(ToQt(Localizer.GetString(8, "версия:") + " " + version + " " +
                               Localizer.GetString(9, "(расширенная специальная)")));
    // The device poll stays off while a search runs; per the header, SearchBtn is down while
    // searching.
    if (!SearchBtn->isChecked()) IdleTimer->SetEnabled(true);
    UpdateButtons();
    ShowProject();
    // Only a start key of 32 changes the caption; any other key keeps "<F5> Старт".
    if (StartKey == 32) StartBtn->setText(ToQt(Localizer.GetString(205, "<SPACE> Старт")));
    PCPowerTimer->SetEnabled(true);
    // Called once at once, so the battery shows without waiting the first 5000 ms.
    PCPowerTimerTimer();
}

bool TMainForm::FormCloseQuery() { return !Player->IsRunning(); }

void TMainForm::FormClose() {
    Log(std::string(44, '-'), 1);
    Log(Localizer.GetString(60, "Выход из программы"), 1);
    Log(std::string(44, '-'), 1);
}

void TMainForm::closeEvent(QCloseEvent* Event) {
    // A refused close leaves the window open and writes no exit lines.
    if (!FormCloseQuery()) {
        Event->ignore();
        return;
    }
    FormClose();
    Event->accept();
    // Closing the main window ends the program, whatever other window is up.
    QCoreApplication::quit();
}

// Goes through close(), so Ctrl+Alt+X obeys the same refusal while a show runs.
void TMainForm::ExitActionExecute() { close(); }

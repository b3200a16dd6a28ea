#include "station/Main.h"

#include <QAction>
#include <QCoreApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>
#include <filesystem>
#include <system_error>

#include "core/BassFiles.h"
#include "core/CommonFiles.h"
#include "core/kv_controls.h"
#include "core/kv_players.h"
#include "station/WarningForms.h"
#include "ui/KeyFilter.h"
#include "ui/Shape.h"
#include "utils/FormatSettings.h"
#include "utils/Logs.h"
#include "utils/VtMisc.h"

TMainForm* MainForm = nullptr;

namespace {

constexpr int MaxConverters = 16;
constexpr int32_t ReplyTimeoutMs = 70;

QString ToQt(const std::string& Text) { return QString::fromStdString(Text); }

}  // namespace

std::string ComposeLogFileName(const std::string& Folder) {
    const kv::TDateTimeParts today = kv::NowLocal();
    const std::string stem = Folder + "logs/" + kv::DateToStr(today.Year, today.Month, today.Day) + "_";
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
    if (!text || text->empty()) return DefaultStartKey;
    const int key = StrToIntZero(*text);
    if (key != 0) return key;
    // StrToIntZero answers 0 also for text that is no integer. A text that
    // reads as 0 ends in the digit 0, and with a 1 in its place it still
    // reads, as a number other than 0; text that is no integer stays unread.
    std::string probe = *text;
    if (probe.back() != '0') return DefaultStartKey;
    probe.back() = '1';
    return StrToIntZero(probe) != 0 ? 0 : DefaultStartKey;
}

double ReadResistBound(const TIniFile& Ini, const char* Key, const char* DefaultText) {
    return static_cast<double>(StrToFloatAnySep(Ini.ReadString("settings", Key, DefaultText)));
}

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

void TMainForm::CreateComponents() {
    auto* central = new QWidget(this);
    setCentralWidget(central);
    auto* column = new QVBoxLayout(central);

    auto* header = new QHBoxLayout;
    VersionLabel = new QLabel(central);
    VersionLabel->setTextFormat(Qt::PlainText);
    TagComponent(*VersionLabel, "VersionLabel", TComponentKind::Label);
    header->addWidget(VersionLabel);
    header->addStretch();

    RS485 = new TShape(central);
    TagComponent(*RS485, "RS485", TComponentKind::Shape);
    RS485->setFixedSize(96, 22);
    auto* lampLayout = new QHBoxLayout(RS485);
    lampLayout->setContentsMargins(0, 0, 0, 0);
    RS485Label = new QLabel("RS485: 0", RS485);
    RS485Label->setTextFormat(Qt::PlainText);
    RS485Label->setAlignment(Qt::AlignCenter);
    TagComponent(*RS485Label, "RS485Label", TComponentKind::Label);
    lampLayout->addWidget(RS485Label);
    header->addWidget(RS485);
    column->addLayout(header);

    auto* buttons = new QHBoxLayout;
    SearchBtn = new QToolButton(central);
    SearchBtn->setText("<F10> Поиск");
    SearchBtn->setCheckable(true);
    TagComponent(*SearchBtn, "SearchBtn", TComponentKind::SpeedButton);
    buttons->addWidget(SearchBtn);
    StartBtn = new QToolButton(central);
    StartBtn->setText("<F5> Старт");
    TagComponent(*StartBtn, "StartBtn", TComponentKind::SpeedButton);
    buttons->addWidget(StartBtn);
    buttons->addStretch();
    column->addLayout(buttons);
    column->addStretch();

    ExitAction = new QAction(this);
    TagComponent(*ExitAction, "ExitAction", TComponentKind::Action);
    connect(ExitAction, &QAction::triggered, this, [this] { ExitActionExecute(); });
    addAction(ExitAction);

    KeyFilter = new kv::TKeyFilter(this);
    KeyFilter->AddShortCut(*ExitAction, 'X', kv::CtrlKey | kv::AltKey);
    KeyFilter->OnShortCut = [this](uint16_t Key, bool& Handled) { ApplicationEventsShortCut(Key, Handled); };
    KeyFilter->Install();
}

void TMainForm::CreateTimers() {
    auto make = [this](uint32_t Interval, void (TMainForm::*Tick)()) {
        auto timer = kv::CreateTimer();
        timer->SetInterval(Interval);
        timer->OnTimer = [this, Tick] { (this->*Tick)(); };
        return timer;
    };
    IdleTimer = make(500, &TMainForm::IdleTimerTimer);
    SoundTimer = make(200, &TMainForm::SoundTimerTimer);
    ErrFlashTimer = make(700, &TMainForm::ErrFlashTimerTimer);
    PCPowerTimer = make(5000, &TMainForm::PCPowerTimerTimer);
    ErrFlashTimer->SetEnabled(true);  // runs for the whole life of the window
}

void TMainForm::FormCreate() {
    const std::string logName = ComposeLogFileName(ProgramFolder);

    Ini = TIniFile::Load(ProgramFolder + "kvcontrolext.ini");
    StartKey = ReadStartKey(Ini);
    ConnectResistLo = ReadResistBound(Ini, "ConnectResistLo", "1");
    ConnectResist = ReadResistBound(Ini, "ConnectResist", "20");
    ConnectResistHi = ReadResistBound(Ini, "ConnectResistHi", "200");

    LogLevel = 1;
    LogFileName = logName;

    Log(std::string(45, '-'), 1);
    Log(Localizer.GetString(0, " ") + GetProgramVersionStr(), 1);
    Log(std::string(45, '-'), 1);

    WorkState = WorkWaiting;
    FlashPhase = 0;
    Testing = false;
    Searching = false;
    PortFailed = false;
    BatteryPercent = 100;
    PollIndex = 0;
    ManualIndex = -1;
    ManualPage = 0;

    CreatePortProto(MaxConverters);
    CreateControlList();

    Projects = std::make_unique<TProjects>();
    ProjectIndex = 0;

    Player = std::make_unique<TExtPlayer>();

    // The slots of TProjects start as empty lists without a name.
    for (int slot = 0; slot < SlotCount; ++slot) {
        Projects->GetProject(slot).Clear();
        SoundFiles[static_cast<size_t>(slot)].clear();
        SoundLengths[static_cast<size_t>(slot)] = 0;
        SlotModes[static_cast<size_t>(slot)] = TSlotModes{};
    }

    Player->Scenario = &Projects->GetProject(0);

    Player->OnPoll = [this] { DoPlayerPoll(); };
    Player->OnPosition = [this](int32_t Position) { DoPlayerPosition(Position); };
    Player->OnStateChange = [this] { DoPlayerStateChange(); };
    Player->OnRemoteStop = [this] { DoRemoteStop(); };
    Player->OnChannelChecked = [this](int32_t Console, int32_t Channel) { DoChannelChecked(Console, Channel); };
    Player->OnChannelFired = [this](int32_t Console, int32_t Channel) { DoChannelFired(Console, Channel); };

    if (BassReady) {
        SoundTimer->SetEnabled(true);
    } else {
        SoundTimer->SetEnabled(false);
        Log(Localizer.GetString(1, "Ошибка инициализации аудио-устройства"), 1);
    }

    ControlList->OnChange = [this](int Number) { DoDeviceChange(Number); };
    ControlList->OnSearchProgress = [this](int Percent, int Number) { DoSearchProgress(Percent, Number); };
    PortProto->OnPacket = [this](const TPacket& Packet, int Port) { DoPortPacket(Packet, Port); };
    PortProto->OnDisconnect = [this] { DoPortDisconnect(); };
    PortProto->OnConnect = [this] { DoPortConnect(); };

    PortProto->Timeout = ReplyTimeoutMs;

    PortProto->Open();

    HVUpdating = false;

    ShowConverterCount(PortProto->ConverterCount());
}

void TMainForm::ShowConverterCount(int Count) { RS485Label->setText(ToQt("RS485: " + std::to_string(Count))); }

void TMainForm::showEvent(QShowEvent* Event) {
    QMainWindow::showEvent(Event);
    if (shown_) return;
    shown_ = true;
    FormShow();
}

void TMainForm::FormShow() {
    Localize();
    const std::string version = GetProgramVersionStr();
    setWindowTitle(ToQt(Localizer.GetString(7, "Управление запуском (версия:") + " " + version + ")"));
    VersionLabel->setText(
        ToQt(Localizer.GetString(8, "версия:") + " " + version + " " + Localizer.GetString(9, "(расширенная специальная)")));
    if (!SearchBtn->isChecked()) IdleTimer->SetEnabled(true);
    UpdateButtons();
    ShowProject();
    if (StartKey == 32) StartBtn->setText("<SPACE> Старт");
    PCPowerTimer->SetEnabled(true);
    PCPowerTimerTimer();
}

bool TMainForm::FormCloseQuery() { return !Player->IsRunning(); }

void TMainForm::FormClose() {
    Log(std::string(44, '-'), 1);
    Log(Localizer.GetString(60, "Выход из программы"), 1);
    Log(std::string(44, '-'), 1);
}

void TMainForm::closeEvent(QCloseEvent* Event) {
    if (!FormCloseQuery()) {
        Event->ignore();
        return;
    }
    FormClose();
    Event->accept();
    // Closing the main window ends the program, whatever other window is up.
    QCoreApplication::quit();
}

void TMainForm::ExitActionExecute() { close(); }

void TMainForm::DoPortPacket(const TPacket& Packet, int Port) {
    ControlList->HandlePacket(Packet, Port);
    Player->HandlePacket(Packet);
}

void TMainForm::DoPortDisconnect() {
    PortFailed = true;
    RS485Label->setText("RS485: 0");
    Log(Localizer.GetString(19, "Ошибка преобразователя"), 1);
}

void TMainForm::DoPortConnect() {
    Log(Localizer.GetString(20, "Преобразователь подключен"), 1);
    PortFailed = false;
    RS485->SetBrushColor(kv::colors::Lime());
    ShowConverterCount(PortProto->ConverterCount());
    SetFontColor(*RS485Label, kv::colors::Black());
    if (WarningForm && WarningForm->isVisible()) WarningForm->close();
}

void TMainForm::ErrFlashTimerTimer() {
    FlashPhase = FlashPhase == 0 ? 1 : 0;
    if (PortFailed) {
        RS485->SetBrushColor(FlashPhase == 1 ? kv::colors::Red() : kv::colors::BtnFace());
        SetFontColor(*RS485Label, kv::colors::WindowText());
    }
}

// The device status display, the show operation and the keyboard map fill the
// handlers below; until then they leave the window as it is.
void TMainForm::DoDeviceChange(int) {}
void TMainForm::DoSearchProgress(int, int) {}
void TMainForm::DoPlayerPoll() {}
void TMainForm::DoPlayerPosition(int32_t) {}
void TMainForm::DoPlayerStateChange() {}
void TMainForm::DoRemoteStop() {}
void TMainForm::DoChannelChecked(int32_t, int32_t) {}
void TMainForm::DoChannelFired(int32_t, int32_t) {}
void TMainForm::IdleTimerTimer() {}
void TMainForm::SoundTimerTimer() {}
void TMainForm::PCPowerTimerTimer() {}
void TMainForm::UpdateButtons() {}
void TMainForm::ShowProject() {}
void TMainForm::ApplicationEventsShortCut(uint16_t, bool&) {}

// The main window's device status display: the console status lines, the
// radio-module and state lamps, the device poll, the converter events, the
// device search and the enabling of buttons and actions.
#include <QAction>
#include <QFont>
#include <QFontMetrics>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QScrollArea>
#include <QString>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "core/CommonFiles.h"
#include "core/kv_controls.h"
#include "core/kv_players.h"
#include "platform/PowerStatus.h"
#include "station/DebugForms.h"
#include "station/Main.h"
#include "station/StatusLine.h"
#include "station/WarningForms.h"
#include "ui/Panels.h"
#include "ui/Shape.h"
#include "utils/Logs.h"

namespace {

// Shows the state of the devices on the bus. CreateStatusComponents builds the console status
// column, the fifteen radio-module lamps, the state lamps and the search panel. BuildDevicePanels
// rebuilds the lines and lamps from the sorted device list. IdleTimerTimer then reads one device
// per tick and refreshes its line or lamp. Port callbacks feed ShowConverters, which logs only the
// converters whose state changed. UpdateButtons, UpdateLeds and ActionListUpdate enable controls
// and light lamps from one TEnableTerms snapshot, so they must be rerun after any change to
// Searching, Testing, the view or the work state.
constexpr int FirstRadioNumber = 240;
constexpr int LastRadioNumber = 254;
constexpr int StatusLineHeight = 15;
constexpr int LowBatteryPercent = 30;

// The range is inclusive, 240 to 254, so fifteen numbers map to RadioLamps indices 0 to 14.
bool IsRadioNumber(int Number) { return Number >= FirstRadioNumber && Number <= LastRadioNumber; }

QString ToQt(const std::string& Text) { return QString::fromStdString(Text); }

QLabel* MakeLabel(QWidget* Parent, const char* Name, const char* Text) {
    auto* label = new QLabel(QString::fromUtf8(Text), Parent);
    // Plain text, so a caption or value is never read as rich text.
    label->setTextFormat(Qt::PlainText);
    TagComponent(*label, Name, TComponentKind::Label);
    return label;
}

// A lamp: the shape with its label centred over it.
TShape* MakeLamp(QWidget* Parent, const char* Name, const char* LabelName, const char* Text, QLabel** Label = nullptr) {
    auto* lamp = new TShape(Parent);
    TagComponent(*lamp, Name, TComponentKind::Shape);
    // Every text lamp has this fixed size, and so does the battery gauge at PowerPercLed, so the
    // grid cells line up.
    lamp->setFixedSize(96, 22);
    auto* layout = new QHBoxLayout(lamp);
    layout->setContentsMargins(0, 0, 0, 0);
    QLabel* label = MakeLabel(lamp, LabelName, Text);
    label->setAlignment(Qt::AlignCenter);
    layout->addWidget(label);
    // The label is handed back only to callers that change its text later, such as WaitLabel and
    // DCLabel; LightLamp finds it again as a direct child.
    if (Label) *Label = label;
    return lamp;
}

QFont StatusLineFont() {
    QFont font("Courier New");
    font.setStyleHint(QFont::TypeWriter);
    // Fixed pitch makes every character as wide as 'W', which the column width computed in
    // CreateStatusComponents relies on.
    font.setFixedPitch(true);
    font.setPixelSize(12);
    return font;
}

void SetBackground(QWidget& Widget, const QColor& Color) {
    QPalette palette = Widget.palette();
    // Only the Window role is set; it shows only on widgets that fill their background, which the
    // status lines do.
    palette.setColor(QPalette::Window, Color);
    Widget.setPalette(palette);
}

}  // namespace

// Must run before BuildDevicePanels and the timers, which use DevPanel, RadioLamps, the lamps and
// the search labels made here; LeftColumn, LampRow, SearchPanel and SearchBtn must already exist.
void TMainForm::CreateStatusComponents() {
    QWidget* central = centralWidget();

    // The console status lines, one under the other; more than fit scroll.
    auto* lines = new QScrollArea(central);
    lines->setFrameShape(QFrame::NoFrame);
    lines->setWidgetResizable(true);
    lines->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Made without a parent; setWidget below gives the scroll area ownership of it.
    DevPanel = new QWidget;
    DevPanel->setObjectName("DevPanel");
    auto* stack = new QVBoxLayout(DevPanel);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);
    // The panel grows with its lines, so that the column scrolls rather than
    // squeezing lines of fixed height over one another.
    stack->setSizeConstraint(QLayout::SetMinimumSize);
    // The stretch stays last: BuildDevicePanels inserts each line at index DevicePanels.size(), so
    // the lines pack at the top above it.
    stack->addStretch();
    lines->setWidget(DevPanel);
    const QFontMetrics metrics(StatusLineFont());
    // Room for StatusLineLength characters plus 8 pixels, so a full status line never needs the
    // horizontal scroll bar that is switched off.
    lines->setMinimumWidth(metrics.horizontalAdvance(QString(StatusLineLength, 'W')) + 8);
    LeftColumn->addWidget(lines, 1);

    // The radio-module lamps between the labels "240" and "254".
    LeftColumn->addWidget(MakeLabel(central, "RadioLabel", "Радиоканал"));
    auto* radio = new QHBoxLayout;
    radio->setSpacing(2);
    radio->addWidget(MakeLabel(central, "Radio240Label", "240"));
    // One 10-by-10 lamp per number, named R240 to R254; they start unlit until BuildDevicePanels
    // lights those found.
    for (int number = FirstRadioNumber; number <= LastRadioNumber; ++number) {
        auto* lamp = new TShape(central);
        TagComponent(*lamp, ("R" + std::to_string(number)).c_str(), TComponentKind::Shape);
        lamp->setFixedSize(10, 10);
        RadioLamps[static_cast<size_t>(number - FirstRadioNumber)] = lamp;
        radio->addWidget(lamp);
    }
    radio->addWidget(MakeLabel(central, "Radio254Label", "254"));
    radio->addStretch();
    LeftColumn->addLayout(radio);

    // The state lamps beside RS485.
    WaitLed = MakeLamp(central, "WaitLed", "WaitLabel", "Ожидание", &WaitLabel);
    WorkLed = MakeLamp(central, "WorkLed", "WorkLabel", "Работа");
    WorkAutoLed = MakeLamp(central, "WorkAutoLed", "WorkAutoLabel", "Автомат");
    WorkManualLed = MakeLamp(central, "WorkManualLed", "WorkManualLabel", "Ручной");
    DirectLed = MakeLamp(central, "DirectLed", "DirectLabel", "Прямое упр.");
    AutoLed = MakeLamp(central, "AutoLed", "AutoLabel", "Автономный");
    DCLed = MakeLamp(central, "DCLed", "DCLabel", "Батарея", &DCLabel);
    // Built by hand, not by MakeLamp, because it holds a progress bar instead of a label.
    PowerPercLed = new TShape(central);
    TagComponent(*PowerPercLed, "PowerPercLed", TComponentKind::Shape);
    PowerPercLed->setFixedSize(96, 22);
    auto* gauge = new QHBoxLayout(PowerPercLed);
    gauge->setContentsMargins(3, 3, 3, 3);
    PowerProgressor = new QProgressBar(PowerPercLed);
    PowerProgressor->setObjectName("PowerProgressor");
    PowerProgressor->setRange(0, 100);
    PowerProgressor->setValue(BatteryPercent);
    gauge->addWidget(PowerProgressor);
    // Both stay hidden until PCPowerTimerTimer learns a known battery percentage.
    PowerPercLed->hide();
    PowerProgressor->hide();
    // RS485 holds the first place of the first row.
    int place = 1;
    // Place p goes to row p / LampsPerRow and column p % LampsPerRow; with four per row, WaitLed
    // lands at (0,1) and PowerPercLed, at place 8, at (2,0).
    for (TShape* lamp : {WaitLed, WorkLed, WorkAutoLed, WorkManualLed, DirectLed, AutoLed, DCLed, PowerPercLed}) {
        LampRow->addWidget(lamp, place / LampsPerRow, place % LampsPerRow);
        ++place;
    }
    // A stretch on the column after the last lamp keeps the lamps packed to the left.
    LampRow->setColumnStretch(LampsPerRow, 1);

    // The search panel: each value label beside its caption.
    auto* search = new QGridLayout(SearchPanel);
    // Each row names the member that receives the value label, so the loop can fill Label81 to
    // Label86.
    const struct {
        QLabel** Value;
        const char* ValueName;
        const char* CaptionName;
        const char* Caption;
    } rows[] = {
        {&Label81, "Label81", "SearchCycleCaption", "Цикл опроса:"},
        {&Label82, "Label82", "SearchNumberCaption", "Текущий ID:"},
        {&Label83, "Label83", "SearchConvertersCaption", "Преобразователей:"},
        {&Label84, "Label84", "SearchConsolesCaption", "Пультов:"},
        {&Label85, "Label85", "SearchRadioCaption", "Радиоканалов:"},
        {&Label86, "Label86", "SearchRemoteCaption", "ПДУ(Р):"},
    };
    int row = 0;
    for (const auto& r : rows) {
        search->addWidget(MakeLabel(SearchPanel, r.CaptionName, r.Caption), row, 0);
        *r.Value = MakeLabel(SearchPanel, r.ValueName, "");
        search->addWidget(*r.Value, row, 1);
        ++row;
    }
    // The free third column takes spare width, keeping the values beside their captions.
    search->setColumnStretch(2, 1);

    connect(SearchBtn, &QToolButton::clicked, this, [this] { SearchBtnClick(); });
}

TShape* TMainForm::RadioLamp(int Number) const {
    // Null for any number outside 240 to 254; callers take that to mean the device is no radio
    // module.
    return IsRadioNumber(Number) ? RadioLamps[static_cast<size_t>(Number - FirstRadioNumber)] : nullptr;
}

void TMainForm::LightLamp(TShape& Lamp, bool Lit) {
    // Lit is lime with black text, unlit the button face with window text; a lamp with no direct
    // QLabel child only changes its brush.
    Lamp.SetBrushColor(Lit ? kv::colors::Lime() : kv::colors::BtnFace());
    if (auto* label = Lamp.findChild<QLabel*>(QString(), Qt::FindDirectChildrenOnly))
        SetFontColor(*label, Lit ? kv::colors::Black() : kv::colors::WindowText());
}

void TMainForm::ColorStatusLine(QLabel& Line, const TCommonControl& Console) {
    // StatusLineColor picks the colour. Unchanged keeps whatever background the line last had,
    // which starts white from BuildDevicePanels.
    const TStatusColor color = StatusLineColor(Console);
    switch (color) {
        case TStatusColor::ErrorRed: SetBackground(Line, kv::colors::Red()); break;
        case TStatusColor::LaunchLime: SetBackground(Line, kv::colors::Lime()); break;
        case TStatusColor::TestWhite: SetBackground(Line, kv::colors::White()); break;
        case TStatusColor::UnknownYellow: SetBackground(Line, kv::colors::Yellow()); break;
        case TStatusColor::Unchanged: break;
    }
    // The text turns white only on the red background.
    SetFontColor(Line, color == TStatusColor::ErrorRed ? kv::colors::White() : kv::colors::WindowText());
}

void TMainForm::BuildDevicePanels() {
    // Sorting first makes the line order equal the order of consoles in the list. IdleTimerTimer
    // relies on this when it finds a console's line by counting the consoles before it.
    ControlList->SortByNumber();
    // Deleting a label also takes it out of the layout, so the stretch is again the only item
    // before new lines are inserted.
    for (QLabel* line : DevicePanels) delete line;
    DevicePanels.clear();
    // All radio lamps go dark first; only modules still in the list are lit again below.
    for (TShape* lamp : RadioLamps) lamp->SetBrushColor(kv::colors::BtnFace());

    auto* stack = static_cast<QVBoxLayout*>(DevPanel->layout());
    for (int i = 0; i < ControlList->Count(); ++i) {
        TCommonDevice* device = ControlList->GetItem(i);
        if (IsConsoleNumber(device->Number)) {
            auto* line = new QLabel(DevPanel);
            line->setTextFormat(Qt::PlainText);
            line->setFont(StatusLineFont());
            line->setFixedHeight(StatusLineHeight);
            line->setFrameShape(QFrame::Box);
            line->setLineWidth(1);
            line->setAutoFillBackground(true);
            SetBackground(*line, kv::colors::White());
            // A console number whose device is no TCommonControl still gets a blank white line, so
            // line indices keep matching the count of console numbers.
            if (const auto* console = dynamic_cast<const TCommonControl*>(device)) {
                line->setText(ToQt(BuildStatusLine(*console)));
                ColorStatusLine(*line, *console);
            }
            stack->insertWidget(static_cast<int>(DevicePanels.size()), line);
            DevicePanels.push_back(line);
        } else if (TShape* lamp = RadioLamp(device->Number)) {
            lamp->SetBrushColor(kv::colors::Lime());
        }
    }

    // Entry 0 need not be a console; in that case TestDevice returns null and ShowTestView hides
    // every test panel.
    TestIndex = ControlList->Count() > 0 ? 0 : -1;
    ShowTestView();
}

// The argument is ignored; any change rebuilds every line and lamp.
void TMainForm::DoDeviceChange(int) { BuildDevicePanels(); }

// Reads one device per tick, round robin. An out-of-range PollIndex (-1, or past a list that
// shrank) skips the read and is wrapped below. With three devices, index 2 is read and PollIndex
// goes to 3 and then 0; with an empty list it becomes 1 and then 0.
void TMainForm::IdleTimerTimer() {
    const int count = ControlList->Count();
    if (PollIndex >= 0 && PollIndex < count) {
        TCommonDevice* device = ControlList->GetItem(PollIndex);
        device->ReadStatus();
        if (IsConsoleNumber(device->Number)) {
            // The consoles before it in the list own the lines above its own.
            int line = 0;
            for (int i = 0; i < PollIndex; ++i)
                if (IsConsoleNumber(ControlList->GetItem(i)->Number)) ++line;
            const auto* console = dynamic_cast<const TCommonControl*>(device);
            // The guard covers a list that changed after the lines were built.
            if (console && line < DevicePanels.size()) {
                QLabel& panel = *DevicePanels[line];
                // RefreshStatusLine edits the existing text, so the text is read back from the
                // label, changed and written again.
                std::string text = panel.text().toStdString();
                RefreshStatusLine(text, *console);
                panel.setText(ToQt(text));
                ColorStatusLine(panel, *console);
            }
        } else if (TShape* lamp = RadioLamp(device->Number)) {
            // Red when the module's last exchange reported an error, lime otherwise.
            lamp->SetBrushColor(device->LastError == 0 ? kv::colors::Lime() : kv::colors::Red());
        }
    }
    ++PollIndex;
    if (PollIndex >= count) PollIndex = 0;

    // The header values are refreshed each tick in the test view, except during a channel test,
    // which refreshes them itself.
    if (TestBtn->isChecked() && ControlList->ConsoleCount() > 0 && !Testing) ShowDeviceInfo();

    // Fired channels are re-measured one per tick while nothing else uses the line.
    if (Player->HasPendingChecks() && !Player->IsRunning() && !Testing && !Searching) Player->PollNow();
}

void TMainForm::UsePort(TPortProto& Port) {
    ControlList->SetPort(Port);
    Player->SetPort(Port);
    // The player acts on a packet after the device list has seen it.
    Port.AddPacketListener([](const TPacket& Packet, int From) { ControlList->HandlePacket(Packet, From); });
    Port.AddPacketListener([this](const TPacket& Packet, int) { Player->HandlePacket(Packet); });
    // DebugForm is checked on every packet because it may not exist.
    Port.AddPacketListener([](const TPacket& Packet, int) {
        if (DebugForm) DebugForm->HandlePacket(Packet);
    });
    Port.OnDisconnect = [this] { DoPortDisconnect(); };
    Port.OnConnect = [this] { DoPortConnect(); };
    Port.OnEchoLost = [this](int From) { DoEchoLost(From); };
    Port.OnEchoBack = [this](int From) { DoEchoBack(From); };
}

void TMainForm::DoPortDisconnect() { ShowConverters(); }

// Port is zero-based; port 0 reads "1 (name)".
std::string TMainForm::ConverterText(int Port) {
    return std::to_string(Port + 1) + " (" + PortProto->ConverterName(Port) + ")";
}

// Logs only changes against ConvertersShownOpen. With two converters, the second closed, no
// earlier record and PortFailed false, both count as shown open, so only the second is logged, as
// an error. With PortFailed true and no record, both count as shown closed, so only the first is
// logged, as connected.
void TMainForm::ShowConverters() {
    const std::vector<TPort::TConverterState> converters = PortProto->ConverterStates();
    int open = 0;
    // One not told of yet counts as open (only its refusal is news), unless
    // the log said there was no converter at all.
    const bool noneBefore = PortFailed && ConvertersShownOpen.empty();
    for (size_t i = 0; i < converters.size(); ++i) {
        const bool shownOpen = i < ConvertersShownOpen.size() ? ConvertersShownOpen[i] : !noneBefore;
        if (converters[i].Open != shownOpen)
            Log((converters[i].Open ? Localizer.GetString(20, "Преобразователь подключен")
                                    : Localizer.GetString(19, "Ошибка преобразователя")) +
                    " " + std::to_string(i + 1) + " (" + converters[i].Name + ")",
                1);
        open += converters[i].Open;
    }
    // The record is replaced by the current states, so the next call logs only what changes after
    // this one.
    ConvertersShownOpen.resize(converters.size());
    for (size_t i = 0; i < converters.size(); ++i) ConvertersShownOpen[i] = converters[i].Open;
    // The port counts as failed when there is no converter at all or when any one is closed.
    const bool failed = converters.empty() || open < static_cast<int>(converters.size());
    // The general error is logged once, when the port goes from not failed to no converters;
    // repeated calls stay silent.
    if (converters.empty() && !PortFailed) Log(Localizer.GetString(19, "Ошибка преобразователя"), 1);
    PortFailed = failed;
    RS485Label->setText(ToQt("RS485: " + std::to_string(open)));
    // A failed port is not lit here; ErrFlashTimerTimer blinks the RS485 lamp red while PortFailed
    // holds.
    if (!PortFailed) LightConverterLamp();
}

void TMainForm::DoEchoLost(int Port) {
    Log(Localizer.GetString(191, "Нет эха от преобразователя") + " " + ConverterText(Port), 1);
}

void TMainForm::DoEchoBack(int Port) {
    Log(Localizer.GetString(192, "Эхо преобразователя") + " " + ConverterText(Port) + " " +
            Localizer.GetString(193, "вернулось"),
        1);
}

void TMainForm::DoPortConnect() {
    // The recount logs each converter that came back.
    ShowConverters();
    // A segment come back may carry a show that started meanwhile.
    Player->AskStationShows();
    // A visible warning form is closed once the port connects again.
    if (WarningForm && WarningForm->isVisible()) WarningForm->close();
}

void TMainForm::LightConverterLamp() {
    RS485->SetBrushColor(kv::colors::Lime());
    SetFontColor(*RS485Label, kv::colors::Black());
}

void TMainForm::ErrFlashTimerTimer() {
    // Each tick flips between 0 and 1, so the lamps below blink with a period of two ticks.
    FlashPhase = FlashPhase == 0 ? 1 : 0;
    // These blinks override the steady states UpdateLeds set, at every tick while the condition
    // holds.
    if (Searching) LightLamp(*WaitLed, FlashPhase == 1);
    if (Launch->WorkState() == WorkArmed) LightLamp(*WorkLed, FlashPhase == 1);
    if (PortFailed) {
        RS485->SetBrushColor(FlashPhase == 1 ? kv::colors::Red() : kv::colors::BtnFace());
        SetFontColor(*RS485Label, kv::colors::WindowText());
    }
}

void TMainForm::PCPowerTimerTimer() {
    kv::TPowerStatus status;
    // With no power status, the lamp is unlit, the gauge is hidden and the percentage drops to 0.
    if (!kv::GetSystemPowerStatus(status)) {
        DCLed->SetBrushColor(kv::colors::BtnFace());
        SetFontColor(*DCLabel, kv::colors::WindowText());
        PowerPercLed->hide();
        PowerProgressor->hide();
        BatteryPercent = 0;
        PowerProgressor->setValue(BatteryPercent);
        return;
    }

    // No battery or mains power leaves the lamp unlit. On battery, 30 % or more is lime and less
    // is red; at 25 % on battery the lamp is red and the gauge shows 25.
    if ((status.BatteryFlag & kv::BatteryFlagNone) != 0 || status.ACLineStatus == kv::PowerOnMains) {
        DCLed->SetBrushColor(kv::colors::BtnFace());
        SetFontColor(*DCLabel, kv::colors::WindowText());
    } else if (status.BatteryLifePercent >= LowBatteryPercent) {
        DCLed->SetBrushColor(kv::colors::Lime());
        SetFontColor(*DCLabel, kv::colors::Black());
    } else {
        DCLed->SetBrushColor(kv::colors::Red());
        SetFontColor(*DCLabel, kv::colors::WindowText());
    }

    const bool known = status.BatteryLifePercent != kv::BatteryPercentUnknown;
    PowerPercLed->setVisible(known);
    PowerProgressor->setVisible(known);
    // An unknown percentage hides the gauge and counts as 100.
    BatteryPercent = known ? status.BatteryLifePercent : 100;
    PowerProgressor->setValue(BatteryPercent);
}

void TMainForm::SearchBtnClick() {
    // The button toggles: checked starts a search, unchecked ends it.
    const bool down = SearchBtn->isChecked();
    if (down) {
        // The idle poll pauses so it does not talk on the bus during the search; it resumes when
        // the search ends.
        IdleTimer->SetEnabled(false);
        // The port reconnects before the search, and the converter recount that follows logs any
        // converter that did not come back.
        PortProto->Reconnect();
        ShowConverters();
        ControlList->SetSearchMode(SearchTakeAnnouncements | SearchRunning);
        for (QLabel* value : {Label81, Label82, Label83, Label84, Label85, Label86}) value->clear();
        kv::SwapPanels({TimePanel}, {SearchPanel});
    } else {
        ControlList->SetSearchMode(0);
        IdleTimer->SetEnabled(true);
        const auto logCount = [this](int Text, const char* Default, int Value) {
            Log(Localizer.GetString(Text, Default) + " " + std::to_string(Value), 1);
        };
        // The totals found are logged when the search ends.
        logCount(2, "Всего подключенных устройств:", ControlList->Count());
        logCount(3, "Преобразователей:", PortProto->OpenConverterCount());
        logCount(4, "Пультов:", ControlList->ConsoleCount());
        logCount(5, "Блоков радиосвязи:", ControlList->RadioModuleCount());
        logCount(6, "ПДУ(Р):", ControlList->HasRemoteControl());
        kv::SwapPanels({SearchPanel}, {TimePanel});
    }

    // Searching is set before UpdateButtons, so the enabling rules see the new state.
    Searching = down;
    UpdateButtons();
    if (!down) {
        // The consoles found learn which of their channels the current project fires; the test
        // grid and manual keys are then redrawn from the first console.
        ControlList->MarkUsedChannels(Projects->GetProject(ProjectIndex));
        if (TestBtn->isChecked()) ShowTestView();
        ManualIndex = ControlList->FirstConsoleIndex();
        ManualPage = 0;
        ShowManualKeys();
    }
}

// Called during a search with the progress and the number being probed; the counts are taken live
// from the port and device list.
void TMainForm::DoSearchProgress(int Percent, int Number) {
    Label81->setText(ToQt(std::to_string(Percent) + "%"));
    Label82->setText(ToQt(std::to_string(Number)));
    Label83->setText(ToQt(std::to_string(PortProto->OpenConverterCount())));
    Label84->setText(ToQt(std::to_string(ControlList->ConsoleCount())));
    Label85->setText(ToQt(std::to_string(ControlList->RadioModuleCount())));
    Label86->setText(ToQt(std::to_string(ControlList->HasRemoteControl())));
}

namespace {

// The states the enabling rules of the buttons and actions look at.
struct TEnableTerms {
    bool TestView, Test, Search, Show, SoundPlaying;
    uint8_t Work;
    int Cues, Consoles;
    bool CanStart;

    // Launch view, no search, no test, no show.
    bool LaunchIdle() const { return !TestView && !Search && !Test && !Show; }
    // Either view, nothing running and not armed.
    bool Waiting() const { return !Search && !Test && !Show && Work == WorkWaiting; }
};

// Zero-initialised. SoundPlaying stays false unless the sound exists and is opened, so IsPlaying
// is asked only of an opened sound.
TEnableTerms EnableTerms(const TMainForm& Form) {
    TEnableTerms t{};
    t.TestView = Form.TestBtn->isChecked();
    t.Test = Form.Testing;
    t.Search = Form.Searching;
    t.Show = Form.Player->IsRunning();
    const auto& sound = Form.Player->Sound;
    t.SoundPlaying = sound && sound->Opened && sound->IsPlaying();
    t.Work = Form.Launch->WorkState();
    t.Cues = Form.Projects->GetProject(Form.ProjectIndex).Count();
    t.Consoles = ControlList->ConsoleCount();
    t.CanStart = Form.Launch->CanStart();
    return t;
}

}  // namespace

// Recomputes every enabled state from scratch. It then runs UpdateLeds and ActionListUpdate, so
// buttons, lamps and actions agree after each change.
void TMainForm::UpdateButtons() {
    const TEnableTerms t = EnableTerms(*this);
    // The view and search buttons need no test, no show and the waiting state. The search check is
    // left out so SearchBtn stays enabled and can be unchecked to end a search.
    const bool viewFree = !t.Test && !t.Show && t.Work == WorkWaiting;
    const bool testIdle = t.TestView && !t.Search && !t.Test;

    TestBtn->setEnabled(viewFree);
    SearchBtn->setEnabled(viewFree);
    // The number change and the mode buttons send to the consoles: never in
    // the middle of a channel test, a search or a show, nor while armed.
    SpeedButton1->setEnabled(t.Waiting());
    SpeedButton2->setEnabled(t.Waiting());
    SpeedButton3->setEnabled(t.Waiting());
    SoundBtn->setEnabled(t.LaunchIdle() && t.Work == WorkWaiting);
    ProjectBtn->setEnabled(t.LaunchIdle() && t.Work == WorkWaiting);
    // Begin is allowed even while armed, but not while running, and only for a project with cues.
    BeginBtn->setEnabled(t.LaunchIdle() && t.Work != WorkRunning && t.Cues > 0);
    StartBtn->setEnabled(t.CanStart);
    // Stop serves only the launch view, and only while a show or a sound is playing.
    StopBtn->setEnabled(!t.TestView && !t.Search && !t.Test && (t.Show || t.SoundPlaying));
    SaveBtn->setEnabled(t.LaunchIdle() && t.Work != WorkRunning && t.Cues > 0 && t.Consoles > 0);
    CheckBtn->setEnabled(t.LaunchIdle() && t.Work != WorkRunning && t.Cues > 0 && t.Consoles > 0);
    // Stepping between consoles needs at least two of them.
    UpBtn->setEnabled(testIdle && t.Consoles >= 2);
    DownBtn->setEnabled(testIdle && t.Consoles >= 2);
    ControlTestBtn->setEnabled(testIdle && t.Consoles > 0);
    TestAllBtn->setEnabled(testIdle && t.Consoles > 0);
    TestStopBtn->setEnabled(t.TestView && t.Test && !t.Search && t.Consoles > 0);
    SoundTestBtn->setEnabled(t.TestView && !t.Test && !t.Search);
    SoundVolBtn->setEnabled(t.TestView && !t.Test && !t.Search);

    // Leaving the test view hands focus to List when Panel25 is visible.
    if (!t.TestView && Panel25->isVisible()) List->setFocus();
    UpdateLeds();
    ActionListUpdate();
}

void TMainForm::UpdateLeds() {
    // During a search the wait lamp's label reads "Поиск..."; the lamp itself is blinked by
    // ErrFlashTimerTimer.
    if (Searching) {
        LightLamp(*WaitLed, true);
        WaitLabel->setText(ToQt(Localizer.GetString(24, "Поиск...")));
    } else {
        LightLamp(*WaitLed, false);
        WaitLabel->setText(ToQt(Localizer.GetString(25, "Ожидание")));
    }
    // During a search or a test, all six state lamps are dark between blinks, whatever was set
    // just above; DCLed and the gauge are left alone.
    if (Searching || Testing) {
        // The flash timer blinks WaitLed while the search runs.
        for (TShape* lamp : {WaitLed, WorkLed, DirectLed, AutoLed, WorkAutoLed, WorkManualLed}) LightLamp(*lamp, false);
        return;
    }
    const uint8_t launch = Player->LaunchMode;
    // The automatic-and-manual launch mode lights both mode lamps.
    LightLamp(*WorkAutoLed, launch == LaunchAutomatic || launch == LaunchAutomaticAndManual);
    LightLamp(*WorkManualLed, launch == LaunchManual || launch == LaunchAutomaticAndManual);
    LightLamp(*WaitLed, Launch->WorkState() == WorkWaiting);
    // WorkLed stays lit while running; while armed, ErrFlashTimerTimer also blinks it.
    LightLamp(*WorkLed, Launch->WorkState() == WorkArmed || Launch->WorkState() == WorkRunning);
    LightLamp(*DirectLed, Player->ControlMode == DirectControl);
    LightLamp(*AutoLed, Player->ControlMode == AutonomousControl);
}

void TMainForm::ActionListUpdate() {
    const TEnableTerms t = EnableTerms(*this);
    // Launch settings need the launch view, no test, no search and the waiting state; a show alone
    // does not disable them.
    const bool launchSettings = !t.TestView && !t.Test && !t.Search && t.Work == WorkWaiting;
    const bool memory = t.LaunchIdle() && t.Work != WorkRunning;

    ControlAction->setEnabled(launchSettings);
    ModeAction->setEnabled(launchSettings);
    ColorAction->setEnabled(launchSettings);
    // Exit is allowed from either view, but never during a test or search, or away from the
    // waiting state.
    ExitAction->setEnabled(!t.Test && !t.Search && t.Work == WorkWaiting);
    // Powering consoles up or down needs only that consoles exist.
    PowerUpGlobal->setEnabled(t.Consoles > 0);
    PowerDownGlobal->setEnabled(t.Consoles > 0);
    // The clock test writes a fire time into the consoles and starts their
    // clocks: only while nothing else uses them.
    DebugAction->setEnabled(t.Waiting());
    ExtStartAction->setEnabled(t.CanStart);
    ClearMemAction->setEnabled(memory && t.Consoles > 0);
    ReadMemLogAction->setEnabled(memory && t.Consoles > 0);
    // The remote-control actions need a remote control in the device list, on top of the memory
    // rule.
    SavePDUAction->setEnabled(memory && ControlList->HasRemoteControl() != 0);
    CheckPDUAction->setEnabled(memory && ControlList->HasRemoteControl() != 0);
}

// The main window's high-voltage and motor panels, the console number change
// and the buttons and actions that set every console's mode and forcing.
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QSlider>
#include <QSpinBox>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>
#include <cmath>
#include <string>

#include "core/kv_controls.h"
#include "station/Main.h"
#include "ui/Prompts.h"
#include "utils/VtMisc.h"

namespace {

constexpr int MaxChargeVoltage = 450;
constexpr int NumberChangeVersion = 0x167;  // firmware that takes a new bus number

QString ToQt(const std::string& Text) { return QString::fromStdString(Text); }

QLabel* MakeLabel(QWidget* Parent, const QString& Name, const char* Text, bool Tagged = false) {
    auto* label = new QLabel(QString::fromUtf8(Text), Parent);
    label->setTextFormat(Qt::PlainText);
    if (Tagged)
        TagComponent(*label, Name.toUtf8().constData(), TComponentKind::Label);
    else
        label->setObjectName(Name);
    return label;
}

QPushButton* MakeButton(QWidget* Parent, const QString& Name, const char* Caption) {
    auto* button = new QPushButton(QString::fromUtf8(Caption), Parent);
    button->setFocusPolicy(Qt::NoFocus);
    TagComponent(*button, Name.toUtf8().constData(), TComponentKind::Button);
    return button;
}

QSlider* MakeTrackBar(QWidget* Parent, const char* Name) {
    auto* bar = new QSlider(Qt::Horizontal, Parent);
    bar->setObjectName(Name);
    bar->setRange(0, 255);
    bar->setValue(255);
    bar->setTickPosition(QSlider::TicksBothSides);
    bar->setTickInterval(8);
    return bar;
}

// A device of the list that is a console: bus number 1 to 199.
TCommonControl* AsConsole(TCommonDevice* Device) {
    if (!Device || !IsConsoleNumber(Device->Number)) return nullptr;
    return dynamic_cast<TCommonControl*>(Device);
}

}  // namespace

int TMainForm::ChargeVoltageFor(double Resistance, int Energy) {
    const int64_t voltage = RoundHalfUp(std::sqrt(static_cast<long double>(Resistance) * 100 * Energy));
    if (voltage > MaxChargeVoltage) return MaxChargeVoltage;
    // A channel never measured, or no energy, still gets the least charge.
    if (voltage < 1) return 1;
    return static_cast<int>(voltage);
}

void TMainForm::CreatePanelComponents() {
    CreateHVPanel();
    CreateMotorPanel();
    connect(SpeedButton1, &QToolButton::clicked, this, [this] { SpeedButton1Click(); });
    connect(SpeedButton2, &QToolButton::clicked, this, [this] { SpeedButton2Click(); });
    connect(SpeedButton3, &QToolButton::clicked, this, [this] { SpeedButton3Click(); });
}

void TMainForm::CreateHVPanel() {
    QWidget* panel = TestHVControlsPanel;
    auto* layout = new QVBoxLayout(panel);

    auto* header = new QHBoxLayout;
    auto* sign = new QLabel(panel);
    sign->setObjectName("HVWarningImage");
    sign->setPixmap(panel->style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(48, 48));
    header->addWidget(sign);
    auto* warning = new QVBoxLayout;
    warning->addWidget(MakeLabel(panel, "HVWarningLabel", "Внимание!", true));
    warning->addWidget(MakeLabel(panel, "HVWarningLabel2", "При работе с пультами высокого напряжения", true));
    warning->addWidget(MakeLabel(panel, "HVWarningLabel3", "соблюдайте технику безопасности!", true));
    header->addLayout(warning);
    header->addStretch();
    layout->addLayout(header);
    layout->addWidget(MakeLabel(panel, "HVTitleLabel", "Тестирование каналов, установка напряжений", true));

    auto* energy = new QHBoxLayout;
    energy->addWidget(MakeLabel(panel, "HVEnergyLabel", "Энегрия, мДж:", true));
    seHVE = new QSpinBox(panel);
    seHVE->setObjectName("seHVE");
    seHVE->setRange(0, 255);
    energy->addWidget(seHVE);
    energy->addStretch();
    layout->addLayout(energy);

    // The sixteen rows scroll inside the panel, so that the window keeps
    // within a screen 768 pixels high.
    auto* scroll = new QScrollArea(panel);
    scroll->setObjectName("HVRowsScroll");
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* rowsPanel = new QWidget;
    rowsPanel->setObjectName("HVRowsPanel");
    scroll->setWidget(rowsPanel);
    auto* rows = new QGridLayout(rowsPanel);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->addWidget(MakeLabel(rowsPanel, "HVResistanceCaption", "R, Ом:", true), 0, 1);
    rows->addWidget(MakeLabel(rowsPanel, "HVVoltageCaption", "U, в:", true), 0, 2);
    for (int i = 0; i < HVRowCount; ++i) {
        const QString index = QString::number(i);
        const std::string caption = "№ " + std::to_string(i + 1) + ":";
        rows->addWidget(MakeLabel(rowsPanel, "HVRowCaption" + index, caption.c_str(), true), i + 1, 0);
        HVLabels[i] = MakeLabel(rowsPanel, "HV" + index, "?", true);
        VLabels[i] = MakeLabel(rowsPanel, "V" + index, "?", true);
        ZButtons[i] = MakeButton(rowsPanel, "z" + index, "Заряд");
        ZButtons[i]->setProperty("tag", i);
        ZButtons[i]->setEnabled(false);
        rows->addWidget(HVLabels[i], i + 1, 1);
        rows->addWidget(VLabels[i], i + 1, 2);
        rows->addWidget(ZButtons[i], i + 1, 3);
        connect(ZButtons[i], &QPushButton::clicked, this, [this, i] { z2Click(i); });
    }
    rows->setRowStretch(HVRowCount + 1, 1);
    rows->setColumnStretch(4, 1);
    layout->addWidget(scroll, 1);

    // Every value the spin edit takes, each typed digit included.
    connect(seHVE, &QSpinBox::valueChanged, this, [this] { seHVEChange(); });
}

void TMainForm::CreateMotorPanel() {
    QWidget* panel = TestMotorPanel;
    auto* layout = new QGridLayout(panel);

    layout->addWidget(MakeLabel(panel, "MotorSpeedCaption", "Скорость:", true), 0, 0);
    TrackBar1 = MakeTrackBar(panel, "TrackBar1");
    layout->addWidget(TrackBar1, 0, 1, 1, 2);
    Label73 = MakeLabel(panel, "Label73", "", true);
    layout->addWidget(Label73, 0, 3);

    layout->addWidget(MakeLabel(panel, "MotorTimeCaption", "Время:", true), 1, 0);
    TrackBar2 = MakeTrackBar(panel, "TrackBar2");
    layout->addWidget(TrackBar2, 1, 1, 1, 2);
    Label74 = MakeLabel(panel, "Label74", "", true);
    layout->addWidget(Label74, 1, 3);

    Button9 = MakeButton(panel, "Button9", "Влево");
    Button10 = MakeButton(panel, "Button10", "Центр");
    Button11 = MakeButton(panel, "Button11", "Вправо");
    Button12 = MakeButton(panel, "Button12", "Вращение");
    Button13 = MakeButton(panel, "Button13", "Вращение");
    layout->addWidget(Button9, 2, 0);
    layout->addWidget(Button10, 2, 1);
    layout->addWidget(Button11, 2, 2);
    layout->addWidget(Button12, 3, 0);
    layout->addWidget(Button13, 3, 2);
    layout->setRowStretch(4, 1);

    connect(TrackBar1, &QSlider::valueChanged, this, [this] { TrackBar1Change(); });
    connect(TrackBar2, &QSlider::valueChanged, this, [this] { TrackBar2Change(); });
    // The labels read as they will after a step: the user's decimal separator
    // and time format from the start.
    TrackBar1Change();
    TrackBar2Change();
    connect(Button9, &QPushButton::clicked, this, [this] { Button9Click(); });
    connect(Button10, &QPushButton::clicked, this, [this] { Button10Click(); });
    connect(Button11, &QPushButton::clicked, this, [this] { Button11Click(); });
    connect(Button12, &QPushButton::clicked, this, [this] { Button12Click(); });
    connect(Button13, &QPushButton::clicked, this, [this] { Button13Click(); });
}

void TMainForm::ShowHVPanel() {
    for (int i = 0; i < HVRowCount; ++i) {
        HVLabels[i]->setText("?");
        VLabels[i]->setText("?");
        ZButtons[i]->setEnabled(false);
    }
    // The panel shows high-voltage consoles only; anything else keeps it empty.
    auto* console = dynamic_cast<THVControl*>(TestDevice());
    if (!console) return;
    for (int i = 0; i < HVRowCount; ++i) ZButtons[i]->setEnabled(i < console->ChannelCount);

    HVUpdating = true;
    seHVE->setValue(console->Energy);
    // Every channel's voltage is worked out, the rows show channels 1 to 16.
    for (int i = 0; i < console->ChannelLimit(); ++i) {
        const double resistance = console->ChannelResistance[i];
        console->ChargeVoltage[i] = ChargeVoltageFor(resistance, console->Energy);
        if (i >= HVRowCount) continue;
        if (resistance != 0) HVLabels[i]->setText(ToQt(FixedText(resistance, 2)));
        VLabels[i]->setText(ToQt(IntToStrZero(console->ChargeVoltage[i], 0)));
    }
    HVUpdating = false;
}

void TMainForm::seHVEChange() {
    if (HVUpdating) return;
    auto* console = dynamic_cast<THVControl*>(TestDevice());
    if (!console) return;
    console->Energy = seHVE->value();
    // A failed write leaves the panel on the new energy all the same.
    console->SetEnergy(console->Energy);
    ShowHVPanel();
}

void TMainForm::z2Click(int Row) {
    auto* console = dynamic_cast<THVControl*>(TestDevice());
    if (!console || Row < 0 || Row >= HVRowCount) return;
    PortProto->Charge(console->Number, console->ChargeVoltage[Row], console->Port, console->LinkTag);
}

namespace {
TMotorControl* ShownMotor(const TMainForm& Form) { return dynamic_cast<TMotorControl*>(Form.TestDevice()); }
uint8_t Position(const QSlider* Bar) { return static_cast<uint8_t>(Bar->value()); }
}  // namespace

void TMainForm::Button9Click() {
    if (auto* motor = ShownMotor(*this)) motor->MoveLeft(Position(TrackBar1));
}

void TMainForm::Button10Click() {
    if (auto* motor = ShownMotor(*this)) motor->MoveCenter(Position(TrackBar1));
}

void TMainForm::Button11Click() {
    if (auto* motor = ShownMotor(*this)) motor->MoveRight(Position(TrackBar1));
}

void TMainForm::Button12Click() {
    if (auto* motor = ShownMotor(*this)) motor->RotateLeft(Position(TrackBar2), Position(TrackBar1));
}

void TMainForm::Button13Click() {
    if (auto* motor = ShownMotor(*this)) motor->RotateRight(Position(TrackBar2), Position(TrackBar1));
}

void TMainForm::TrackBar1Change() { Label73->setText(ToQt(FixedText(TrackBar1->value() / 255.0 * 100, 2) + " %")); }

void TMainForm::TrackBar2Change() {
    Label74->setText(ToQt(MSecToTimeStr(static_cast<int>(TruncEps(TrackBar2->value() * 100.0L)), 2)));
}

void TMainForm::SpeedButton1Click() {
    // No poll exchange may come between the steps of the change. The poll is
    // then given back as it was: it stays off when a search or a channel test
    // holds it off.
    const bool polling = IdleTimer->Enabled();
    IdleTimer->SetEnabled(false);
    if (TCommonControl* console = TestDevice()) ChangeConsoleNumber(*console);
    IdleTimer->SetEnabled(polling);
}

void TMainForm::ChangeConsoleNumber(TCommonControl& Console) {
    if (Console.Version < NumberChangeVersion) {
        kv::Prompts().MessageBox(this,
                                 Localizer.GetString(67, "Данная версия пульта не поддерживает изменение номера."),
                                 Localizer.GetString(68, "Предупреждение"), kv::TPromptIcon::Warning, kv::PromptOk);
        return;
    }
    const auto typed = kv::Prompts().InputQuery(this, Localizer.GetString(63, "Изменение номера"),
                                                Localizer.GetString(64, "Введите новый номер пульта:"),
                                                IntToStrZero(Console.Number, 0));
    if (!typed) return;
    const int number = StrToIntZero(*typed);
    // A number that another device of the list answers to would put two
    // devices on one bus number, and every fire for it would reach both.
    const TCommonDevice* holder = ControlList->FindByNumber(number);
    const bool taken = holder && holder != &Console;
    // Outside the console numbers an answer makes no device: the console
    // would vanish from the list.
    const bool inRange = IsConsoleNumber(number);
    if (!inRange || taken ||
        PortProto->ChangeNumber(Console.Number, static_cast<uint8_t>(number), Console.Port, Console.LinkTag) != 0) {
        std::string text = Localizer.GetString(65, "Ошибка изменения номера пульта.");
        if (!inRange) text += " " + Localizer.GetString(142, "Допустимые номера пульта: от 1 до 199.");
        if (inRange && taken)
            text += " " + Localizer.GetString(185, "Этот номер уже занят другим устройством:") + " " +
                    std::to_string(number) + ".";
        kv::Prompts().MessageBox(this, text, Localizer.GetString(66, "Ошибка"), kv::TPromptIcon::Error, kv::PromptOk);
        return;
    }
    Console.Number = number;
    ShowDeviceInfo();
    BuildDevicePanels();
    // The test view goes on showing the console under its new number (or the
    // first console, when the new number is no console's), not the list's
    // first entry, which may be no console and leave the view empty.
    TestIndex = ControlList->FirstConsoleIndex();
    for (int i = 0; i < ControlList->Count(); ++i)
        if (ControlList->GetItem(i) == &Console && AsConsole(&Console)) TestIndex = i;
    ShowTestView();
}

void TMainForm::ForEachConsole(void (*Step)(TCommonControl& Console)) {
    for (int i = 0; i < ControlList->Count(); ++i)
        if (TCommonControl* console = AsConsole(ControlList->GetItem(i))) Step(*console);
}

// The results are not shown: the status poll shows what each console took.
void TMainForm::SpeedButton2Click() {
    ForEachConsole([](TCommonControl& Console) { Console.SetTestMode(1); });
}

void TMainForm::SpeedButton3Click() {
    ForEachConsole([](TCommonControl& Console) { Console.SetTestMode(0); });
}

void TMainForm::PowerUpGlobalExecute() {
    ForEachConsole([](TCommonControl& Console) { Console.SetForcingOff(0); });
}

void TMainForm::PowerDownGlobalExecute() {
    ForEachConsole([](TCommonControl& Console) { Console.SetForcingOff(1); });
}

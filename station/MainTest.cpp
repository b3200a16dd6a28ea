// The main window's test view: selecting a console, its channel grid and
// header, the channel test of one or every console, and the connected-channels
// report.
#include <QCoreApplication>
#include <QFont>
#include <QFontMetrics>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>
#include <cctype>
#include <charconv>
#include <cstring>
#include <string>

#include "core/kv_controls.h"
#include "core/kv_players.h"
#include "station/DebugForms.h"
#include "station/Main.h"
#include "ui/EndSignals.h"
#include "ui/Panels.h"
#include "ui/Prompts.h"
#include "utils/Cp1251.h"
#include "utils/FormatSettings.h"
#include "utils/Logs.h"
#include "utils/VtMisc.h"

namespace {

// Runs the test view of one console. TestBtnClick swaps the launch and test panels. ShowTestView
// takes the console at TestIndex through TestDevice, fills the header through ShowDeviceInfo and
// shows the panel for its kind. For ordinary consoles, RenderChannelsGraph draws the channel grid
// into an image that TChannelsGraph paints; its paintEvent itself calls ShowTestView, so each
// repaint draws from the current channel states. TestChannels measures channels one by one and
// processes events between them, so TestStopBtnClick can set TestStopRequest mid-test;
// ControlTestBtnClick and TestAllBtnClick wrap it by pausing IdleTimer and setting Testing.
// SaveChannelsBtnClick writes the connected channels of every console to a CP1251 text file.
QString ToQt(const std::string& Text) { return QString::fromStdString(Text); }

// The device list's entry at Index exists and is a console.
bool IsConsoleAt(int Index) {
    // The bounds are checked before GetItem, so an index of -1 or one past the end yields false.
    return Index >= 0 && Index < ControlList->Count() && IsConsoleNumber(ControlList->GetItem(Index)->Number);
}

// The grid: 16 cells a row, each 32 by 24 pixels with a 2-pixel gap.
constexpr int CellsPerRow = 16;
constexpr int CellWidth = 32;
constexpr int CellHeight = 24;
// With the gap, a cell's filled area is 30 by 22; column 1 spans x 34 to 63.
constexpr int CellGap = 2;

// Fonts of the grid in pixels, as 8 and 7 points come out at 96 dots per inch.
constexpr int NumberFontPixels = 11;
// These fonts serve only consoles that report resistance; older ones keep the widget's font.
constexpr int ResistanceFontPixels = 9;

// How a cell looks in each channel state.
struct TCellLook {
    // Fill is the cell background, Text the digits, Cross the diagonals of a used channel, and Pen
    // the border, drawn PenWidth pixels thick.
    QColor Fill;
    QColor Text;
    QColor Cross;
    QColor Pen;
    int PenWidth;
};

// Used matters only for a channel that is not connected: its border turns red and two pixels wide.
// Unknown and any other state look white.
TCellLook CellLook(uint8_t State, bool Used) {
    const QColor black(0, 0, 0), white(255, 255, 255), red(255, 0, 0);
    switch (State) {
        case ChannelConnected: return {QColor(0, 255, 0), black, black, black, 1};
        case ChannelNotConnected:
            // A channel the scenario fires but nothing is connected to stands out.
            return Used ? TCellLook{QColor(0, 0, 255), white, red, red, 2}
                        : TCellLook{QColor(0, 0, 255), white, red, black, 1};
        case ChannelError: return {red, white, white, black, 1};
        default: return {white, black, black, black, 1};
    }
}

// Half of Length, rounded to a whole pixel by RoundHalfUp; used to centre text.
int Half(int Length) { return static_cast<int>(RoundHalfUp(Length / 2.0L)); }

// Draws Text with its top-left corner at (X, Y) in the painter's font.
void DrawTextAt(QPainter& Painter, int X, int Y, const QString& Text) {
    // drawText takes a baseline; adding the ascent makes Y the top of the text.
    Painter.drawText(X, Y + Painter.fontMetrics().ascent(), Text);
}

// The channel grid of Console on a white image of Size; DotsPerMeter gives
// point sizes the paint box's scale.
QImage RenderChannelsGraph(const TCommonControl* Console, QSize Size, int DotsPerMeter, const QFont& DefaultFont) {
    // A null console, or an empty Size that leaves the image null, returns the image without
    // cells.
    QImage image(Size, QImage::Format_RGB32);
    image.setDotsPerMeterX(DotsPerMeter);
    image.setDotsPerMeterY(DotsPerMeter);
    image.fill(Qt::white);
    if (!Console || image.isNull()) return image;

    QPainter painter(&image);
    // Firmware from FwScaledMeasure on gets two lines per cell: the number on top and the
    // resistance below. Older consoles get only a centred number.
    const bool withResistance = Console->Version >= FwScaledMeasure;
    QFont numberFont = DefaultFont;
    QFont resistanceFont("Arial");
    if (withResistance) {
        numberFont = QFont("Arial");
        numberFont.setPixelSize(NumberFontPixels);
        numberFont.setBold(true);
        resistanceFont.setPixelSize(ResistanceFontPixels);
    }
    // Channel i sits at row i / 16, column i % 16; channel 17 (i = 16) starts row 1.
    for (int i = 0; i < Console->ChannelLimit(); ++i) {
        const int column = i % CellsPerRow;
        const int row = i / CellsPerRow;
        const int left = CellWidth * column + CellGap;
        const int top = CellHeight * row + CellGap;
        const int right = CellWidth * column + CellWidth;  // exclusive
        const int bottom = CellHeight * row + CellHeight;  // exclusive
        // Rows only grow, so once a cell's top passes the image, every later cell would too.
        if (top >= image.height()) break;                  // the rest is cut off
        const bool used = Console->ChannelUsed[i] != 0;
        const TCellLook look = CellLook(Console->ChannelState[i], used);

        const QRect cell(left, top, right - left, bottom - top);
        painter.fillRect(cell, look.Fill);
        const int pen = look.PenWidth;
        // The border is four filled strips inside the cell, so a two-pixel border never spills
        // into the gap.
        painter.fillRect(QRect(left, top, cell.width(), pen), look.Pen);
        painter.fillRect(QRect(left, bottom - pen, cell.width(), pen), look.Pen);
        painter.fillRect(QRect(left, top, pen, cell.height()), look.Pen);
        painter.fillRect(QRect(right - pen, top, pen, cell.height()), look.Pen);

        if (used) {
            painter.setPen(QPen(look.Cross, 1));
            // A channel the scenario uses is crossed corner to corner.
            painter.drawLine(left, top, right, bottom);
            painter.drawLine(right, top, left, bottom);
        }

        painter.setPen(look.Text);
        const QString number = QString::number(i + 1);
        // 32·column + 17 is the exact horizontal centre of the cell, the midpoint of left and
        // right.
        const int middle = CellWidth * column + 17;
        painter.setFont(numberFont);
        const QFontMetrics numberMetrics = painter.fontMetrics();
        const int numberWidth = numberMetrics.horizontalAdvance(number);
        if (!withResistance) {
            // Without resistance, the number is centred about 11 pixels below the top of the row.
            DrawTextAt(painter, middle - Half(numberWidth), CellHeight * row + 11 - Half(numberMetrics.height()),
                       number);
            continue;
        }
        // With resistance, the number goes one pixel below the row's top and the resistance, to
        // one decimal, at 12 pixels.
        DrawTextAt(painter, middle - Half(numberWidth), CellHeight * row + 1, number);
        painter.setFont(resistanceFont);
        const QString ohms = ToQt(TMainForm::FixedText(Console->ChannelResistance[i], 1));
        DrawTextAt(painter, middle - Half(painter.fontMetrics().horizontalAdvance(ohms)), CellHeight * row + 12, ohms);
    }
    return image;
}

// The paint box of the grid: every paint runs the window's ShowTestView,
// which draws the grid off-screen, and then copies it in one step.
class TChannelsGraph final : public QWidget {
public:
    // Keeps a reference to the window, whose ShowTestView each paint calls.
    TChannelsGraph(TMainForm& Form, QWidget* Parent) : QWidget(Parent), form_(Form) {}

    // Takes a freshly drawn grid and has it shown.
    void SetImage(QImage Image) {
        image_ = std::move(Image);
        // During a paint, ShowTestView reaches back here. Calling update then would schedule
        // another paint from inside this one, and every paint would schedule the next.
        if (!painting_) update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        painting_ = true;
        form_.ShowTestView();
        painting_ = false;
        QPainter painter(this);
        // When the stored image does not match the widget, white covers the area it leaves bare; a
        // null image draws nothing.
        if (image_.size() != size()) painter.fillRect(rect(), Qt::white);
        painter.drawImage(0, 0, image_);
    }

private:
    TMainForm& form_;
    QImage image_;
    bool painting_ = false;
};

QLabel* MakeLabel(QWidget* Parent, const char* Name, const char* Text) {
    // Plain text, so a legend or header caption is never read as rich text.
    auto* label = new QLabel(QString::fromUtf8(Text), Parent);
    label->setTextFormat(Qt::PlainText);
    TagComponent(*label, Name, TComponentKind::Label);
    return label;
}

// A box of the legend: a framed square of the cell colour, then its meaning.
void AddLegendBox(QWidget* Parent, QHBoxLayout* Row, const char* BoxName, const QColor& Color, const char* LabelName,
                  const char* Text) {
    auto* box = new QFrame(Parent);
    box->setObjectName(BoxName);
    box->setFixedSize(14, 14);
    // The fills match those CellLook gives unknown, not connected, connected and error cells.
    box->setStyleSheet(QString("background-color: %1; border: 1px solid black;").arg(Color.name()));
    Row->addWidget(box);
    Row->addWidget(MakeLabel(Parent, LabelName, Text));
    Row->addSpacing(12);
}

// Upper-case hexadecimal padded to at least three digits: 0x1A gives "01A", and 0x1234 stays
// "1234". The buffer holds any unsigned value.
std::string HexVersionText(int Version) {
    char digits[16];
    const auto end = std::to_chars(digits, digits + sizeof digits, static_cast<unsigned>(Version), 16).ptr;
    std::string text(digits, end);
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (text.size() < 3) text.insert(0, 3 - text.size(), '0');
    return text;
}

}  // namespace

// Fixed notation with Decimals digits, with the point replaced by kv::DecimalSeparator; 12.5 with
// 2 decimals gives "12" + separator + "50". A failed conversion gives an empty string.
std::string TMainForm::FixedText(double Value, int Decimals) {
    char digits[64];
    const auto result = std::to_chars(digits, digits + sizeof digits, Value, std::chars_format::fixed, Decimals);
    std::string text(digits, result.ec == std::errc() ? result.ptr : digits);
    for (char& c : text)
        if (c == '.') c = kv::DecimalSeparator;
    return text;
}

void TMainForm::CreateTestComponents() {
    // The header: the title, the seven values with their captions, then the
    // number change button that is already there.
    auto* header = static_cast<QHBoxLayout*>(TestHeaderPanel->layout());
    // TestHeaderPanel must already have a horizontal layout; the values go in front of the button
    // it holds.
    auto* values = new QGridLayout;
    values->addWidget(MakeLabel(TestHeaderPanel, "TestHeaderTitle", "Текущий пульт"), 0, 0, 1, 4);
    struct TValue {
        QLabel** Label;
        const char* Name;
        const char* CaptionName;
        const char* Caption;
        int Row, Column;
    };
    // Three values fill column 0 and four fill column 2; each caption sits in its column and its
    // value in the next. Values read "?" until ShowDeviceInfo runs.
    for (const TValue& v : {TValue{&Label10, "Label10", "Label10Caption", "Номер:", 1, 0},
                            TValue{&Label11, "Label11", "Label11Caption", "Каналов:", 2, 0},
                            TValue{&Label12, "Label12", "Label12Caption", "Версия:", 3, 0},
                            TValue{&Label61, "Label61", "Label61Caption", "Питание, в:", 1, 2},
                            TValue{&Label60, "Label60", "Label60Caption", "Выход, в:", 2, 2},
                            TValue{&Label59, "Label59", "Label59Caption", "Форсирование:", 3, 2},
                            TValue{&Label99, "Label99", "Label99Caption", "Температура, °С:", 4, 2}}) {
        values->addWidget(MakeLabel(TestHeaderPanel, v.CaptionName, v.Caption), v.Row, v.Column);
        *v.Label = MakeLabel(TestHeaderPanel, v.Name, "?");
        values->addWidget(*v.Label, v.Row, v.Column + 1);
    }
    values->setColumnMinimumWidth(1, 60);
    header->insertLayout(0, values);
    // The stretch pushes the existing number change button to the right end.
    header->insertStretch(1);

    UpBtn->setIcon(style()->standardIcon(QStyle::SP_ArrowUp));
    DownBtn->setIcon(style()->standardIcon(QStyle::SP_ArrowDown));

    // The grid of an ordinary console with its legend below.
    auto* grid = new QVBoxLayout(TestControlsPanel);
    ControlsChannelsGraph = new TChannelsGraph(*this, TestControlsPanel);
    ControlsChannelsGraph->setObjectName("ControlsChannelsGraph");
    // At least 514 by 194 pixels: sixteen cells across and eight rows, room for 128 channels.
    ControlsChannelsGraph->setMinimumSize(CellsPerRow * CellWidth + CellGap, 8 * CellHeight + CellGap);
    grid->addWidget(ControlsChannelsGraph, 1);
    auto* legend = new QHBoxLayout;
    AddLegendBox(TestControlsPanel, legend, "UnknownBox", QColor(255, 255, 255), "UnknownLabel", "Неизвестно");
    AddLegendBox(TestControlsPanel, legend, "NotConnectedBox", QColor(0, 0, 255), "NotConnectedLabel", "Не подключен");
    AddLegendBox(TestControlsPanel, legend, "ConnectedBox", QColor(0, 255, 0), "ConnectedLabel", "Подключен");
    AddLegendBox(TestControlsPanel, legend, "ErrorBox", QColor(255, 0, 0), "ErrorLabel", "Ошибка");
    legend->addStretch();
    grid->addLayout(legend);

    // A plain object that carries the file filter as a property; SaveChannelsBtnClick reads the
    // filter back from it.
    SaveDialog = new QObject(this);
    TagComponent(*SaveDialog, "SaveDialog", TComponentKind::OpenSaveDialog);
    SaveDialog->setProperty(FileFilterProperty, QString::fromUtf8("Текстовые файлы|*.txt"));

    connect(TestBtn, &QToolButton::clicked, this, [this] { TestBtnClick(); });
    connect(UpBtn, &QToolButton::clicked, this, [this] { UpBtnClick(); });
    connect(DownBtn, &QToolButton::clicked, this, [this] { DownBtnClick(); });
    connect(ControlTestBtn, &QToolButton::clicked, this, [this] { ControlTestBtnClick(); });
    connect(TestAllBtn, &QToolButton::clicked, this, [this] { TestAllBtnClick(); });
    connect(TestStopBtn, &QToolButton::clicked, this, [this] { TestStopBtnClick(); });
}

bool TMainForm::IsTestMode() const { return TestBtn->isChecked(); }

void TMainForm::TestBtnClick() {
    // The checked state decides the direction of the swap.
    const bool testView = TestBtn->isChecked();
    if (testView)
        kv::SwapPanels({LaunchPanel}, {TestPanel});
    else
        kv::SwapPanels({TestPanel}, {LaunchPanel});
    if (testView) {
        // Entering the view starts at the first console. Leaving it shows the manual keys again
        // and stops a playing sound.
        TestIndex = ControlList->FirstConsoleIndex();
        ShowTestView();
    } else {
        ShowManualKeys();
        if (Player->Sound->IsPlaying()) Player->Sound->Stop();
    }
    UpdateButtons();
}

// The list is ordered by bus number: Up goes to the next lower console, Down
// to the next higher one, neither wraps.
void TMainForm::UpBtnClick() {
    // The index steps back only when a console lies before it; the loop skips non-consoles and
    // stops at first at the latest. With consoles at 0 and 3 and TestIndex 3, it passes 2 and 1
    // and stops at 0.
    const int first = ControlList->FirstConsoleIndex();
    if (first >= 0 && first < TestIndex) {
        do --TestIndex;
        while (!IsConsoleAt(TestIndex));
    }
    // An index off the list, such as -1, falls back to the first console.
    if (TestIndex < 0 || TestIndex >= ControlList->Count()) TestIndex = first;
    ShowTestView();
    UpdateButtons();
}

void TMainForm::DownBtnClick() {
    const int last = ControlList->LastConsoleIndex();
    // Mirrors UpBtnClick: the loop stops at the last console at the latest, and an index off the
    // list falls back to it.
    if (last >= 0 && TestIndex < last) {
        do ++TestIndex;
        while (!IsConsoleAt(TestIndex));
    }
    if (TestIndex < 0 || TestIndex >= ControlList->Count()) TestIndex = last;
    ShowTestView();
    UpdateButtons();
}

TCommonControl* TMainForm::TestDevice() const {
    // Null when there is no list, the index is off it or not a console, or the entry is no
    // TCommonControl.
    if (!ControlList || !IsConsoleAt(TestIndex)) return nullptr;
    return dynamic_cast<TCommonControl*>(ControlList->GetItem(TestIndex));
}

// Each call refills the header and picks the panel for the console's kind. Paints call it too, so
// it must not repaint synchronously. A motor console only gets its panel shown.
void TMainForm::ShowTestView() {
    TCommonControl* console = TestDevice();
    // The others hidden first, as kv::SwapPanels does.
    const auto showOnly = [this](QWidget* Shown) {
        for (QWidget* panel : {TestControlsPanel, TestHVControlsPanel, TestMotorPanel})
            if (panel != Shown) panel->hide();
        if (Shown) Shown->show();
    };
    if (!console) {
        showOnly(nullptr);
        return;
    }
    ShowDeviceInfo();
    switch (console->Kind) {
        case KindConsole:
        case KindAuto:
            showOnly(TestControlsPanel);
            DrawChannelsGraph();
            break;
        case KindHV:
            showOnly(TestHVControlsPanel);
            ShowHVPanel();
            break;
        case KindMotor: showOnly(TestMotorPanel); break;
        default: showOnly(nullptr); break;
    }
}

void TMainForm::DrawChannelsGraph() {
    auto* graph = static_cast<TChannelsGraph*>(ControlsChannelsGraph);
    // Logical DPI converted to dots per meter; 96 DPI gives 3779.5…, which rounds to 3780.
    const int dotsPerMeter = static_cast<int>(RoundHalfUp(graph->logicalDpiX() / 0.0254L));
    // The image is drawn at the widget's own size, so paintEvent needs no white fill.
    graph->SetImage(RenderChannelsGraph(TestDevice(), graph->size(), dotsPerMeter, graph->font()));
}

void TMainForm::ShowDeviceInfo() {
    // Without a console, every value shows "?".
    std::string number = "?", channels = "?", version = "?", supply = "?", output = "?", forcing = "?",
                temperature = "?";
    if (const TCommonControl* console = TestDevice()) {
        number = std::to_string(console->Number);
        channels = std::to_string(console->ChannelCount);
        version = HexVersionText(console->Version);
        supply = FixedText(console->SupplyVoltage, 2);
        output = FixedText(console->OutputVoltage, 2);
        // Forcing stays "?" for any ForcingOff value other than 0 or 1.
        if (console->ForcingOff == 0) forcing = Localizer.GetString(61, "включено");
        if (console->ForcingOff == 1) forcing = Localizer.GetString(62, "выключено");
        // Temperature shows only from firmware FwTemperature on, rounded to a whole degree.
        if (console->Version >= FwTemperature) temperature = std::to_string(RoundHalfUp(console->Temperature));
    }
    Label10->setText(ToQt(number));
    Label11->setText(ToQt(channels));
    Label12->setText(ToQt(version));
    Label61->setText(ToQt(supply));
    Label60->setText(ToQt(output));
    Label59->setText(ToQt(forcing));
    Label99->setText(ToQt(temperature));
}

// Returns false when the test was stopped. A missing console returns true, so TestAllBtnClick goes
// on to the next index.
bool TMainForm::TestChannels() {
    TCommonControl* console = TestDevice();
    if (!console) return true;
    console->ClearChannels();
    ShowTestView();
    TestStopRequest = false;
    // A high-voltage console's energy is read before its channels are measured.
    if (console->Kind == KindHV) {
        auto* hv = static_cast<THVControl*>(console);
        hv->Energy = hv->ReadEnergy();
    }
    for (int channel = 0; channel < console->ChannelLimit(); ++channel) {
        // A signal that ends the program stops the test as the stop button does.
        if (kv::Ending()) TestStopRequest = true;
        // After a stop, the remaining channels are skipped, so the loop ends at once.
        if (TestStopRequest) continue;
        console->ChannelState[channel] = ChannelError;  // stays so unless the console answers
        double value = 0;
        // MeasureChannel returns 0 on success; only then does ClassifyChannel turn the value into
        // a state.
        if (console->MeasureChannel(channel, value) == 0) ClassifyChannel(*console, channel, value);
        ShowTestView();
        // Lets the window paint and take the stop button between channels.
        QCoreApplication::processEvents();
    }
    // The summary is logged even for a stopped test.
    Log(Localizer.GetString(21, "Тест каналов, пульт:") + " " + std::to_string(console->Number) +
            Localizer.GetString(22, ", каналов:") + " " + std::to_string(console->ChannelCount) +
            Localizer.GetString(23, ", подключено:") + " " + std::to_string(console->ConnectedChannelCount()),
        1);
    return !TestStopRequest;
}

void TMainForm::ControlTestBtnClick() {
    if (Testing) return;  // a click queued while a test runs starts no second one
    // The idle poll pauses so it does not read consoles while channels are measured.
    IdleTimer->SetEnabled(false);
    // Testing is set before UpdateButtons, so every button a test forbids is disabled while events
    // are processed.
    Testing = true;
    UpdateButtons();
    TestChannels();
    Testing = false;
    UpdateButtons();
    IdleTimer->SetEnabled(true);
}

// Walks every index from the first console, skipping non-consoles, and stops at the first test
// that was stopped. Afterwards the view returns to the first console.
void TMainForm::TestAllBtnClick() {
    if (Testing) return;
    IdleTimer->SetEnabled(false);
    Testing = true;
    UpdateButtons();
    const int first = ControlList->FirstConsoleIndex();
    if (first >= 0) {
        TestIndex = first;
        ShowTestView();
        // The view follows the console under test.
        for (; TestIndex < ControlList->Count(); ++TestIndex) {
            if (!TestDevice()) continue;
            if (!TestChannels()) break;
        }
        TestIndex = ControlList->FirstConsoleIndex();
        ShowTestView();
    }
    Testing = false;
    UpdateButtons();
    IdleTimer->SetEnabled(true);
}

// Only raises the flag; TestChannels checks it before each channel.
void TMainForm::TestStopBtnClick() { TestStopRequest = true; }

void TMainForm::SaveChannelsBtnClick() {
    kv::TFileQuestion question;
    question.Filter = SaveDialog->property(FileFilterProperty).toString().toStdString();
    question.FileName = Localizer.GetString(54, "подключенные каналы");
    const auto chosen = kv::Prompts().SaveFileName(this, question);
    if (!chosen) return;
    // ForceFileExt ensures the .txt extension. Both the chosen and the final name go to the
    // confirmation, which asks before an existing file is replaced.
    const std::string fileName = ForceFileExt(*chosen, ".txt");
    if (!kv::ReplaceConfirmed(this, *chosen, fileName, Localizer.GetString(124, "Файл уже существует. Заменить его?"),
                              Localizer.GetString(59, "Подтверждение")))
        return;

    std::string report;
    // Lines end in CR LF.
    const auto line = [&report](const std::string& Text) { report += Text + "\r\n"; };
    // Each console adds a block: its number, the count of connected channels, each connected
    // channel numbered from 1, and two blank lines. A console 5 with channels 1 and 3 connected
    // gives "Пульт, ID=5", "Подключенных каналов: 2", "Канал № 1", "Канал № 3".
    for (int i = 0; i < ControlList->Count(); ++i) {
        TCommonDevice* device = ControlList->GetItem(i);
        auto* console = IsConsoleNumber(device->Number) ? dynamic_cast<TCommonControl*>(device) : nullptr;
        if (!console) continue;
        line(Localizer.GetString(55, "Пульт, ID=") + std::to_string(console->Number));
        line(Localizer.GetString(56, "Подключенных каналов:") + " " +
             std::to_string(console->ChannelCountInState(ChannelConnected)));
        for (int channel = 0; channel < console->ChannelLimit(); ++channel)
            if (console->ChannelState[channel] == ChannelConnected)
                line(Localizer.GetString(57, "Канал №") + " " + std::to_string(channel + 1));
        line("");
        line("");
    }

    // A report that cannot be written is said so: the operator must not take
    // a missing or cut file for a saved one.
    try {
        // The report is converted from UTF-8 to CP1251 before it is written.
        WriteWholeFile(fileName, Utf8ToCp1251(report));
    } catch (const TFileError& error) {
        kv::Prompts().MessageBox(this, FileErrorMessage(error, StationFileErrorTexts()),
                                 Localizer.GetString(66, "Ошибка"), kv::TPromptIcon::Error, kv::PromptOk);
    }
}

void TMainForm::ColorActionExecute() {}

void TMainForm::DebugActionExecute() {
    // Runs only when DebugForm exists.
    if (DebugForm) DebugForm->Execute();
}

/*
 * A debug dialog that tests clock synchronisation between this station and its consoles. Execute
 * lists the consoles and shows the dialog modal. "Тест" broadcasts a status request and collects
 * the answers until the status timer fires. If any station is armed or running, the test is
 * refused. Otherwise the user is asked to confirm and the stations are asked a second time; only a
 * second clean round starts the test. StartTest writes a test cue to the older consoles and starts
 * the sync timer, which shows each console's clock against the elapsed time. StopTest stops the
 * clocks and gives channel 1 back what it held.
 */
#include "station/DebugForms.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <charconv>
#include <string>

#include "core/kv_controls.h"
#include "core/kv_encodings.h"
#include "core/kv_players.h"
#include "core/kv_ports.h"
#include "platform/Clock.h"
#include "station/Main.h"
#include "ui/Modal.h"
#include "ui/Prompts.h"
#include "ui/QtLocalizer.h"
#include "ui/WindowReach.h"
#include "utils/FormatSettings.h"
#include "utils/Localizer.h"
#include "utils/Logs.h"

// Points to the live form; the destructor clears it only when it still points to that form.
TDebugForm* DebugForm = nullptr;

namespace {

// The console with bus number Number in the device list, or none.
TCommonControl* ConsoleByNumber(int Number) {
    if (!ControlList) return nullptr;
    // The result is null when there is no device list, or when the device with this number is not
    // a TCommonControl.
    return dynamic_cast<TCommonControl*>(ControlList->FindByNumber(Number));
}

// Fixed notation with two decimals and the system's decimal separator.
std::string FixedTwo(double Value) {
    char text[64];
    // With ',' as the separator, 11.5 becomes "11,50". On a conversion error the function returns
    // "?".
    const auto [end, error] = std::to_chars(text, text + sizeof text, Value, std::chars_format::fixed, 2);
    if (error != std::errc{}) return "?";
    std::string result(text, end);
    for (char& c : result)
        if (c == '.') c = kv::DecimalSeparator;
    return result;
}

QString Q(const std::string& Text) { return QString::fromStdString(Text); }

using enc::CodeStatusAnswer;

// "5, 7, 12"
std::string NumberList(const std::vector<int>& Numbers) {
    std::string list;
    // The separator goes only before the second number onward; an empty vector gives an empty
    // string.
    for (int number : Numbers) list += (list.empty() ? "" : ", ") + std::to_string(number);
    return list;
}

QPushButton* MakeButton(QWidget* Parent, const char* Name, const char* Caption) {
    // The parent owns the button under Qt's object tree and deletes it with itself.
    auto* button = new QPushButton(QString::fromUtf8(Caption), Parent);
    TagComponent(*button, Name, TComponentKind::Button);
    return button;
}

}  // namespace

TDebugForm::TDebugForm(QWidget* Parent) : QDialog(Parent) {
    setObjectName("TDebugForm");
    setWindowTitle("Отладка");
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    auto* layout = new QVBoxLayout(this);

    PageControl1 = new QTabWidget(this);
    PageControl1->setObjectName("PageControl1");
    auto* page = new QWidget(PageControl1);
    TagComponent(*page, "TabSheet1", TComponentKind::TabSheet);
    PageControl1->addTab(page, "Синхронизация ПК и пультов");
    auto* pageLayout = new QVBoxLayout(page);
    ListView1 = new QTreeWidget(page);
    ListView1->setRootIsDecorated(false);
    ListView1->setHeaderLabels({"ID", "Каналов", "Версия", "Напряжение, в", "Связь, %", "Синх., мс"});
    TagComponent(*ListView1, "ListView1", TComponentKind::ListView);
    // Every column as wide as its heading, and the list wide enough for all
    // six: the window opens with each of them in view.
    int columnsWidth = 0;
    for (int column = 0; column < ListView1->columnCount(); ++column) {
        ListView1->resizeColumnToContents(column);
        columnsWidth += ListView1->columnWidth(column);
    }
    // Two frame widths, one for each side, plus room for a vertical scroll bar, keep the headings
    // from being clipped.
    ListView1->setMinimumWidth(columnsWidth + 2 * ListView1->frameWidth() +
                               ListView1->style()->pixelMetric(QStyle::PM_ScrollBarExtent));
    pageLayout->addWidget(ListView1, 1);
    auto* testRow = new QHBoxLayout;
    Button2 = MakeButton(page, "Button2", "Тест");
    connect(Button2, &QPushButton::clicked, this, [this] { Button2Click(); });
    testRow->addWidget(Button2);
    Button3 = MakeButton(page, "Button3", "Стоп");
    connect(Button3, &QPushButton::clicked, this, [this] { Button3Click(); });
    testRow->addWidget(Button3);
    Label1 = new QLabel("00:00:00", page);
    Label1->setTextFormat(Qt::PlainText);
    TagComponent(*Label1, "Label1", TComponentKind::Label);
    QFont font("Verdana");
    font.setBold(true);
    Label1->setFont(font);
    testRow->addWidget(Label1);
    testRow->addStretch();
    pageLayout->addLayout(testRow);
    layout->addWidget(PageControl1, 1);

    auto* bottom = new QHBoxLayout;
    bottom->addStretch();
    Button1 = MakeButton(this, "Button1", "Закрыть");
    connect(Button1, &QPushButton::clicked, this, &QDialog::close);
    // Closing the window, by its button or its close icon, ends a running test
    // as "Стоп" does: no test cue is left behind a closed window.
    connect(this, &QDialog::finished, this, [this] {
        StatusTimer->SetEnabled(false);  // a test not yet started never starts
        // TestActive also covers consoles whose test cue has not yet been taken out after the sync
        // timer stopped.
        if (TestActive()) Button3Click();
    });
    bottom->addWidget(Button1);
    layout->addLayout(bottom);

    SyncTimer = kv::CreateTimer();
    SyncTimer->SetInterval(SyncTickMs);
    SyncTimer->OnTimer = [this] { SyncTimerTimer(); };
    // The status timer's handler switches it off at once, so each request round ends after one
    // wait of StatusWaitMs.
    StatusTimer = kv::CreateTimer();
    StatusTimer->SetInterval(StatusWaitMs);
    StatusTimer->OnTimer = [this] { StatusTimerTimer(); };
    kv::KeepInReach(*this);
    DebugForm = this;
}

TDebugForm::~TDebugForm() {
    if (DebugForm == this) DebugForm = nullptr;
}

void TDebugForm::Execute() {
    Label1->clear();
    ListView1->clear();
    // RowNumbers runs parallel to the list's rows; SyncTimerTimer pairs row k with RowNumbers[k].
    RowNumbers.clear();
    if (ControlList) {
        for (int i = 0; i < ControlList->Count(); ++i) {
            auto* console = dynamic_cast<TCommonControl*>(ControlList->GetItem(i));
            // Only consoles whose number passes IsConsoleNumber get a row.
            if (!console || !IsConsoleNumber(console->Number)) continue;
            auto* row = new QTreeWidgetItem(ListView1);
            row->setText(ColumnId, QString::number(console->Number));
            row->setText(ColumnChannels, QString::number(console->ChannelCount));
            row->setText(ColumnVersion, QString::number(console->Version));
            // These columns read "?" until the sync timer reads the console.
            for (int column : {ColumnVoltage, ColumnLink, ColumnSync}) row->setText(column, "?");
            RowNumbers.push_back(console->Number);
        }
    }
    kv::ShowModal(*this);
}

void TDebugForm::Button2Click() {
    if (StatusTimer->Enabled()) return;  // the answers to the last request are still awaited
    // A first round ends in the confirmation prompt, not in the test.
    AskingAgain = false;
    AskStations();
}

void TDebugForm::AskStations() {
    // Answers from an earlier round are dropped, so only this round's answers decide.
    StationStates.clear();
    PortProto->SendPacket(req::StatusRequest(OwnStationId, 0), -1);  // to every station
    StatusTimer->SetEnabled(true);
}

void TDebugForm::HandlePacket(const TPacket& Packet) {
    // Only an answer to this station's request counts.
    const auto message = enc::StationMessageOf(Packet);
    // Answers count only while a round is waiting. A station that answers twice keeps only its
    // last state.
    if (!StatusTimer->Enabled() || !message || message->Code != CodeStatusAnswer || message->To != OwnStationId) return;
    StationStates[message->From] = enc::StationStatusOf(Packet).WorkState;
}

std::vector<int> TDebugForm::BusyStations() const {
    std::vector<int> busy;
    // Only the armed and running states refuse the test; a station that did not answer is not
    // counted as busy.
    for (const auto& [station, state] : StationStates)
        if (state == WorkArmed || state == WorkRunning) busy.push_back(station);
    return busy;
}

void TDebugForm::RefuseFor(const std::vector<int>& Busy) {
    const std::string text =
        GetLocalizedString(99, "Тест синхронизации не запущен: станции управления готовы к запуску или ведут показ:") +
        " " + NumberList(Busy) + ".";
    Log(text, 1);
    kv::Prompts().MessageBox(this, text, GetLocalizedString(68, "Предупреждение"), kv::TPromptIcon::Warning,
                             kv::PromptOk);
}

void TDebugForm::StatusTimerTimer() {
    // It is switched off first, so each round is judged once.
    StatusTimer->SetEnabled(false);
    const std::vector<int> busy = BusyStations();
    if (!busy.empty()) {
        RefuseFor(busy);
        return;
    }
    // A second round that is also clean starts the test without asking again.
    if (AskingAgain) {
        StartTest();
        return;
    }
    std::vector<int> cueRecords;
    for (int number : RowNumbers) {
        const TCommonControl* console = ConsoleByNumber(number);
        // These are the consoles StartTest skips; they are named in the prompt so the user knows
        // which ones only have their clocks checked.
        if (console && console->Version >= FwSequentialCues) cueRecords.push_back(number);
    }
    std::string text = GetLocalizedString(138, "Тест запустит часы показа всех пультов с 0.");
    if (!cueRecords.empty())
        text += " " + GetLocalizedString(139, "Команда теста изменила бы записанный сценарий пультов:") + " " +
                NumberList(cueRecords) + "; " +
                GetLocalizedString(140, "в эти пульты она не записывается, их часы проверяются.");
    text += " " + GetLocalizedString(141, "Начать тест?");
    // Any answer other than Yes ends here, and AskingAgain stays false.
    if (kv::Prompts().MessageBox(this, text, GetLocalizedString(59, "Подтверждение"), kv::TPromptIcon::Confirmation,
                                 kv::PromptYes | kv::PromptNo) != kv::PromptYes)
        return;
    AskingAgain = true;
    // The stations are asked again after the prompt, so the test starts only if they are still
    // idle at that point.
    AskStations();
}

void TDebugForm::StartTest() {
    // The idle timer stays off during the test; Button3Click and EndTestForStop switch it back on
    // unless a show is running.
    MainForm->IdleTimer->SetEnabled(false);
    for (int number : RowNumbers) {
        const TCommonControl* console = ConsoleByNumber(number);
        if (!console || console->Version >= FwSequentialCues) continue;
        // Noted before the write: a write that seems to fail may still have
        // reached the console. What channel 1 held is read first; a console
        // that does not say gets no test cue, which could not be taken out
        // again without losing what it held.
        const bool noted = std::any_of(TestCueConsoles.begin(), TestCueConsoles.end(),
                                       [&](const TTestCueConsole& Written) { return Written.Number == number; });
        // A console noted by an earlier start keeps its first value, so the test cue's own time is
        // never recorded as what the console held.
        if (!noted) {
            int held = NoCueTime;
            // A nonzero result is a failed read; the console is skipped, never noted, and gets no
            // test cue.
            if (PortProto->ReadChannelTime(console->Number, 0, held, console->Port, console->LinkTag) != 0) continue;
            TestCueConsoles.push_back({console->Number, console->Port, console->LinkTag, held});
        }
        PortProto->WriteChannelTime(console->Number, 0, TestCueTimeMs, console->Port, console->LinkTag);
    }
    MainForm->Player->SendTestRunningCode(0);
    // The base of the elapsed time shown in Label1 and compared with each console's clock.
    StartTick = kv::GetTickCount();
    SyncTimer->SetEnabled(true);
}

void TDebugForm::SyncTimerTimer() {
    Label1->setText(Q(kv::TimeOfDayToStr((kv::GetTickCount() - StartTick) / 1000)));
    for (size_t k = 0; k < RowNumbers.size(); ++k) {
        QTreeWidgetItem* row = ListView1->topLevelItem(static_cast<int>(k));
        // Stops if there are fewer rows than RowNumbers entries.
        if (!row) break;
        const TCommonControl* console = ConsoleByNumber(RowNumbers[k]);
        // The time is taken for each row, after the earlier rows' reads, so each console is
        // compared with the elapsed time at its own read.
        const int32_t t = static_cast<int32_t>(kv::GetTickCount() - StartTick);
        int clock = 0;
        uint8_t model = 0;
        // A console that left the device list cannot be asked: its row reads "?".
        if (!console || PortProto->ReadClock(console->Number, clock, model, console->Port, console->LinkTag) != 0) {
            // The voltage and link columns keep their last values.
            row->setText(ColumnSync, "?");
            continue;
        }
        row->setText(ColumnVoltage, Q(FixedTwo(console->SupplyVoltage)));
        row->setText(ColumnLink, QString::number(console->LinkQuality()));
        // The console's clock minus the elapsed ms: a clock of 5020 at t = 5000 shows "20".
        // Widening to int64_t keeps the subtraction from overflowing.
        row->setText(ColumnSync, QString::number(int64_t{clock} - t));
    }
}

void TDebugForm::Button3Click() {
    StopTest();
    // During a show the show's own poll runs instead.
    MainForm->IdleTimer->SetEnabled(!MainForm->Player->IsRunning());
}

// Like EndTest, it first cancels a waiting round, but it also switches the idle timer back on
// after a test.
void TDebugForm::EndTestForStop() {
    StatusTimer->SetEnabled(false);
    if (!TestActive()) return;
    StopTest();
    MainForm->IdleTimer->SetEnabled(!MainForm->Player->IsRunning());
}

// The test counts as active while the sync timer runs or while any console still holds a test cue.
bool TDebugForm::TestActive() const { return SyncTimer->Enabled() || !TestCueConsoles.empty(); }

void TDebugForm::EndTest() {
    StatusTimer->SetEnabled(false);
    if (TestActive()) StopTest();
}

void TDebugForm::StopTest() {
    StatusTimer->SetEnabled(false);
    SyncTimer->SetEnabled(false);
    PortProto->SendStopTimeCode(0);
    // The test cue is a live fire time one hour into the consoles' clock: it
    // must not outlive the test. Channel 1 gets back what it held before.
    for (const TTestCueConsole& console : TestCueConsoles)
        PortProto->WriteChannelTime(console.Number, 0, console.HeldTimeMs, console.Port, console.LinkTag);
    // After the restores the list is emptied, so a later StopTest rewrites nothing and TestActive
    // becomes false once the sync timer is off.
    TestCueConsoles.clear();
}

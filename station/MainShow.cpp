// The main window's launch view: the eight project slots, the cue list and
// the time panel, the start and stop buttons, the player's events and the
// manual firing panel. What a start, a stop or a stop from the line does is
// the launch unit's (station/Launch.h); this window shows it.
#include <QFont>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPalette>
#include <QProcess>
#include <QStandardPaths>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>
#include <new>

#include "core/BassFiles.h"
#include "core/CommonFiles.h"
#include "core/kv_controls.h"
#include "core/kv_players.h"
#include "station/CueListModel.h"
#include "station/DebugForms.h"
#include "station/ExtStartForms.h"
#include "station/Main.h"
#include "station/MemoryForms.h"
#include "station/WarningForms.h"
#include "ui/Panels.h"
#include "ui/Prompts.h"
#include "ui/Shape.h"
#include "utils/FormatSettings.h"
#include "utils/Logs.h"
#include "utils/VtMisc.h"

namespace {

QString ToQt(const std::string& Text) { return QString::fromStdString(Text); }

// Fixed RGB colours used below: navy for the slot texts of slots that are not current, blue for a
// channel that is not connected, dark grey for the letter of a fired channel, grey and light grey
// for keys that have no channel or no console.
QColor Navy() { return QColor(0, 0, 128); }
QColor Blue() { return QColor(0, 0, 255); }
QColor DarkGrey() { return QColor(63, 63, 63); }
QColor Grey() { return QColor(128, 128, 128); }
QColor LightGrey() { return QColor(166, 166, 166); }

// The keyboard key that fires manual key i.
constexpr const char* ManualKeyNames[TMainForm::ManualKeyCount] = {
    "1", "2", "3", "4", "5", "6", "7", "8", "9", "0", "Q", "W", "E", "R", "T", "Y", "U", "I", "O", "P",
    "A", "S", "D", "F", "G", "H", "J", "K", "L", ";", "Z", "X", "C", "V", "B", "N", "M", "<", ">", "/"};

// Mixer programs tried in turn, with their fixed arguments.
struct TMixerProgram {
    const char* Program;
    const char* Argument;  // nullptr: none
};
// SoundVolBtnClick tries these in this order. The first one that is found on the path and starts
// detached ends the search.
constexpr TMixerProgram MixerPrograms[] = {{"pavucontrol", nullptr}, {"gnome-control-center", "sound"}};

// The text is set as plain text, so it is never read as rich-text markup. The label is tagged by
// name as a label component, and the parent widget owns it.
QLabel* MakeLabel(QWidget* Parent, const char* Name, const char* Text = "") {
    auto* label = new QLabel(QString::fromUtf8(Text), Parent);
    label->setTextFormat(Qt::PlainText);
    TagComponent(*label, Name, TComponentKind::Label);
    return label;
}

// For example, IndexedName("PLed", 3) gives "PLed3". Component names built this way match the
// array index of the widget.
std::string IndexedName(const char* Prefix, int Index) { return Prefix + std::to_string(Index); }

// Passes 1 to MSecToTimeStr. Every label it fills starts out with the placeholder "0:00:00.0".
std::string TenthsText(int32_t Ms) { return MSecToTimeStr(Ms, 1); }

}  // namespace

// Builds widgets into panels that already exist: TimePanel, Panel25, ManualPanel and ManualPanel2.
// It also uses List, Label55, Label42 and Label49 directly, so all of these must be created before
// this runs. The two dialogs are plain QObjects that only carry a filter property, which
// SoundBtnClick and ProjectBtnClick read later.
void TMainForm::CreateShowComponents() {
    OpenDialog = new QObject(this);
    TagComponent(*OpenDialog, "OpenDialog", TComponentKind::OpenSaveDialog);
    OpenDialog->setProperty(FileFilterProperty, QString::fromUtf8("Текстовые файлы|*.txt"));
    OpenSoundDialog = new QObject(this);
    TagComponent(*OpenSoundDialog, "OpenSoundDialog", TComponentKind::OpenSaveDialog);
    OpenSoundDialog->setProperty(FileFilterProperty, QString::fromUtf8("Аудиофайлы|*.wav; *.mp3; *.wma; *.ogg"));

    // The time panel: the slot strip, the names, the position and the times.
    auto* time = new QGridLayout(TimePanel);
    // The slot strip puts the С:/Ф: titles in column 0 and the slot LEDs in columns 1 to
    // SlotCount.
    Panel19 = new QWidget(TimePanel);
    Panel19->setObjectName("Panel19");
    auto* strip = new QGridLayout(Panel19);
    strip->setContentsMargins(0, 0, 0, 0);
    auto* titles = new QVBoxLayout;
    Label30 = MakeLabel(Panel19, "Label30", "С:");
    Label44 = MakeLabel(Panel19, "Label44", "Ф:");
    titles->addWidget(Label30);
    titles->addWidget(Label44);
    strip->addLayout(titles, 0, 0);
    // Each slot LED holds two 7-point labels. ShowProject fills them: PLabel gets the scenario end
    // time and SLabel gets the soundtrack length.
    for (int i = 0; i < SlotCount; ++i) {
        const auto slot = static_cast<size_t>(i);
        auto* led = new TShape(Panel19);
        TagComponent(*led, IndexedName("PLed", i).c_str(), TComponentKind::Shape);
        led->setFixedSize(60, 25);
        auto* texts = new QVBoxLayout(led);
        texts->setContentsMargins(0, 0, 0, 0);
        texts->setSpacing(0);
        PLabel[slot] = MakeLabel(led, IndexedName("PLabel", i).c_str());
        SLabel[slot] = MakeLabel(led, IndexedName("SLabel", i).c_str());
        for (QLabel* label : {PLabel[slot], SLabel[slot]}) {
            label->setAlignment(Qt::AlignCenter);
            QFont font = label->font();
            font.setPointSize(7);
            label->setFont(font);
            texts->addWidget(label);
        }
        PLed[slot] = led;
        strip->addWidget(led, 0, i + 1);
    }
    // The empty column after the last LED takes all spare width, so the LEDs stay packed to the
    // left.
    strip->setColumnStretch(SlotCount + 1, 1);
    time->addWidget(Panel19, 0, 0, 1, 4);

    ProjectName = MakeLabel(TimePanel, "ProjectName");
    SoundName = MakeLabel(TimePanel, "SoundName");
    time->addWidget(ProjectName, 1, 0, 1, 2);
    time->addWidget(SoundName, 1, 2, 1, 2);
    TimeLabel = MakeLabel(TimePanel, "TimeLabel", "0:00:00.0");
    QFont large = TimeLabel->font();
    large.setPointSize(28);
    large.setBold(true);
    TimeLabel->setFont(large);
    // The large clock spans rows 2 to 4 of column 0, beside the three title/value rows.
    time->addWidget(TimeLabel, 2, 0, 3, 1);
    Label52 = MakeLabel(TimePanel, "Label52", "До конца сценария:");
    Label53 = MakeLabel(TimePanel, "Label53", "0:00:00.0");
    Label89 = MakeLabel(TimePanel, "Label89", "Фонограмма:");
    Label90 = MakeLabel(TimePanel, "Label90", "0:00:00.0");
    Label87 = MakeLabel(TimePanel, "Label87", "До конца фонограммы:");
    Label88 = MakeLabel(TimePanel, "Label88", "0:00:00.0");
    // Rows 2, 3 and 4 hold the scenario time left (Label53), the soundtrack position (Label90) and
    // the soundtrack time left (Label88). DoPlayerPosition and SoundTimerTimer update these by
    // name.
    int row = 2;
    for (auto [title, value] : {std::pair{Label52, Label53}, {Label89, Label90}, {Label87, Label88}}) {
        time->addWidget(title, row, 1);
        time->addWidget(value, row, 2);
        ++row;
    }
    // Label55, Label42 and Label49 are not created here; they are moved into column 3, which takes
    // the stretch.
    time->addWidget(Label55, 2, 3);
    time->addWidget(Label42, 3, 3);
    time->addWidget(Label49, 4, 3);
    time->setColumnStretch(3, 1);

    // The cue list and its headings.
    List->setColumnWidth(0, 110);
    List->setColumnWidth(1, 64);
    List->setColumnWidth(2, 80);
    List->header()->setStretchLastSection(true);
    List->setRootIsDecorated(false);
    List->setUniformRowHeights(true);
    List->setEditTriggers(QAbstractItemView::NoEditTriggers);
    List->setSelectionMode(QAbstractItemView::SingleSelection);
    List->setSelectionBehavior(QAbstractItemView::SelectRows);
    // The inactive highlight copies the active one, so the next-cue row stays marked while focus
    // is elsewhere, for example on a button.
    QPalette listPalette = List->palette();
    for (auto role : {QPalette::Highlight, QPalette::HighlightedText})
        listPalette.setColor(QPalette::Inactive, role, listPalette.color(QPalette::Active, role));
    List->setPalette(listPalette);
    QFont fixed(QStringLiteral("Courier New"));
    fixed.setStyleHint(QFont::Monospace);
    fixed.setBold(true);
    List->setFont(fixed);
    auto* headings = new QHBoxLayout;
    headings->setSpacing(0);
    // The headings are named Label31 to Label34. A width of 0 marks the comments heading, which
    // stretches just as the list's last section does.
    int headingIndex = 31;
    for (auto [text, width] : {std::pair{"Время", 110}, {"Пульт", 64}, {"Канал", 80}, {"Комментарии", 0}}) {
        QLabel* heading = MakeLabel(Panel25, IndexedName("Label", headingIndex++).c_str(), text);
        if (width > 0) heading->setFixedWidth(width);
        headings->addWidget(heading, width > 0 ? 0 : 1);
    }
    // The headings row goes on top only when Panel25 is laid out by a QVBoxLayout.
    if (auto* cueList = qobject_cast<QVBoxLayout*>(Panel25->layout())) cueList->insertLayout(0, headings);

    // The manual panel: four rows of ten keys, each a cap over its keyboard key.
    auto* keys = new QGridLayout(ManualPanel);
    QFont keyFont = ManualPanel->font();
    keyFont.setPointSize(14);
    keyFont.setBold(true);
    for (int i = 0; i < ManualKeyCount; ++i) {
        const auto k = static_cast<size_t>(i);
        auto* cell = new QVBoxLayout;
        cell->setSpacing(1);
        auto* cap = new TShape(ManualPanel);
        TagComponent(*cap, IndexedName("Key", i).c_str(), TComponentKind::Shape);
        cap->setFixedSize(44, 28);
        auto* capLayout = new QVBoxLayout(cap);
        capLayout->setContentsMargins(0, 0, 0, 0);
        // LKey on the cap shows the channel number, and BKey below the cap shows the keyboard key
        // that fires it.
        LKey[k] = MakeLabel(cap, IndexedName("LKey", i).c_str());
        LKey[k]->setAlignment(Qt::AlignCenter);
        capLayout->addWidget(LKey[k]);
        BKey[k] = MakeLabel(ManualPanel, IndexedName("BKey", i).c_str(), ManualKeyNames[i]);
        BKey[k]->setAlignment(Qt::AlignCenter);
        BKey[k]->setFont(keyFont);
        Key[k] = cap;
        cell->addWidget(cap, 0, Qt::AlignHCenter);
        cell->addWidget(BKey[k]);
        keys->addLayout(cell, i / 10, i % 10);
    }
    // This side panel shows the manual console's number and page. ShowManualKeys shows or hides
    // the two titles.
    auto* manualInfo = new QVBoxLayout(ManualPanel2);
    Label43 = MakeLabel(ManualPanel2, "Label43", "Пульт:");
    Label45 = MakeLabel(ManualPanel2, "Label45");
    Label41 = MakeLabel(ManualPanel2, "Label41", "Страница:");
    Label47 = MakeLabel(ManualPanel2, "Label47");
    for (QLabel* label : {Label45, Label47}) label->setFont(keyFont);
    for (QLabel* label : {Label43, Label45, Label41, Label47}) manualInfo->addWidget(label);
    manualInfo->addStretch();

    connect(ProjectBtn, &QToolButton::clicked, this, [this] { ProjectBtnClick(); });
    connect(SoundBtn, &QToolButton::clicked, this, [this] { SoundBtnClick(); });
    connect(BeginBtn, &QToolButton::clicked, this, [this] { BeginBtnClick(); });
    connect(StartBtn, &QToolButton::clicked, this, [this] { StartBtnClick(); });
    connect(StopBtn, &QToolButton::clicked, this, [this] { StopBtnClick(); });
    connect(SoundVolBtn, &QToolButton::clicked, this, [this] { SoundVolBtnClick(); });
}

// Out-of-range slots are ignored. If the launch unit refuses the switch, nothing changes.
// Otherwise the player's scenario points at the project kept in Projects for that slot.
void TMainForm::SelectProjectSlot(int Slot) {
    if (Slot < 0 || Slot >= SlotCount) return;
    if (!Launch->SwitchSlot(ProjectIndex, Slot)) return;
    ProjectIndex = Slot;
    Player->Scenario = &Projects->GetProject(Slot);

    Player->CloseSound();
    // The slot's sound is reopened only when a positive length was recorded. RefreshSoundRecord
    // then records what actually opened, so a reload that fails clears the slot's record.
    if (SoundLengths[static_cast<size_t>(Slot)] > 0) Player->LoadSound(SoundFiles[static_cast<size_t>(Slot)]);
    RefreshSoundRecord();

    ShowProject();
    UpdateButtons();
    ShowLaunchModePanels();
    ShowManualKeys();
    // The start point and the next cue belong to the scenario just entered.
    Player->Position = 0;
    Player->NextIndex = 0;
    DoPlayerPosition(0);
}

// Copies the player's sound state into the current slot's record. A length of 0 with an empty file
// name means "no sound" to SelectProjectSlot and ShowProject.
void TMainForm::RefreshSoundRecord() {
    const auto slot = static_cast<size_t>(ProjectIndex);
    const TBassPlayer& sound = *Player->Sound;
    if (sound.Opened) {
        SoundLengths[slot] = sound.LengthMs;
        SoundFiles[slot] = sound.FileName;
        SoundName->setText(ToQt(FileNameOnly(sound.FileName)));
    } else {
        SoundLengths[slot] = 0;
        SoundFiles[slot].clear();
        SoundName->clear();
    }
}

void TMainForm::ShowLaunchModePanels() {
    // Both manual modes swap the manual panels in place of the cue list in Panel25. Automatic mode
    // swaps them back.
    const bool manual = Player->LaunchMode == LaunchManual || Player->LaunchMode == LaunchAutomaticAndManual;
    if (manual)
        kv::SwapPanels({Panel25}, {ManualPanel, ManualPanel2});
    else
        kv::SwapPanels({ManualPanel, ManualPanel2}, {Panel25});
}

// Works as a toggle: an open soundtrack is closed, otherwise a file is asked for. A cancelled
// prompt leaves the sound closed. The slot record, buttons and strip are refreshed in every case.
void TMainForm::SoundBtnClick() {
    if (Player->Sound->Opened) {
        Player->CloseSound();
    } else {
        kv::TFileQuestion question;
        question.Filter = OpenSoundDialog->property(FileFilterProperty).toString().toStdString();
        if (const auto file = kv::Prompts().OpenFileName(this, question)) Player->LoadSound(*file);
    }
    RefreshSoundRecord();
    UpdateButtons();
    ShowProject();
}

// Works as a toggle on the current slot: a loaded scenario is cleared, an empty one asks for a
// file.
void TMainForm::ProjectBtnClick() {
    TProjectList& project = Projects->GetProject(ProjectIndex);
    if (project.Count() > 0) {
        project.Clear();
    } else {
        kv::TFileQuestion question;
        question.Filter = OpenDialog->property(FileFilterProperty).toString().toStdString();
        if (const auto file = kv::Prompts().OpenFileName(this, question)) {
            // A file that cannot be read leaves the slot empty; the operator
            // is told why.
            const auto fail = [this](const TFileError& Error) {
                kv::Prompts().MessageBox(this, FileErrorMessage(Error, StationFileErrorTexts()),
                                         Localizer.GetString(91, "Ошибка"), kv::TPromptIcon::Error, kv::PromptOk);
            };
            try {
                project.LoadFromFile(*file);
            } catch (const TFileError& error) {
                fail(error);
            } catch (const std::bad_alloc&) {  // a file far too large to be a scenario
                // Wrapped as a read error on the file, so the operator gets the same kind of
                // message as for any other failed read.
                fail(TFileError(TFileAction::Read, *file, std::make_error_code(std::errc::not_enough_memory)));
            }
        }
    }
    ShowProject();
    UpdateButtons();
    // The index of the scenario that was in the slot means nothing in a new one.
    Player->Position = 0;
    Player->NextIndex = 0;
    DoPlayerPosition(0);
}

// The current slot is drawn lime with black text, the others in button face with navy text. A slot
// with no cues or no sound shows an empty label instead of 0.
void TMainForm::ShowProject() {
    for (int i = 0; i < SlotCount; ++i) {
        const auto slot = static_cast<size_t>(i);
        const bool current = i == ProjectIndex;
        PLed[slot]->SetBrushColor(current ? kv::colors::Lime() : kv::colors::BtnFace());
        SetFontColor(*PLabel[slot], current ? kv::colors::Black() : Navy());
        SetFontColor(*SLabel[slot], current ? kv::colors::Black() : Navy());
        const TProjectList& project = Projects->GetProject(i);
        PLabel[slot]->setText(project.Count() > 0 ? ToQt(WholeSecondText(project.EndTime())) : QString());
        SLabel[slot]->setText(SoundLengths[slot] > 0 ? ToQt(WholeSecondText(SoundLengths[slot])) : QString());
    }

    const TProjectList& project = Projects->GetProject(ProjectIndex);
    ProjectName->setText(ToQt(project.Name));

    // Rebuilds the cue rows from the current project, with texts through Localizer.
    // DoPlayerPosition relies on the row count this leaves.
    CueRows->Show(&project, Localizer);

    // Marks the channels that this project uses, and redraws the test view if test mode is on.
    ControlList->MarkUsedChannels(project);
    if (IsTestMode()) ShowTestView();
}

void TMainForm::StartBtnClick() { Launch->Start(); }

void TMainForm::StopBtnClick() { Launch->Stop(); }

void TMainForm::BeginBtnClick() {
    // The clock moves to 0 only when the launch unit accepts the new start point.
    if (Launch->SetStartPoint(0, 0)) DoPlayerPosition(0);
}

// A negative position is shown as 0. The list is only touched when the model holds exactly the
// project's rows and NextIndex is one of them, so a stale model is never indexed.
void TMainForm::DoPlayerPosition(int32_t Position) {
    const int32_t p = Position < 0 ? 0 : Position;
    TimeLabel->setText(ToQt(TenthsText(p)));

    const TProjectList& project = Projects->GetProject(ProjectIndex);
    const int count = project.Count();
    const int next = Player->NextIndex;
    if (count > 0 && next >= 0 && next < count && CueRows->rowCount() == count) {
        // The next cue stays near the middle of the list.
        int rowHeight = List->visualRect(CueRows->index(0, 0)).height();
        // Before the rows are laid out, visualRect can be empty, so the font height stands in for
        // the row height.
        if (rowHeight <= 0) rowHeight = List->fontMetrics().height();
        const int shown = rowHeight > 0 ? List->viewport()->height() / rowHeight : 0;
        // For example, rows of 20 px in a 200 px viewport give shown = 10. With next = 4, k = 9.
        // Scrolling row 9 into view first leaves row 4 about half a screen above the bottom. The
        // second scrollTo then only ensures the next cue itself is visible.
        const int k = shown / 2 + next;
        if (k < count) List->scrollTo(CueRows->index(k, 0));
        const QModelIndex row = CueRows->index(next, 0);
        List->setCurrentIndex(row);
        List->scrollTo(row);
    }

    const int32_t end = project.EndTime();
    // A project with no end time, or a position past the end, shows 0. For example, end 90000 and
    // p 30000 leave 60000 ms.
    const int32_t remaining = end == 0 || end < p ? 0 : end - p;
    Label53->setText(ToQt(TenthsText(remaining)));
}

std::string TMainForm::Text(int Index, const std::string& Default) const { return Localizer.GetString(Index, Default); }

// Test mode, a running channel test or a search each count as an operation in progress.
bool TMainForm::OperationRuns() const { return IsTestMode() || Testing || Searching; }

// The idle timer runs only while nothing plays, searches or tests.
void TMainForm::ShowStartedOrStopped() { IdleTimer->SetEnabled(!Player->IsRunning() && !Searching && !Testing); }

void TMainForm::ShowLaunchState() { UpdateButtons(); }

void TMainForm::ShowNextCue(int Index) { SelectCueRow(Index); }

void TMainForm::WarnOfStop(const std::string& Text) {
    if (WarningForm) WarningForm->ShowWarning(Text);
}

// The consoles are being told to stop: a long operation on the line does not
// go on as if nothing had happened. Each ends as its own cancel ends it.
void TMainForm::EndOperationsForStop() {
    // Each form is asked to end only when it exists. A running test is flagged with a stop request
    // rather than cut off here.
    if (MemoryForm) MemoryForm->AbortForStop();
    if (DebugForm) DebugForm->EndTestForStop();
    if (Testing) TestStopRequest = true;
    if (Searching) {
        // The button is unchecked before its handler is called, so the handler runs as if the
        // operator had released it.
        SearchBtn->setChecked(false);
        SearchBtnClick();
    }
}

void TMainForm::DoPlayerPoll() { IdleTimerTimer(); }

// Called on a timer. It refreshes the buttons once the show and the soundtrack have both stopped,
// and redraws the soundtrack position and time left.
void TMainForm::SoundTimerTimer() {
    TBassPlayer& sound = *Player->Sound;
    // A soundtrack that ended by itself leaves nothing for "Стоп" to stop.
    if (StopBtn->isEnabled() && !Player->IsRunning() && !(sound.Opened && sound.IsPlaying())) UpdateButtons();
    if (sound.Opened) {
        const int32_t position = sound.GetPositionMs();
        Label90->setText(ToQt(TenthsText(position)));
        // Time left is the length minus the position. For example, 180000 − 45000 gives 135000 ms.
        Label88->setText(ToQt(TenthsText(sound.LengthMs - position)));
    } else {
        Label90->setText(QStringLiteral("0:00:00.0"));
        Label88->setText(QStringLiteral("0:00:00.0"));
    }
}

void TMainForm::ModeActionExecute() {
    // Cycles Automatic to Manual to Automatic-and-manual and back to Automatic. Any other value
    // also goes to Automatic.
    switch (Player->LaunchMode) {
        case LaunchAutomatic: Player->LaunchMode = LaunchManual; break;
        case LaunchManual: Player->LaunchMode = LaunchAutomaticAndManual; break;
        default: Player->LaunchMode = LaunchAutomatic; break;
    }
    ShowLaunchModePanels();
    ShowManualKeys();
    UpdateLeds();
}

// Returns null when no console is chosen (-1), when there is no control list, or when the index is
// outside both the console range and the item range. The dynamic_cast also gives null for an item
// that is not a TCommonControl.
TCommonControl* TMainForm::ManualConsole() const {
    if (ManualIndex == -1 || !ControlList) return nullptr;
    if (ManualIndex < ControlList->FirstConsoleIndex() || ManualIndex > ControlList->LastConsoleIndex()) return nullptr;
    if (ManualIndex < 0 || ManualIndex >= ControlList->Count()) return nullptr;
    return dynamic_cast<TCommonControl*>(ControlList->GetItem(ManualIndex));
}

// A channel outside the console's limit gets NoChannelColor, an empty cap and a grey letter.
// Otherwise the cap colour follows the channel state, and a fired channel has its letter drawn
// dark grey. A state value not listed keeps the previous cap colours but still gets its number.
void TMainForm::DrawManualKey(int KeyIndex, const TCommonControl& Console, int Channel, const QColor& NoChannelColor) {
    const auto k = static_cast<size_t>(KeyIndex);
    if (Channel < 0 || Channel >= Console.ChannelLimit()) {
        Key[k]->SetBrushColor(NoChannelColor);
        LKey[k]->clear();
        SetFontColor(*BKey[k], Grey());
        return;
    }
    const auto ch = static_cast<size_t>(Channel);
    SetFontColor(*BKey[k], Console.ChannelFired[ch] ? DarkGrey() : kv::colors::Black());
    switch (Console.ChannelState[ch]) {
        case ChannelUnknown:
            Key[k]->SetBrushColor(kv::colors::BtnFace());
            SetFontColor(*LKey[k], kv::colors::Black());
            break;
        case ChannelConnected:
            Key[k]->SetBrushColor(kv::colors::Lime());
            SetFontColor(*LKey[k], kv::colors::Black());
            break;
        case ChannelNotConnected:
            Key[k]->SetBrushColor(Blue());
            SetFontColor(*LKey[k], kv::colors::White());
            break;
        case ChannelError:
            Key[k]->SetBrushColor(kv::colors::Red());
            SetFontColor(*LKey[k], kv::colors::White());
            break;
        default: break;
    }
    // Channels are shown 1-based. Channel 85 is drawn as 86.
    LKey[k]->setText(QString::number(Channel + 1));
}

void TMainForm::ShowManualKeys() {
    // Everything is hidden and cleared first, so in automatic mode the panel keeps no stale
    // console or page.
    Label43->hide();
    Label41->hide();
    Label45->clear();
    Label47->clear();
    if (Player->LaunchMode != LaunchManual && Player->LaunchMode != LaunchAutomaticAndManual) return;

    if (const TCommonControl* console = ManualConsole()) {
        Label43->show();
        Label41->show();
        Label45->setText(QString::number(console->Number));
        Label47->setText(QString::number(ManualPage + 1));
        for (int i = 0; i < ManualKeyCount; ++i)
            DrawManualKey(i, *console, ManualPage * ManualKeyCount + i, LightGrey());
        return;
    }
    for (int i = 0; i < ManualKeyCount; ++i) {
        const auto k = static_cast<size_t>(i);
        Key[k]->SetBrushColor(LightGrey());
        LKey[k]->clear();
        SetFontColor(*BKey[k], Grey());
    }
}

// Only redraws the key when the event is for the console and page on screen. Other events are
// dropped, and ShowManualKeys draws them when that page is shown.
void TMainForm::DoChannelFired(int32_t Console, int32_t Channel) {
    const TCommonControl* console = ManualConsole();
    if (!console || console->Number != Console) return;
    // The product is taken in 64 bits, so a large page number cannot overflow the range test. For
    // example, page 1 gives first = 40, and channel 47 maps to key 7.
    const int64_t first = int64_t{ManualPage} * ManualKeyCount;
    if (Channel < first || Channel >= first + ManualKeyCount) return;
    // Grey here is the out-of-limit colour, where ShowManualKeys uses light grey.
    DrawManualKey(static_cast<int>(Channel - first), *console, Channel, Grey());
}

void TMainForm::DoChannelChecked(int32_t Console, int32_t Channel) {
    // Logs only for a console found by number that is a TCommonControl, and a channel inside
    // MaxConsoleChannels.
    if (const auto* device = dynamic_cast<const TCommonControl*>(ControlList->FindByNumber(Console));
        device && Channel >= 0 && Channel < MaxConsoleChannels) {
        static constexpr const char* stateWords[] = {"неизвестно", "подключен", "неподключен", "ошибка"};
        const uint8_t state = device->ChannelState[static_cast<size_t>(Channel)];
        std::string word;
        // The raw state value indexes both stateWords and the Localizer strings from 49 on. Values
        // above ChannelError leave the word empty.
        if (state <= ChannelError) word = Localizer.GetString(49 + state, stateWords[state]);
        Log(Localizer.GetString(21, "Тест канала, пульт:") + " " + std::to_string(Console) +
                Localizer.GetString(13, ", канал:") + " " + std::to_string(Channel + 1) +
                Localizer.GetString(53, ", состояние:") + " " + word,
            1);
    }
    // The key is redrawn whether or not the line was logged, since DoChannelFired does its own
    // console and page checks.
    DoChannelFired(Console, Channel);
}

void TMainForm::SoundVolBtnClick() {
    // A program that is not found is skipped, as is one that fails to start. The first one that
    // starts returns at once.
    for (const TMixerProgram& mixer : MixerPrograms) {
        const QString path = QStandardPaths::findExecutable(QString::fromLatin1(mixer.Program));
        if (path.isEmpty()) continue;
        QStringList arguments;
        if (mixer.Argument) arguments << QString::fromLatin1(mixer.Argument);
        if (QProcess::startDetached(path, arguments)) return;
    }
    // A missing mixer is no fault of the show: the log tells it, nothing stops the operator.
    Log(Localizer.GetString(187, "Не удалось открыть микшер громкости (pavucontrol или gnome-control-center)."), 1);
}

// Does nothing when the external start form does not exist.
void TMainForm::ExtStartActionExecute() {
    if (ExtStartForm) ExtStartForm->Execute();
}

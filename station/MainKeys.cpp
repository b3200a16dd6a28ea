// The main window's keyboard map: what each key does in the launch view and
// the test view, and the control-mode action.
#include <QAction>
#include <QItemSelectionModel>
#include <QLabel>
#include <QToolButton>
#include <QTreeView>
#include <algorithm>
#include <cstdlib>

#include "core/BassFiles.h"
#include "core/CommonFiles.h"
#include "core/kv_controls.h"
#include "core/kv_players.h"
#include "station/CueListModel.h"
#include "station/Main.h"
#include "station/PercentText.h"
#include "station/WarningForms.h"
#include "ui/KeyFilter.h"
#include "utils/FormatSettings.h"
#include "utils/Logs.h"
#include "utils/VtMisc.h"

namespace vk = kv::vk;

// The index of a key in this table is its channel within the current manual page, laid out as the
// keyboard's four rows of ten: 'Q' sits at index 10, so on page 2 it fires channel 2 * 40 + 10 =
// 90.
const std::array<uint16_t, 40> TMainForm::ManualKeys = {
    '1', '2', '3', '4', '5', '6', '7', '8',          '9',           '0',       //
    'Q', 'W', 'E', 'R', 'T', 'Y', 'U', 'I',          'O',           'P',       //
    'A', 'S', 'D', 'F', 'G', 'H', 'J', 'K',          'L',           vk::Oem1,  //
    'Z', 'X', 'C', 'V', 'B', 'N', 'M', vk::OemComma, vk::OemPeriod, vk::Oem2};
// Keeps the table and ManualKeyCount in step, so adding or removing a key without changing the
// count fails to compile.
static_assert(TMainForm::ManualKeys.size() == TMainForm::ManualKeyCount, "one code per key of the manual panel");

namespace {

QString ToQt(const std::string& Text) { return QString::fromStdString(Text); }

// Only devices of these two kinds take the forcing keys, in both the test view and the launch
// view.
bool IsOrdinaryConsole(const TCommonDevice& Device) { return Device.Kind == KindConsole || Device.Kind == KindAuto; }

// The keys of the launch view's own table: a start key among them never starts
// the show.
bool IsLaunchTableKey(uint16_t Key) {
    switch (Key) {
        case vk::Return:
        case vk::Escape:
        case vk::Left:
        case vk::Up:
        case vk::Right:
        case vk::Down:
        case vk::Insert:
        case vk::Delete:
        case vk::Multiply:
        case vk::Divide:
        case vk::Add:
        case vk::Subtract:
        case vk::OemPlus:
        case vk::OemMinus: return true;
    }
    // The digits and function keys here are the ones LaunchViewKey uses for slots, arming and its
    // buttons, so a start key set to one of them keeps its table meaning even while that action is
    // disabled.
    if (Key >= '1' && Key <= '8') return true;
    for (int f : {1, 2, 3, 4, 6, 8, 9})
        if (Key == vk::F(f)) return true;
    return false;
}

// A key held with Ctrl or Alt is a shortcut, whether or not its action is
// enabled now: it never fires a channel nor steps the show (Ctrl+Alt+X while a
// show runs would otherwise fire the channel under X).
bool IsChord(const kv::TKeyFilter& Filter) { return (Filter.ShiftState() & (kv::CtrlKey | kv::AltKey)) != 0; }

}  // namespace

// Every key the filter reports goes through ApplicationEventsShortCut, and its update hook
// refreshes the actions' enabled state.
void TMainForm::ConnectKeyMap() {
    KeyFilter->OnUpdate = [this] { ActionListUpdate(); };
    KeyFilter->OnShortCut = [this](uint16_t Key, bool& Handled) { ApplicationEventsShortCut(Key, Handled); };
}

// The handlers run in a fixed order: keys for both views first, then either the test view alone or
// the launch view's handlers. The start key is tried last, and only when no handler claimed the
// key.
void TMainForm::ApplicationEventsShortCut(uint16_t Key, bool& Handled) {
    // Any key closes the emergency warning, whichever window is active.
    if (WarningForm && WarningForm->isVisible()) WarningForm->close();
    // While a dialog or another window is active, a key does nothing beyond closing the warning.
    if (!isActiveWindow()) return;
    BothViewsKey(Key, Handled);
    if (Handled) return;
    // In the test view no launch key applies, so neither a channel fire nor the start key can come
    // from it.
    if (TestBtn->isChecked()) {
        TestViewKey(Key, Handled);
        return;
    }
    ManualFireKey(Key, Handled);
    StepFireKey(Key, Handled);
    LaunchViewKey(Key, Handled);
    // With the start button disabled, Handled stays false and the key is left to go on.
    if (Handled || IsLaunchTableKey(Key) || Key != StartKey) return;
    if (StartBtn->isEnabled()) {
        StartBtnClick();
        Handled = true;
    }
}

void TMainForm::BothViewsKey(uint16_t Key, bool& Handled) {
    const int cues = Projects->GetProject(ProjectIndex).Count();
    switch (Key) {
        case vk::Tab:
            if (!TestBtn->isEnabled()) return;
            TestBtn->setChecked(!TestBtn->isChecked());
            TestBtnClick();
            Handled = true;
            return;
        case vk::Prior:
        case vk::Next: {
            // Page Up and Page Down move one row from the topmost selected row. With no selection
            // (row -1), or at the first or last row, the key is left unhandled; for example, row 0
            // with Page Up gives target -1.
            const int row = SelectedCueRow();
            const int target = Key == vk::Prior ? row - 1 : row + 1;
            if (cues == 0 || row < 0 || target < 0 || target >= CueRows->rowCount()) return;
            SelectCueRow(target);
            Handled = true;
            return;
        }
    }
    // The button's check state is flipped first because SearchBtnClick acts on that state, just as
    // after a mouse click.
    if (Key == vk::F(10) && SearchBtn->isEnabled()) {
        SearchBtn->setChecked(!SearchBtn->isChecked());
        SearchBtnClick();
        Handled = true;
    }
    // The mode keys leave the key to go on.
    if (Key == vk::F(11) && SpeedButton2->isEnabled()) SpeedButton2Click();
    if (Key == vk::F(12) && SpeedButton3->isEnabled()) SpeedButton3Click();
}

void TMainForm::TestViewKey(uint16_t Key, bool& Handled) {
    // Handled is set only when the button is enabled and its click actually ran.
    auto run = [&Handled](QToolButton* Button, auto&& Click) {
        if (!Button->isEnabled()) return;
        Click();
        Handled = true;
    };
    switch (Key) {
        case vk::Up: run(UpBtn, [this] { UpBtnClick(); }); return;
        case vk::Down: run(DownBtn, [this] { DownBtnClick(); }); return;
        case vk::Insert:
        case vk::Delete: {
            // TestIndex may point past the list after devices change, so it is checked before use.
            if (TestIndex < 0 || TestIndex >= ControlList->Count()) return;
            auto* console = dynamic_cast<TCommonControl*>(ControlList->GetItem(TestIndex));
            if (!console || !IsOrdinaryConsole(*console)) return;
            Handled = true;
            // A running channel test keeps the command off the line; the
            // line in the log is written all the same.
            ForcingKey(*console, Key == vk::Delete ? TForcing::Off : TForcing::On,
                       Testing ? TForcingSend::LogOnly : TForcingSend::Send);
            return;
        }
    }
    if (Key == vk::F(1)) run(ControlTestBtn, [this] { ControlTestBtnClick(); });
    if (Key == vk::F(2)) run(TestAllBtn, [this] { TestAllBtnClick(); });
    if (Key == vk::F(3)) run(TestStopBtn, [this] { TestStopBtnClick(); });
    // F4 has no button to check: it needs no test or search running and at least one console in
    // the list.
    if (Key == vk::F(4) && !Testing && !Searching && ControlList->ConsoleCount() > 0) {
        SaveChannelsBtnClick();
        Handled = true;
    }
    if (Key == vk::F(5) && SoundTestBtn->isEnabled() && Player->Sound->Opened) {
        // The button has no click action of its own: this key is its use.
        if (Player->Sound->IsPlaying())
            Player->Sound->Stop();
        else
            Player->Sound->PlayFrom(0);
        Handled = true;
    }
    if (Key == vk::F(6)) run(SoundVolBtn, [this] { SoundVolBtnClick(); });
}

void TMainForm::ManualFireKey(uint16_t Key, bool& Handled) {
    // Ctrl or Alt chords never fire a channel. Handled is set only when Launch reports that it
    // took the fire, and it is passed whether the key is auto-repeating.
    if (IsChord(*KeyFilter)) return;
    const auto key = std::find(ManualKeys.begin(), ManualKeys.end(), Key);
    if (key == ManualKeys.end()) return;
    const int channel = ManualPage * ManualKeyCount + static_cast<int>(key - ManualKeys.begin());
    if (Launch->ManualFire(ManualConsole(), channel, KeyFilter->Repeating())) Handled = true;
}

void TMainForm::StepFireKey(uint16_t Key, bool& Handled) {
    // Only a plain F7 steps the show; Launch decides from the current project and the repeat
    // state.
    if (Key != vk::F(7) || IsChord(*KeyFilter)) return;
    if (Launch->StepFire(Projects->GetProject(ProjectIndex), KeyFilter->Repeating())) Handled = true;
}

void TMainForm::LaunchViewKey(uint16_t Key, bool& Handled) {
    // The manual panel and its console exist only in these two launch modes, so the arrow and
    // forcing keys need one of them.
    const bool manualPanel = Player->LaunchMode == LaunchManual || Player->LaunchMode == LaunchAutomaticAndManual;
    auto run = [&Handled](QToolButton* Button, auto&& Click) {
        if (!Button->isEnabled()) return;
        Click();
        Handled = true;
    };
    switch (Key) {
        case vk::Return: {
            // Return is claimed whenever the show is not running, even when no valid row is
            // selected or Launch refuses the start point, so it never goes on to other handlers.
            if (Launch->WorkState() == WorkRunning) return;
            Handled = true;
            const int row = SelectedCueRow();
            TProjectList& cues = Projects->GetProject(ProjectIndex);
            if (row < 0 || row >= cues.Count() || !Launch->SetStartPoint(cues.GetItem(row).Time, row)) return;
            DoPlayerPosition(Player->Position);
            Log(Localizer.GetString(18, "Установка точки начала:") + " " + std::to_string(Player->Position) + " ms", 1);
            return;
        }
        case vk::Escape:
            // Escape first turns off a search that runs while the show waits. Otherwise Launch
            // decides what Escape cancels.
            if (Launch->WorkState() == WorkWaiting && Searching) {
                SearchBtn->setChecked(!SearchBtn->isChecked());
                SearchBtnClick();
                Handled = true;
            } else if (Launch->EscapeKey()) {
                Handled = true;
            }
            return;
        case vk::Left:
        case vk::Right:
        case vk::Up:
        case vk::Down:
            if (!manualPanel) return;
            ManualPanelKey(Key);
            Handled = true;
            return;
        case vk::Insert:
        case vk::Delete: {
            // In the launch view, forcing goes to the manual panel's console and is always sent.
            TCommonControl* console = manualPanel ? ManualConsole() : nullptr;
            if (!console || !IsOrdinaryConsole(*console)) return;
            Handled = true;
            ForcingKey(*console, Key == vk::Delete ? TForcing::Off : TForcing::On, TForcingSend::Send);
            return;
        }
        case vk::Multiply:
            // Tempo moves by one unit per key and offset by 50 ms, both on the numeric keypad and
            // on the main keyboard's plus and minus.
            ChangeTempo(1);
            Handled = true;
            return;
        case vk::Divide:
            ChangeTempo(-1);
            Handled = true;
            return;
        case vk::Add:
        case vk::OemPlus:
            ChangeOffset(50);
            Handled = true;
            return;
        case vk::Subtract:
        case vk::OemMinus:
            ChangeOffset(-50);
            Handled = true;
            return;
    }
    if (Key == vk::F(1)) {
        if (Launch->ToggleArmed(Testing || Searching)) Handled = true;
        return;
    }
    // '1' to '8' pick slots 0 to 7; for example '3' selects slot 2.
    if (Key >= '1' && Key <= '8') {
        if (!Launch->CanSwitchSlot()) return;
        SelectProjectSlot(Key - '1');
        Handled = true;
        return;
    }
    if (Key == vk::F(2)) run(ProjectBtn, [this] { ProjectBtnClick(); });
    if (Key == vk::F(3)) run(SoundBtn, [this] { SoundBtnClick(); });
    if (Key == vk::F(4)) run(BeginBtn, [this] { BeginBtnClick(); });
    if (Key == vk::F(6)) run(StopBtn, [this] { StopBtnClick(); });
    if (Key == vk::F(8)) run(SaveBtn, [this] { SaveBtnClick(); });
    if (Key == vk::F(9)) run(CheckBtn, [this] { CheckBtnClick(); });
}

// Left and Right page through the console's channels in steps of ManualKeyCount. The last page is
// (ChannelCount - 1) / 40, so 100 channels give pages 0 to 2. Up and Down move to the previous or
// next device with a console number and go back to page 0.
void TMainForm::ManualPanelKey(uint16_t Key) {
    if (ControlList->ConsoleCount() == 0) {
        ManualIndex = -1;
        ManualPage = 0;
    } else if (Key == vk::Left) {
        if (ManualPage > 0) --ManualPage;
    } else if (Key == vk::Right) {
        if (const TCommonControl* console = ManualConsole()) {
            if (ManualPage + 1 <= (console->ChannelCount - 1) / ManualKeyCount) ++ManualPage;
        }
    } else if (Key == vk::Up) {
        if (ManualIndex > ControlList->FirstConsoleIndex()) {
            // The min keeps the search inside the list when ManualIndex lies past its end.
            for (int i = std::min(ManualIndex, ControlList->Count()) - 1; i >= 0; --i) {
                if (IsConsoleNumber(ControlList->GetItem(i)->Number)) {
                    ManualIndex = i;
                    ManualPage = 0;
                    break;
                }
            }
        }
    } else if (ManualIndex < ControlList->LastConsoleIndex()) {  // Down
        // With no console chosen (ManualIndex -1), the search starts at the list's first entry.
        for (int i = std::max(ManualIndex + 1, 0); i < ControlList->Count(); ++i) {
            if (IsConsoleNumber(ControlList->GetItem(i)->Number)) {
                ManualIndex = i;
                ManualPage = 0;
                break;
            }
        }
    }
    ShowManualKeys();
}

// With Send, the console's forcing-off flag is set to 1 for off and 0 for on. LogOnly writes the
// log line alone.
void TMainForm::ForcingKey(TCommonControl& Console, TForcing Forcing, TForcingSend Send) {
    const bool off = Forcing == TForcing::Off;
    if (Send == TForcingSend::Send) Console.SetForcingOff(off ? 1 : 0);
    const std::string text = off ? Localizer.GetString(11, "Выключение форсирования, пульт:")
                                 : Localizer.GetString(10, "Включение форсирования, пульт:");
    Log(text + " " + std::to_string(Console.Number), 1);
}

void TMainForm::ChangeTempo(int Step) {
    // No bound: the operator sees the rate on the label.
    Player->SetTempo(Player->Tempo + Step);
    const int32_t tempo = Player->Tempo;
    // Tempo 1000 shows as 100%; any other value shows its signed distance from 1000, so 997 gives
    // "-" before the text for 3. The widening to 64 bits keeps the absolute value defined for
    // extreme tempos.
    const std::string label =
        tempo == 1000 ? "100%" : (tempo > 1000 ? "+" : "-") + TenthsPercentText(std::abs(int64_t{tempo} - 1000)) + "%";
    Label55->setText(ToQt(label));
    Log(Localizer.GetString(15, "Изменение темпа:") + " " + TenthsPercentText(tempo) + "%", 1);
}

void TMainForm::ChangeOffset(int Step) {
    Player->SetOffset(Player->Offset + Step);
    const int32_t offset = Player->Offset;
    // The distance sound covers in that time, at 330 m/s.
    const int64_t metres = RoundHalfUp(std::abs(static_cast<long double>(offset)) / 1000 * 330);
    Label42->setText(ToQt(std::to_string(offset) + " " + Localizer.GetString(132, "мс")));
    Label49->setText(ToQt("~" + std::to_string(metres) + " " + Localizer.GetString(197, "м")));
    Log(Localizer.GetString(16, "Изменение смещения:") + " " + std::to_string(offset) + " ms", 1);
}

// Returns the smallest selected row, or -1 when nothing is selected, whatever order the selection
// model lists rows in.
int TMainForm::SelectedCueRow() const {
    int first = -1;
    for (const QModelIndex& index : List->selectionModel()->selectedRows()) {
        const int row = index.row();
        if (row >= 0 && (first < 0 || row < first)) first = row;
    }
    return first;
}

// The old selection is cleared so that exactly one whole row ends up selected, current and
// scrolled into view; a row outside the model changes nothing.
void TMainForm::SelectCueRow(int Row) {
    const QModelIndex row = CueRows->index(Row, 0);
    if (!row.isValid()) return;
    List->clearSelection();
    List->setCurrentIndex(row);
    List->selectionModel()->select(row, QItemSelectionModel::Select | QItemSelectionModel::Rows);
    List->scrollTo(row);
}

// Only the direct and autonomous modes swap with each other; any other mode is left as it is, and
// the LEDs are refreshed either way.
void TMainForm::ControlActionExecute() {
    if (Player->ControlMode == DirectControl)
        Player->ControlMode = AutonomousControl;
    else if (Player->ControlMode == AutonomousControl)
        Player->ControlMode = DirectControl;
    UpdateLeds();
}

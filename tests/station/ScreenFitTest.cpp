// The main window on a screen of 1024 x 768: in the launch view (cue list and
// manual panel) and in the test view (channel grid, high-voltage and motor
// panels) it keeps within the screen, with the station's own texts and with
// the English sample, and every button of the view is whole on it.
#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QScrollArea>
#include <QToolButton>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "StationFixture.h"
#include "core/kv_controls.h"
#include "core/kv_players.h"
#include "sim/SimDevices.h"

namespace station_test {
namespace {

using kv::TSimConsoleKind;

// What a 1024 x 768 screen leaves a window: its title bar and a panel taken off.
constexpr int ScreenWidth = 1024;
constexpr int UsableHeight = 768 - 48;

struct TViewCase {
    const char* Name;
    bool TestView;
    int Console;   // shown in the test view; 0 for none
    bool Manual;   // the launch view's manual panel in place of the cue list
    bool English;  // the English sample as the language file
    friend void PrintTo(const TViewCase& Case, std::ostream* Out) { *Out << Case.Name; }
};

class ScreenFit : public StationTest, public ::testing::WithParamInterface<TViewCase> {
protected:
    ScreenFit() { AddConverters(1); }

    void StartWithConsoles() {
        if (GetParam().English)
            std::filesystem::copy_file(std::string(KV_SAMPLES) + "/kvcontrolext.en.lng", folder / "kvcontrolext.lng");
        consoles.push_back(
            std::make_unique<kv::TSimConsole>(line, driver.Segment(0), 1, TSimConsoleKind::Ordinary, 0x46B, 64));
        consoles.push_back(
            std::make_unique<kv::TSimConsole>(line, driver.Segment(0), 10, TSimConsoleKind::HighVoltage, 0x36B, 16));
        consoles.push_back(
            std::make_unique<kv::TSimConsole>(line, driver.Segment(0), 20, TSimConsoleKind::Motor, 0x165, 4));
        Start();
        for (int number : {1, 10, 20}) ASSERT_NE(ControlList->AddDevice(number, 0), nullptr) << number;
        MainForm->BuildDevicePanels();
        MainForm->show();
    }

    void ShowView(const TViewCase& Case) {
        if (Case.Manual) {
            MainForm->Player->LaunchMode = 1;
            MainForm->ShowManualKeys();
        }
        if (!Case.TestView) return;
        MainForm->TestBtn->click();
        for (int i = 0; i < ControlList->Count(); ++i)
            if (ControlList->GetItem(i)->Number == Case.Console) MainForm->TestIndex = i;
        MainForm->ShowTestView();
    }

    // Lets the layouts settle at the size the window manager would give.
    static void Settle() {
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
        MainForm->resize(ScreenWidth, UsableHeight);
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    }

    // A button that scrolls with its panel is reached by scrolling it.
    static bool InScrolledPanel(const QWidget& Widget) {
        for (const QWidget* above = Widget.parentWidget(); above && above != MainForm; above = above->parentWidget())
            if (qobject_cast<const QScrollArea*>(above)) return true;
        return false;
    }

    static void ExpectEveryButtonWhole() {
        const QRect window = MainForm->rect();
        for (QAbstractButton* button : MainForm->findChildren<QAbstractButton*>()) {
            if (!button->isVisibleTo(MainForm) || InScrolledPanel(*button)) continue;
            const QRect at(button->mapTo(MainForm, QPoint(0, 0)), button->size());
            const std::string name = button->objectName().toStdString() + " \"" + button->text().toStdString() + "\"";
            EXPECT_TRUE(window.contains(at)) << name << " lies outside the window";
            EXPECT_GE(button->width(), button->minimumSizeHint().width()) << name << " is cut";
        }
    }

    std::vector<std::unique_ptr<kv::TSimConsole>> consoles;
};

TEST_P(ScreenFit, TheWindowKeepsWithinTheScreenAndShowsEveryButtonWhole) {
    const TViewCase& c = GetParam();
    StartWithConsoles();
    ShowView(c);
    Settle();

    const QSize least = MainForm->minimumSizeHint();
    EXPECT_LE(least.width(), ScreenWidth);
    EXPECT_LE(least.height(), UsableHeight);
    EXPECT_LE(MainForm->width(), ScreenWidth);
    EXPECT_LE(MainForm->height(), UsableHeight);
    ExpectEveryButtonWhole();

    // Back to the launch view after a console panel: the window did not grow.
    if (c.TestView) {
        MainForm->TestBtn->click();
        Settle();
        EXPECT_LE(MainForm->width(), ScreenWidth);
        EXPECT_LE(MainForm->height(), UsableHeight);
        ExpectEveryButtonWhole();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Views, ScreenFit,
    ::testing::Values(TViewCase{"CueList", false, 0, false, false}, TViewCase{"ManualPanel", false, 0, true, false},
                      TViewCase{"ChannelGrid", true, 1, false, false}, TViewCase{"HighVoltage", true, 10, false, false},
                      TViewCase{"Motor", true, 20, false, false}, TViewCase{"EnglishManualPanel", false, 0, true, true},
                      TViewCase{"EnglishHighVoltage", true, 10, false, true}),
    [](const auto& Info) { return std::string(Info.param.Name); });

}  // namespace
}  // namespace station_test

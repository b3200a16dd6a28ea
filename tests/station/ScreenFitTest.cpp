// The main window on a screen of 1024 x 768: in the launch view (cue list and
// manual panel) and in the test view (channel grid, high-voltage and motor
// panels) it keeps within the screen, with the station's own texts and with
// the English sample, and every button of the view is whole on it; switching
// between the views, maximised or not, never makes it grow.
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
#include "ui/KeyFilter.h"

namespace station_test {
namespace {

using kv::TSimConsoleKind;

// What a 1024 x 768 screen leaves a window: its title bar and a panel taken off.
constexpr int ScreenWidth = 1024;
constexpr int ScreenHeight = 768;
constexpr int UsableHeight = ScreenHeight - 48;

struct TViewCase {
    const char* Name;
    bool TestView;
    int Console;   // shown in the test view; 0 for none
    bool Manual;   // the launch view's manual panel in place of the cue list
    bool English;  // the English sample as the language file
    friend void PrintTo(const TViewCase& Case, std::ostream* Out) { *Out << Case.Name; }
};

class ScreenFitBase : public StationTest {
protected:
    ScreenFitBase() { AddConverters(1); }

    void StartWithConsoles(bool English) {
        if (English)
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

    std::vector<std::unique_ptr<kv::TSimConsole>> consoles;
};

class ScreenFit : public ScreenFitBase, public ::testing::WithParamInterface<TViewCase> {
protected:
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
};

TEST_P(ScreenFit, TheWindowKeepsWithinTheScreenAndShowsEveryButtonWhole) {
    const TViewCase& c = GetParam();
    StartWithConsoles(c.English);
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

// The largest size the main window took since it was made.
class TLargestSize final : public QObject {
public:
    explicit TLargestSize(QWidget& Window) : window_(Window) { Window.installEventFilter(this); }
    ~TLargestSize() override { window_.removeEventFilter(this); }
    QSize Largest() const { return largest_; }

protected:
    bool eventFilter(QObject*, QEvent* Event) override {
        if (Event->type() == QEvent::Resize) largest_ = largest_.expandedTo(window_.size());
        return false;
    }

private:
    QWidget& window_;
    QSize largest_;
};

struct TTripCase {
    const char* Name;
    bool Maximised;  // the window manager's maximised state, in place of a size of its own
    bool Searching;  // the search panel up in place of the time panel
    bool English;
    friend void PrintTo(const TTripCase& Case, std::ostream* Out) { *Out << Case.Name; }
};

class ScreenRoundTrip : public ScreenFitBase, public ::testing::WithParamInterface<TTripCase> {
protected:
    static std::string SizeText(QSize Size) {
        return std::to_string(Size.width()) + "x" + std::to_string(Size.height());
    }
};

// Tab to the test view, Down to the high-voltage and the motor console's
// panels, Up back to the channel grid, Tab back to the launch view: at every
// step the window keeps the size the window manager gave it. A view shown
// before the one it replaces was hidden made the window, for a moment, as high
// as both, and a maximised one left that state at 1024 x 779.
TEST_P(ScreenRoundTrip, NoSwitchBetweenTheViewsMakesTheWindowGrow) {
    const TTripCase& c = GetParam();
    StartWithConsoles(c.English);
    MainForm->resize(ScreenWidth, UsableHeight);
    if (c.Maximised) MainForm->setWindowState(Qt::WindowMaximized);
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    if (c.Searching) MainForm->SearchBtn->click();
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    const QSize given = MainForm->size();
    ASSERT_LE(given.width(), ScreenWidth);
    ASSERT_LE(given.height(), c.Maximised ? ScreenHeight : UsableHeight);
    ASSERT_EQ(MainForm->isMaximized(), c.Maximised);
    const TLargestSize largest(*MainForm);

    const std::pair<uint16_t, const char*> trip[] = {
        {kv::vk::Tab, "the channel grid"}, {kv::vk::Down, "the high-voltage panel"},
        {kv::vk::Down, "the motor panel"}, {kv::vk::Up, "the high-voltage panel"},
        {kv::vk::Up, "the channel grid"},  {kv::vk::Tab, "the launch view"},
        {kv::vk::Tab, "the channel grid"}, {kv::vk::Tab, "the launch view"}};
    for (const auto& [key, view] : trip) {
        MainForm->KeyFilter->Dispatch(key, 0);
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
        EXPECT_EQ(SizeText(MainForm->size()), SizeText(given)) << "after the switch to " << view;
        EXPECT_EQ(MainForm->isMaximized(), c.Maximised) << "after the switch to " << view;
    }
    EXPECT_FALSE(MainForm->IsTestMode());
    EXPECT_LE(largest.Largest().height(), given.height()) << "the window grew on the way";
    EXPECT_LE(largest.Largest().width(), given.width()) << "the window grew on the way";
    if (c.Searching) MainForm->SearchBtn->click();
}

INSTANTIATE_TEST_SUITE_P(Trips, ScreenRoundTrip,
                         ::testing::Values(TTripCase{"Normal", false, false, false},
                                           TTripCase{"Maximised", true, false, false},
                                           TTripCase{"NormalSearching", false, true, false},
                                           TTripCase{"MaximisedSearching", true, true, false},
                                           TTripCase{"EnglishMaximisedSearching", true, true, true}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

}  // namespace
}  // namespace station_test

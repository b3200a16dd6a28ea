// The station's secondary windows in virtual time: the emergency warning, the
// start-condition dialog with its countdown and wait window, and the clock
// synchronisation test of the consoles, on a simulated line whose port the
// test drives on its own thread.
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimeEdit>
#include <QTreeWidget>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "StationFixture.h"
#include "core/CommonFiles.h"
#include "core/kv_controls.h"
#include "core/kv_players.h"
#include "platform/Clock.h"
#include "platform/MainThread.h"
#include "platform/Timer.h"
#include "sim/ScriptedEndpoint.h"
#include "sim/SimConverterDriver.h"
#include "sim/SimDevices.h"
#include "sim/SimLine.h"
#include "station/DebugForms.h"
#include "station/ExtStartForms.h"
#include "station/ExternalWarningForms.h"
#include "station/Main.h"
#include "station/MemoryForms.h"
#include "station/PresentWarningForms.h"
#include "station/Station.h"
#include "station/TimerForms.h"
#include "station/WarningForms.h"
#include "tests/OtherStation.h"
#include "ui/KeyFilter.h"
#include "ui/Modal.h"
#include "ui/Prompts.h"
#include "utils/FormatSettings.h"

namespace station_test {
namespace {

using TBytes = std::array<uint8_t, 6>;

// The station on one converter of a virtual-time line. The station starts as
// the program starts it; then its port is swapped for one whose thread is not
// started, so that every exchange and every timer runs on the test's thread
// in virtual time. Modal windows are played by the runner set per window.
class SecondaryTest : public ::testing::Test {
protected:
    SecondaryTest() {
        folder = std::filesystem::temp_directory_path() / ("kvsecondary-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder / "logs");
        kv::SetAudioOutputFactory([] { return kv::MakeNullAudioOutput(); });
        converter = driver.AddConverter();
        segment = driver.Segment(converter);
        station.emplace(line, segment, "other station");

        // The port thread runs on the system clock for the moment it lives.
        StartStation(folder.string() + "/");
        TakeOverPort();
        clockScope.emplace(clock);
        kv::SetModalRunner([this](QDialog& Dialog) {
            auto runner = runners.find(&Dialog);
            EXPECT_NE(runner, runners.end()) << Dialog.objectName().toStdString() << " shown without a runner";
            return runner == runners.end() ? int{QDialog::Rejected} : runner->second(Dialog);
        });
    }

    ~SecondaryTest() override {
        kv::SetModalRunner(nullptr);
        StopStation();
        clockScope.reset();
        timers.reset();
        kv::InstallQtTimers();
        ResetLocalizerForTests();
        kv::SetAudioOutputFactory(nullptr);
        LogFileName.clear();
        std::filesystem::remove_all(folder);
    }

    void TakeOverPort() {
        const int32_t timeout = PortProto->Timeout;
        delete PortProto;  // ends its thread
        PortProto = new TPortProto(16, &driver, &mainThread);
        PortProto->Reconnect();
        PortProto->Timeout = timeout;
        MainForm->UsePort(*PortProto);
    }

    // What the port thread does with the bytes on the line: the packets go to
    // the main window.
    void DeliverPackets() {
        line.Run(10000);  // the packet takes 3.6 ms on the line
        PortProto->PollConverters();
        if (PortProto->ParseBuffer() > 0) PortProto->DispatchPackets();
    }

    kv::TSimConsole& AddConsole(int Number, int Version, int Channels) {
        consoles.push_back(
            std::make_unique<kv::TSimConsole>(line, segment, Number, kv::TSimConsoleKind::Ordinary, Version, Channels));
        return *consoles.back();
    }

    // The packets the station sent since the last ClearFrames, CRC checked.
    std::vector<TBytes> Sent() {
        std::vector<TBytes> sent;
        for (const auto& frame : line.Frames()) {
            if (frame.Sender != driver.EndpointId(converter)) continue;
            EXPECT_EQ(frame.Bytes.size(), 7u);
            TBytes packet{};
            std::copy_n(frame.Bytes.begin(), 6, packet.begin());
            EXPECT_EQ(frame.Bytes[6], BytesCRC(packet.data(), 6));
            sent.push_back(packet);
        }
        return sent;
    }

    // Plays the wait window: shows it, lets its timer tick in 100 ms steps
    // (at most MaxTicks), recording the display, and calls Operator before each
    // step; returns the result it ended with.
    void PlayWaitWindow(int MaxTicks, std::function<void(int Tick)> Operator = nullptr) {
        runners[TimerForm] = [this, MaxTicks, Operator](QDialog& Dialog) {
            waitShown = true;
            modeText = TimerForm->Label1->text().toStdString();
            armedDuringWait = MainForm->Player->ExtStartArmed;
            displayAtShow = TimerForm->TimeLabel->text().toStdString();
            Dialog.show();
            for (int tick = 0; tick < MaxTicks && Dialog.isVisible(); ++tick) {
                if (Operator) Operator(tick);
                if (!Dialog.isVisible()) break;
                timers->AdvanceBy(TTimerForm::TickMs);
                display.push_back(TimerForm->TimeLabel->text().toStdString());
            }
            EXPECT_FALSE(Dialog.isVisible()) << "the wait did not end";
            EXPECT_FALSE(TimerForm->Timer->Enabled());
            return Dialog.result();
        };
    }

    // Plays the start-condition dialog: Choose picks the condition, then
    // the button is clicked.
    void PlayStartDialog(std::function<void(TExtStartForm&)> Choose, bool Accept = true) {
        runners[ExtStartForm] = [this, Choose, Accept](QDialog& Dialog) {
            fieldAtShow = ExtStartForm->DateTimePicker1->time();
            Choose(*ExtStartForm);
            (Accept ? ExtStartForm->Button1 : ExtStartForm->Button2)->click();
            return Dialog.result();
        };
    }

    // A show of one cue an hour away in slot 0, armed.
    void ArmAShow() {
        TProjectItem cue;
        cue.Time = 3600000;
        cue.Console = 5;
        MainForm->Projects->GetProject(0).Add(cue);
        MainForm->Player->WorkState = WorkArmed;
    }

    // Opens the clock synchronisation test; Operator plays the operator while
    // it is shown.
    void Open(std::function<void()> Operator) {
        runners[DebugForm] = [Operator](QDialog& Dialog) {
            Dialog.show();
            Operator();
            Dialog.close();
            return Dialog.result();
        };
        DebugForm->Execute();
    }

    // A log line, without its time stamp.
    static bool Logged(const std::string& Message) {
        return LogText().find(": " + Message + "\r\n") != std::string::npos;
    }

    static std::string LogText() {
        std::ifstream file(LogFileName, std::ios::binary);
        return Cp1251ToUtf8(std::string(std::istreambuf_iterator<char>(file), {}));
    }

    bool appMade = (App(), true);  // first: it installs the event loop's timers once
    std::filesystem::path folder;
    kv::TVirtualClock clock{100000};
    kv::TSimLine line{clock};
    kv::TSimConverterDriver driver{line};
    kv::TScopedConverterDriver installedDriver{driver};
    std::optional<kv::TVirtualTimers> timers{std::in_place, clock};
    std::optional<kv::TScopedClock> clockScope;
    kv::TPumpedMainThread mainThread;
    int converter = 0, segment = 0;
    std::optional<kv::TScriptedEndpoint> station;  // another station on the line
    std::vector<std::unique_ptr<kv::TSimConsole>> consoles;

    std::map<QDialog*, std::function<int(QDialog&)>> runners;
    kv::TScriptedPrompts prompts;
    bool waitShown = false;
    bool armedDuringWait = false;
    std::string modeText, displayAtShow;
    std::vector<std::string> display;
    QTime fieldAtShow;
};

// ---------------------------------------------------------------- warning

// The windows that wait for the operator cannot be minimised or maximised: no
// such box among their hints, a size of their own (no window manager maximises
// a window that cannot be resized), and one minimised, maximised or made full
// screen anyway comes back as it was at once. Minimised, the wait for an
// external start left the station armed with no way to cancel.
TEST_F(SecondaryTest, WaitingWindowsCannotBeMinimisedMaximisedOrLost) {
    constexpr Qt::WindowStates away = Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen;
    const std::pair<QDialog*, const char*> windows[] = {{TimerForm, "wait and countdown"},
                                                        {MemoryForm, "memory operations"},
                                                        {DebugForm, "clock test"},
                                                        {ExtStartForm, "start condition"},
                                                        {PresentWarningForm, "present warning"}};
    for (auto [window, name] : windows) {
        SCOPED_TRACE(name);
        const Qt::WindowFlags flags = window->windowFlags();
        EXPECT_FALSE(flags & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
        EXPECT_TRUE(flags & Qt::CustomizeWindowHint) << "without it the window manager's default boxes come";
        window->show();
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
        EXPECT_EQ(window->minimumSize(), window->maximumSize());
        const QSize shown = window->size();
        for (Qt::WindowState state : {Qt::WindowMinimized, Qt::WindowMaximized, Qt::WindowFullScreen}) {
            window->setWindowState(state);
            for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
            EXPECT_FALSE(window->windowState() & away) << state;
            EXPECT_TRUE(window->isVisible()) << state;
            EXPECT_EQ(window->size(), shown) << state;
        }
        window->done(QDialog::Rejected);
    }
}

TEST_F(SecondaryTest, WarningClosesTenSecondsAfterTheFirstOfItsWarnings) {
    WarningForm->ShowWarning("Экстренная остановка!");
    EXPECT_TRUE(WarningForm->isVisible());
    EXPECT_EQ(WarningForm->Panel1->text().toStdString(), "Экстренная остановка!");
    EXPECT_EQ(WarningForm->size(), QSize(486, 95));

    timers->AdvanceBy(4000);
    WarningForm->ShowWarning("Вторая");  // replaces the text, keeps the 10 s running
    EXPECT_EQ(WarningForm->Panel1->text().toStdString(), "Вторая");
    timers->AdvanceBy(5999);
    EXPECT_TRUE(WarningForm->isVisible());
    timers->AdvanceBy(1);
    EXPECT_FALSE(WarningForm->isVisible());
    EXPECT_FALSE(WarningForm->Timer->Enabled());

    // The next warning gets its own 10 s.
    timers->AdvanceBy(3000);
    WarningForm->ShowWarning("Экстренная остановка!");
    timers->AdvanceBy(9999);
    EXPECT_TRUE(WarningForm->isVisible());
    timers->AdvanceBy(1);
    EXPECT_FALSE(WarningForm->isVisible());
}

TEST_F(SecondaryTest, WarningClosesOnACharacterKey) {
    WarningForm->ShowWarning("Экстренная остановка!");
    timers->AdvanceBy(2000);
    QTest::keyClick(WarningForm, Qt::Key_A, Qt::NoModifier);
    EXPECT_FALSE(WarningForm->isVisible());
    EXPECT_FALSE(WarningForm->Timer->Enabled());
}

TEST_F(SecondaryTest, NoticeGivesItsCloseButtonTheFocus) {
    ExternalWarningForm->show();
    QApplication::setActiveWindow(ExternalWarningForm);
    EXPECT_EQ(ExternalWarningForm->focusWidget(), ExternalWarningForm->Button1);
    EXPECT_EQ(ExternalWarningForm->ListView1->headerItem()->text(1).toStdString(), "Описание");
    ExternalWarningForm->Button1->click();
    EXPECT_FALSE(ExternalWarningForm->isVisible());
}

// ---------------------------------------------------------------- start by the clock

// Skips a clock start that would cross midnight from now.
#define SKIP_NEAR_MIDNIGHT(OffsetMs)                                                                   \
    do {                                                                                               \
        const auto now = kv::NowLocal();                                                               \
        const int64_t ms = ((now.Hour * 60 + now.Minute) * 60 + now.Second) * 1000 + now.MSec;         \
        if (ms + (OffsetMs) < 1000 || ms + (OffsetMs) > 86399000) GTEST_SKIP() << "too near midnight"; \
    } while (false)

TEST_F(SecondaryTest, ClockStartTwoMinutesAheadCountsDownAndStartsTheShowAtZero) {
    SKIP_NEAR_MIDNIGHT(120000);
    ArmAShow();
    PlayStartDialog([](TExtStartForm& Form) {
        Form.RadioButton1->setChecked(true);
        Form.DateTimePicker1->setTime(Form.DateTimePicker1->time().addSecs(120));
    });
    bool runningBeforeTheEnd = false;
    PlayWaitWindow(1300, [&](int) { runningBeforeTheEnd = runningBeforeTheEnd || MainForm->Player->IsRunning(); });
    const QTime now = QTime::currentTime();
    ExtStartForm->Execute();

    // The field opened on the time of day.
    EXPECT_LE(std::abs(fieldAtShow.msecsTo(now)), 2000);
    EXPECT_EQ(modeText, "Время до запуска:");
    EXPECT_EQ(displayAtShow, "");
    ASSERT_GE(display.size(), 1199u);
    EXPECT_EQ(display[0].substr(0, 8), "0:01:59.");
    EXPECT_LE(display.size(), 1201u);
    EXPECT_EQ(display[display.size() - 2].substr(0, 8), "0:00:00.");
    EXPECT_EQ(display.back(), "0:00:00.0");
    EXPECT_FALSE(runningBeforeTheEnd);
    EXPECT_TRUE(MainForm->Player->IsRunning());
    EXPECT_FALSE(MainForm->Player->ExtStartArmed);
}

TEST_F(SecondaryTest, ClockStartInThePastStartsTheShowAtTheFirstTick) {
    SKIP_NEAR_MIDNIGHT(-60000);
    ArmAShow();
    PlayStartDialog([](TExtStartForm& Form) {
        Form.RadioButton1->setChecked(true);
        Form.DateTimePicker1->setTime(Form.DateTimePicker1->time().addSecs(-60));
    });
    PlayWaitWindow(10);
    ExtStartForm->Execute();
    ASSERT_EQ(display.size(), 1u);
    EXPECT_EQ(display[0].substr(0, 8), "0:01:00.");  // a minute past, by its magnitude
    EXPECT_TRUE(MainForm->Player->IsRunning());
}

TEST_F(SecondaryTest, CancelledWaitOrDialogStartsNothing) {
    ArmAShow();
    PlayStartDialog([](TExtStartForm&) {}, false);
    PlayWaitWindow(10);
    ExtStartForm->Execute();
    EXPECT_FALSE(waitShown);

    PlayStartDialog([](TExtStartForm& Form) {
        Form.RadioButton1->setChecked(true);
        Form.DateTimePicker1->setTime(Form.DateTimePicker1->time().addSecs(60));
    });
    PlayWaitWindow(100, [](int Tick) {
        if (Tick == 20) TimerForm->Button1->click();
    });
    ExtStartForm->Execute();
    EXPECT_TRUE(waitShown);
    EXPECT_EQ(display.size(), 20u);
    EXPECT_FALSE(MainForm->Player->IsRunning());
}

TEST(TargetTick, IsTheTimeOfDayDifferenceFromNowAndNeverZero) {
    EXPECT_EQ(TExtStartForm::TargetTickFor(43200000 + 120000, 43200000, 5000), 125000u);
    EXPECT_EQ(TExtStartForm::TargetTickFor(43200000 - 60000, 43200000, 100000), 40000u);
    // Past midnight is no wrap to the next day: far in the past.
    EXPECT_EQ(TExtStartForm::TargetTickFor(1000, 86399000, 100000000), 100000000u - 86398000u);
    // A target tick that wraps to 0 still counts down.
    EXPECT_EQ(TExtStartForm::TargetTickFor(1000, 0, 0xFFFFFC18u), 1u);
}

TEST(TimerDisplay, ShowsTheLongTimeAndTheTenths) {
    EXPECT_EQ(TTimerForm::TimeText(65300), "0:01:05.3");
    EXPECT_EQ(TTimerForm::TimeText(0), "0:00:00.0");
    EXPECT_EQ(TTimerForm::TimeText(3723999), "1:02:03.9");
    EXPECT_EQ(TTimerForm::TimeText(-150), "0:00:00.1");
}

// ---------------------------------------------------------------- start by an external command

TEST_F(SecondaryTest, ExternalStartCountsUpAndARunningTimeCodeFromTheLineStartsTheShow) {
    ArmAShow();
    PlayStartDialog([](TExtStartForm& Form) { EXPECT_TRUE(Form.RadioButton2->isChecked()); });
    PlayWaitWindow(200, [&](int Tick) {
        if (Tick != 100) return;
        EXPECT_FALSE(MainForm->Player->IsRunning());
        // Another station starts its show at 30 s.
        station->Send(kv::SimFrame({0x90, 0x01, 0x2C, 0x80, 0x00, 0x00}));
        DeliverPackets();
    });
    line.ClearFrames();
    ExtStartForm->Execute();

    EXPECT_EQ(modeText, "Ожидание команды запуска...");
    EXPECT_TRUE(armedDuringWait);
    ASSERT_GE(display.size(), 10u);
    EXPECT_EQ(display[0], "0:00:00.1");
    EXPECT_EQ(display[9], "0:00:01.0");
    // The window closed on the start, before its next tick.
    EXPECT_EQ(display.size(), 100u);
    EXPECT_TRUE(MainForm->Player->IsRunning());
    EXPECT_GE(MainForm->Player->Position, 30000);
    EXPECT_FALSE(MainForm->Player->ExtStartArmed);
    EXPECT_TRUE(Logged("Внешняя команда запуска, время: 30000"));
    // The line heard the stop form back before the show's show-started.
    const auto sent = Sent();
    const auto answer = std::find(sent.begin(), sent.end(), TBytes{0x90, 0x01, 0x2C, 0x00, 0x00, 0x00});
    ASSERT_NE(answer, sent.end());
    EXPECT_TRUE(std::none_of(sent.begin(), answer, [](const TBytes& Frame) { return Frame[0] == 0x10; }));
}

// A stop time code disarms the waiting start; the window stays, and a running
// time code after it starts nothing.
TEST_F(SecondaryTest, ExternalWaitAfterAStopFromTheLineStartsNothing) {
    ArmAShow();
    PlayStartDialog([](TExtStartForm&) {});
    bool armedAfterStop = true;
    PlayWaitWindow(100, [&](int Tick) {
        if (Tick == 10) {
            station->Send(kv::SimFrame({0x90, 0x00, 0x32, 0x00, 0x00, 0x00}));
            DeliverPackets();
            armedAfterStop = MainForm->Player->ExtStartArmed;
        }
        if (Tick == 40) {
            station->Send(kv::SimFrame({0x90, 0x01, 0x2C, 0x80, 0x00, 0x00}));
            DeliverPackets();
        }
        if (Tick == 60) TimerForm->Button1->click();
    });
    ExtStartForm->Execute();
    EXPECT_FALSE(armedAfterStop);
    EXPECT_EQ(display.size(), 60u);
    EXPECT_TRUE(Logged("Внешняя команда запуска - отменено"));
    EXPECT_FALSE(MainForm->Player->IsRunning());
}

// An emergency stop while the clock counts down ends the countdown: the show
// does not start when its time comes.
TEST_F(SecondaryTest, StopFromTheLineEndsAClockCountdown) {
    SKIP_NEAR_MIDNIGHT(60000);
    ArmAShow();
    PlayStartDialog([](TExtStartForm& Form) {
        Form.RadioButton1->setChecked(true);
        Form.DateTimePicker1->setTime(Form.DateTimePicker1->time().addSecs(60));
    });
    PlayWaitWindow(700, [&](int Tick) {
        if (Tick != 50) return;
        station->Send(kv::SimFrame({0x90, 0x00, 0x32, 0x00, 0x00, 0x00}));
        DeliverPackets();
    });
    ExtStartForm->Execute();
    EXPECT_EQ(display.size(), 50u);
    EXPECT_TRUE(WarningForm->isVisible());
    EXPECT_TRUE(Logged("Получена внешняя команда остановки"));
    EXPECT_FALSE(MainForm->Player->IsRunning());
    EXPECT_FALSE(Logged("Запуск проекта"));
}

// "Отмена" and the title bar's close box end the wait alike: disarmed, and a
// running time code afterwards starts nothing.
TEST_F(SecondaryTest, ExternalWaitCancelledOrClosedDisarms) {
    for (const bool closeBox : {false, true}) {
        SCOPED_TRACE(closeBox ? "close box" : "Отмена");
        display.clear();
        ArmAShow();
        PlayStartDialog([](TExtStartForm&) {});
        PlayWaitWindow(100, [closeBox](int Tick) {
            if (Tick != 30) return;
            if (closeBox)
                TimerForm->close();
            else
                TimerForm->Button1->click();
        });
        ExtStartForm->Execute();
        EXPECT_TRUE(armedDuringWait);
        EXPECT_EQ(display.size(), 30u);
        EXPECT_EQ(display.back(), "0:00:03.0");
        EXPECT_FALSE(MainForm->Player->ExtStartArmed);
        station->Send(kv::SimFrame({0x90, 0x01, 0x2C, 0x80, 0x00, 0x00}));
        DeliverPackets();
        EXPECT_FALSE(MainForm->Player->IsRunning());
    }
    EXPECT_TRUE(TimerForm->windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(TimerForm->windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
}

// A show that stops 150 ms after its external start (sooner, a stop code with
// the start's time is another station's answer to it): the wait window
// closed on the start, not left waiting for a tick that finds the show
// running.
TEST_F(SecondaryTest, ExternalWaitClosesOnTheStartOfAShowThatStopsAtOnce) {
    ArmAShow();
    PlayStartDialog([](TExtStartForm&) {});
    bool runningAfterTheStop = true;
    PlayWaitWindow(50, [&](int Tick) {
        if (Tick != 10) return;
        station->Send(kv::SimFrame({0x90, 0x00, 0x00, 0x80, 0x00, 0x00}));
        DeliverPackets();
        timers->AdvanceBy(150);
        station->Send(kv::SimFrame({0x90, 0x00, 0x00, 0x00, 0x00, 0x00}));
        DeliverPackets();
        runningAfterTheStop = MainForm->Player->IsRunning();
    });
    ExtStartForm->Execute();
    EXPECT_FALSE(runningAfterTheStop);
    EXPECT_TRUE(Logged("Внешняя команда запуска, время: 0"));
    EXPECT_FALSE(TimerForm->isVisible());
    EXPECT_EQ(TimerForm->result(), QDialog::Accepted);
    EXPECT_EQ(display.size(), 10u);  // no tick after the start
}

// The operator's own stop, relayed back by another station within 2 s while
// no show runs here, is logged but raises no warning; a stop after that does.
TEST_F(SecondaryTest, OwnStopRelayedBackIsLoggedWithoutTheWarning) {
    auto stops = [] {
        const std::string text = LogText();
        size_t count = 0;
        for (size_t at = text.find("Получена внешняя команда остановки"); at != std::string::npos;
             at = text.find("Получена внешняя команда остановки", at + 1))
            ++count;
        return count;
    };
    MainForm->StopBtnClick();
    timers->AdvanceBy(20);
    station->Send(kv::SimFrame({0x90, 0x00, 0x00, 0x00, 0x00, 0x00}));
    DeliverPackets();
    EXPECT_EQ(stops(), 1u);
    EXPECT_FALSE(WarningForm->isVisible());

    timers->AdvanceBy(TStationLine::StopAnswerWindowMs);
    station->Send(kv::SimFrame({0x90, 0x00, 0x00, 0x00, 0x00, 0x00}));
    DeliverPackets();
    EXPECT_EQ(stops(), 2u);
    EXPECT_TRUE(WarningForm->isVisible());
    WarningForm->close();
}

// A modal box shown while the warning is up, and a warning raised while a
// box is up, leave the box (and its OK button) uncovered.
TEST_F(SecondaryTest, WarningNeverCoversAModalBox) {
    MainForm->show();
    for (bool warningFirst : {true, false}) {
        SCOPED_TRACE(warningFirst ? "warning first" : "box first");
        QDialog box(MainForm);
        box.resize(300, 120);
        box.move(MainForm->geometry().center() - box.rect().center());
        box.setModal(true);
        if (warningFirst) WarningForm->ShowWarning("Экстренная остановка!");
        box.show();
        if (!warningFirst) WarningForm->ShowWarning("Экстренная остановка!");
        EXPECT_TRUE(WarningForm->isVisible());
        EXPECT_FALSE(WarningForm->frameGeometry().intersects(box.frameGeometry()));
        box.close();
        WarningForm->close();
    }
}

// ---------------------------------------------------------------- clock synchronisation test

// "Тест" as the operator gives it: the status request, the wait for the
// answers with the line running, then Answer to the confirmation box, and
// after "Да" the second request and its wait.
void ClickTest(kv::TScriptedPrompts& Prompts, kv::TVirtualTimers& Timers, int Answer = kv::PromptYes) {
    Prompts.Answers.push_back(Answer);
    DebugForm->Button2->click();
    Timers.AdvanceBy(TDebugForm::StatusWaitMs);
    if (Answer == kv::PromptYes) Timers.AdvanceBy(TDebugForm::StatusWaitMs);
}

// Console 5 keeps its scenario as cue records, console 7 one fire time per
// channel: only console 7 gets the test cue.
class SyncTest : public SecondaryTest {
protected:
    SyncTest() {
        AddConsole(5, 0x268, 16);
        AddConsole(7, 0x140, 8);
        radio.emplace(line, segment, 240, 0x120);
        for (int number : {5, 240, 7}) ControlList->AddDevice(number, converter);
    }

    void StartTheTest() { ClickTest(prompts, *timers); }

    std::vector<std::string> Row(int Index) {
        std::vector<std::string> texts;
        QTreeWidgetItem* item = DebugForm->ListView1->topLevelItem(Index);
        if (!item) return texts;
        for (int column = 0; column < TDebugForm::ColumnCount; ++column)
            texts.push_back(item->text(column).toStdString());
        return texts;
    }

    TCommonControl& Console(int Number) { return *dynamic_cast<TCommonControl*>(ControlList->FindByNumber(Number)); }

    // A stop time code from the line, handed over to the station.
    void HearStop() {
        consoles.back()->SendPacket({0x90, 0, 0, 0, 0, 7});
        DeliverPackets();
    }

    std::optional<kv::TSimRadioModule> radio;
};

// The window opens with all six columns in view, each as wide as its heading.
TEST_F(SyncTest, OpensWithEveryColumnInView) {
    Open([&] {
        QTreeWidget& list = *DebugForm->ListView1;
        QCoreApplication::processEvents();
        const QFontMetrics metrics(list.header()->font());
        for (int column = 0; column < TDebugForm::ColumnCount; ++column) {
            SCOPED_TRACE(column);
            const int right = list.header()->sectionViewportPosition(column) + list.columnWidth(column);
            EXPECT_LE(right, list.viewport()->width());
            EXPECT_GE(list.columnWidth(column), metrics.horizontalAdvance(list.headerItem()->text(column)));
        }
    });
}

TEST_F(SyncTest, ListsTheConsolesAndSendsTheTestCueAndTheTimeCode) {
    MainForm->IdleTimer->SetEnabled(true);
    Open([&] {
        EXPECT_EQ(DebugForm->Label1->text(), "");
        ASSERT_EQ(DebugForm->ListView1->topLevelItemCount(), 2);
        EXPECT_EQ(Row(0), (std::vector<std::string>{"5", "16", "616", "?", "?", "?"}));
        EXPECT_EQ(Row(1), (std::vector<std::string>{"7", "8", "320", "?", "?", "?"}));

        line.ClearFrames();
        prompts.Asked.clear();
        DebugForm->Button2->click();
        // First only the status request to every station.
        EXPECT_EQ(Sent(), (std::vector<TBytes>{{0x03, 0x00, 0x00, OwnStationId, 0x00, 0xFF}}));
        EXPECT_TRUE(MainForm->IdleTimer->Enabled());
        const uint64_t before = line.Now();
        prompts.Answers.push_back(kv::PromptYes);
        timers->AdvanceBy(TDebugForm::StatusWaitMs);
        // After "Да" the stations are asked once more before anything goes out.
        EXPECT_EQ(Sent(), (std::vector<TBytes>{{0x03, 0x00, 0x00, OwnStationId, 0x00, 0xFF},
                                               {0x03, 0x00, 0x00, OwnStationId, 0x00, 0xFF}}));
        timers->AdvanceBy(TDebugForm::StatusWaitMs);
        ASSERT_EQ(prompts.Asked.size(), 1u);
        const auto& box = prompts.Asked[0];
        EXPECT_EQ(box.Text,
                  "Тест запустит часы показа всех пультов с 0. Команда теста изменила бы записанный сценарий "
                  "пультов: 5; в эти пульты она не записывается, их часы проверяются. Начать тест?");
        EXPECT_EQ(box.Caption, "Подтверждение");
        EXPECT_EQ(box.Icon, kv::TPromptIcon::Confirmation);
        EXPECT_EQ(box.Buttons, kv::PromptYes | kv::PromptNo);
        auto sent = Sent();
        std::erase_if(sent, [](const TBytes& Frame) { return Frame[0] == 0x85; });  // the idle poll meanwhile
        EXPECT_EQ(sent, (std::vector<TBytes>{{0x03, 0x00, 0x00, OwnStationId, 0x00, 0xFF},
                                             {0x03, 0x00, 0x00, OwnStationId, 0x00, 0xFF},
                                             {0x92, 0x00, 0x00, 0x01, 0x00, 7},  // what channel 1 holds
                                             {0x91, 0x8C, 0xA0, 0x01, 0x00, 7},
                                             {0x90, 0x00, 0x00, 0x80, 0x00, 0x00}}));
        // 70 ms after the test cue.
        EXPECT_GE(line.Now() - before, 70000u);
        EXPECT_FALSE(MainForm->IdleTimer->Enabled());
        EXPECT_TRUE(DebugForm->SyncTimer->Enabled());
        EXPECT_EQ(DebugForm->StartTick, clock.TickCount());

        line.ClearFrames();
        timers->AdvanceBy(TDebugForm::SyncTickMs);
        EXPECT_EQ(Sent(), (std::vector<TBytes>{{0x89, 0, 0, 0, 0, 5}, {0x89, 0, 0, 0, 0, 7}}));
        // The consoles' clocks run from the time code: each is within one
        // 100 ms step of the PC.
        for (int row : {0, 1}) {
            const int sync = std::stoi(Row(row)[TDebugForm::ColumnSync]);
            EXPECT_LE(sync, 0);
            EXPECT_GT(sync, -100);
        }

        DebugForm->Button3->click();
        EXPECT_FALSE(DebugForm->SyncTimer->Enabled());
        EXPECT_TRUE(MainForm->IdleTimer->Enabled());
    });
}

TEST_F(SyncTest, ShowsVoltageLinkAndTheClockDifferenceAndAQuestionMarkForASilentConsole) {
    Console(5).SupplyVoltage = 11.5;
    Console(5).LinkRequests = 4;
    Console(5).LinkReplies = 3;
    Open([&] {
        StartTheTest();
        DebugForm->SyncTimer->SetEnabled(false);  // the ticks are run by hand below
        // Another station's stop time code freezes the consoles' clocks at 12 300 ms.
        station->Send(kv::SimFrame({0x90, 0x00, 0x7B, 0x00, 0x00, 0x00}));
        line.Run(10000);
        clock.Set(DebugForm->StartTick + 12250);
        DebugForm->SyncTimerTimer();
        EXPECT_EQ(DebugForm->Label1->text().toStdString(), "0:00:12");
        EXPECT_EQ(Row(0), (std::vector<std::string>{"5", "16", "616", "11,50", "75", "50"}));

        consoles[0]->Faults.Silent = true;
        Console(5).SupplyVoltage = 10.0;  // held from a later status poll, not shown while it fails
        DebugForm->SyncTimerTimer();
        EXPECT_EQ(Row(0), (std::vector<std::string>{"5", "16", "616", "11,50", "75", "?"}));
    });
}

TEST_F(SyncTest, RowsKeepTheirConsolesWhenTheDeviceListChanges) {
    Open([&] {
        StartTheTest();
        timers->AdvanceBy(TDebugForm::SyncTickMs);
        ASSERT_NE(Row(1)[TDebugForm::ColumnSync], "?");

        // Console 5 leaves the list and a new console comes in: row 0 stays
        // console 5 and reads "?", row 1 stays console 7, and no row is added.
        AddConsole(3, 0x268, 16);
        ControlList->Clear();
        for (int number : {3, 7}) ControlList->AddDevice(number, converter);
        line.ClearFrames();
        timers->AdvanceBy(TDebugForm::SyncTickMs);
        // (The ticks missed while the list changed come first.)
        const auto sent = Sent();
        ASSERT_FALSE(sent.empty());
        for (const auto& packet : sent) EXPECT_EQ(packet, (TBytes{0x89, 0, 0, 0, 0, 7}));
        EXPECT_EQ(Row(0)[TDebugForm::ColumnSync], "?");
        EXPECT_EQ(Row(1)[TDebugForm::ColumnId], "7");
        EXPECT_NE(Row(1)[TDebugForm::ColumnSync], "?");
        EXPECT_EQ(DebugForm->ListView1->topLevelItemCount(), 2);

        ControlList->Clear();
        timers->AdvanceBy(TDebugForm::SyncTickMs);
        EXPECT_EQ(Row(1)[TDebugForm::ColumnSync], "?");
        DebugForm->Button3->click();
    });
}

// Closing the window, or a stop from the line, while the status answers are
// awaited: the test never starts, and closing sends nothing, a stop time code
// least of all (it would stop another station's show).
TEST_F(SyncTest, ATestCutShortBeforeTheAnswersAreInNeverStarts) {
    for (bool stopFromTheLine : {false, true}) {
        SCOPED_TRACE(stopFromTheLine ? "stop from the line" : "window closed");
        Open([&] {
            DebugForm->Button2->click();
            if (stopFromTheLine) HearStop();
            line.ClearFrames();
            prompts.Answers.push_back(kv::PromptYes);
        });
        timers->AdvanceBy(TDebugForm::StatusWaitMs);
        EXPECT_TRUE(prompts.Asked.empty());
        EXPECT_TRUE(Sent().empty());
        EXPECT_FALSE(DebugForm->TestActive());
        prompts.Answers.clear();
        timers->AdvanceBy(TStationLine::StopAnswerWindowMs);
    }
}

// "Стоп" puts the empty time back into channel 1 of every console that got
// the test cue (3 and 7, which keep one fire time per channel), once.
TEST_F(SyncTest, StopPutsTheEmptyTimeBackIntoChannelOneOfEveryConsoleOfChannelTimes) {
    AddConsole(3, 0x140, 16);
    ControlList->AddDevice(3, converter);
    MainForm->IdleTimer->SetEnabled(true);
    Open([&] {
        StartTheTest();
        line.ClearFrames();
        DebugForm->Button3->click();
        EXPECT_EQ(Sent(), (std::vector<TBytes>{{0x90, 0x00, 0x00, 0x00, 0x00, 0x00},
                                               {0x91, 0xFF, 0xFF, 0x01, 0x00, 3},
                                               {0x91, 0xFF, 0xFF, 0x01, 0x00, 7}}));
        EXPECT_FALSE(DebugForm->SyncTimer->Enabled());
        EXPECT_TRUE(MainForm->IdleTimer->Enabled());

        // Nothing left to put back: a second "Стоп" writes nothing.
        line.ClearFrames();
        DebugForm->Button3->click();
        EXPECT_EQ(Sent(), (std::vector<TBytes>{{0x90, 0x00, 0x00, 0x00, 0x00, 0x00}}));
    });
    // Closing a window whose test has ended sends nothing.
    line.ClearFrames();
    Open([] {});
    EXPECT_TRUE(Sent().empty());
}

// A stop from the line during the test ends it as "Стоп" does: the clocks
// stopped, the poll back on, channel 1 emptied.
TEST_F(SyncTest, AStopFromTheLineEndsTheTest) {
    MainForm->IdleTimer->SetEnabled(false);
    Open([&] {
        StartTheTest();
        line.ClearFrames();
        prompts.Asked.clear();
        HearStop();
        EXPECT_FALSE(DebugForm->SyncTimer->Enabled());
        EXPECT_TRUE(MainForm->IdleTimer->Enabled());
        const auto sent = Sent();
        EXPECT_NE(std::find(sent.begin(), sent.end(), TBytes{0x91, 0xFF, 0xFF, 0x01, 0x00, 7}), sent.end());
        QCoreApplication::processEvents();
        EXPECT_TRUE(prompts.Asked.empty());
        EXPECT_FALSE(DebugForm->TestActive());
    });
    EXPECT_TRUE(Logged("Получена внешняя команда остановки"));
}

// The clock test writes a fire time of one hour into channel 1 of each
// console of one fire time per channel, and "Стоп", closing the window and
// ending the program put back what channel 1 held: a verify of the scenario
// written before finds it whole. A console of cue records gets no test cue:
// its records stay as they were.
struct TRestoreCase {
    const char* Name;
    int Version;
    bool CueOnChannelOne;  // the scenario fires channel 1 of the console
    int Verify;            // a verify of the scenario after the test
};

class ClockTestRestore : public SecondaryTest, public ::testing::WithParamInterface<TRestoreCase> {
protected:
    static constexpr int Number = 9;

    ClockTestRestore() {
        AddConsole(Number, GetParam().Version, 16);
        ControlList->AddDevice(Number, converter);
        for (const auto& [time, channel] : {std::pair{1000, GetParam().CueOnChannelOne ? 0 : 1}, std::pair{2000, 2}}) {
            TProjectItem cue;
            cue.Time = time;
            cue.Console = Number;
            cue.Channel = channel;
            scenario.Add(cue);
        }
    }

    // The cue records the console was sent, bytes 1 to 4.
    std::vector<std::array<uint8_t, 4>> RecordsSent() {
        std::lock_guard lock(line.Mutex());
        std::vector<std::array<uint8_t, 4>> records;
        for (const auto& request : consoles[0]->Requests)
            if (request[0] == 0x91) records.push_back({request[1], request[2], request[3], request[4]});
        return records;
    }

    TProjectList scenario;
};

TEST_P(ClockTestRestore, StopOrClosingTakesTheTestCueOutAndAVerifySeesWhatChanged) {
    const TRestoreCase& c = GetParam();
    const std::vector<std::pair<const char*, QPushButton * TDebugForm::*>> endings{{"Стоп", &TDebugForm::Button3},
                                                                                   {"Закрыть", &TDebugForm::Button1}};
    const std::array<uint8_t, 4> testCue{0x8C, 0xA0, 0x01, 0x00};
    // What channel 1 held: the scenario's cue at 1 s, or no fire time.
    const std::array<uint8_t, 4> heldTime = c.CueOnChannelOne ? std::array<uint8_t, 4>{0x00, 0x0A, 0x01, 0x00}
                                                              : std::array<uint8_t, 4>{0xFF, 0xFF, 0x01, 0x00};
    for (const auto& [ending, button] : endings) {
        SCOPED_TRACE(ending);
        // Erased first: a console of cue records writes on from where its
        // last record went.
        ASSERT_EQ(ControlList->ClearMemory(), 0);
        ASSERT_EQ(ControlList->WriteScenario(scenario), 0);
        ASSERT_EQ(ControlList->VerifyScenario(scenario), 0);
        const size_t recordsBefore = RecordsSent().size();
        const std::vector<kv::TSimConsole::TRecord> storedBefore = consoles[0]->Records;
        MainForm->IdleTimer->SetEnabled(true);
        Open([&, button = button] {
            ClickTest(prompts, *timers);
            ASSERT_TRUE(DebugForm->SyncTimer->Enabled());
            timers->AdvanceBy(TDebugForm::SyncTickMs);
            (DebugForm->*button)->click();
        });
        EXPECT_FALSE(DebugForm->SyncTimer->Enabled());
        EXPECT_TRUE(MainForm->IdleTimer->Enabled());
        const auto records = RecordsSent();
        const std::vector<std::array<uint8_t, 4>> duringTest(records.begin() + recordsBefore, records.end());
        if (c.Version >= 0x148) {
            EXPECT_TRUE(duringTest.empty());
            std::lock_guard lock(line.Mutex());
            EXPECT_EQ(consoles[0]->Records, storedBefore);
        } else {
            EXPECT_EQ(duringTest, (std::vector<std::array<uint8_t, 4>>{testCue, heldTime}));
            int time = 0;
            ASSERT_EQ(PortProto->ReadChannelTime(Number, 0, time, converter, -1), 0);
            EXPECT_EQ(time, c.CueOnChannelOne ? 1000 : NoCueTime);
        }
        EXPECT_EQ(ControlList->VerifyScenario(scenario), c.Verify);
    }
}

INSTANTIATE_TEST_SUITE_P(Firmware, ClockTestRestore,
                         ::testing::Values(
                             // Channel 1 held the scenario's cue, and holds it again.
                             TRestoreCase{"ChannelTimesCueOnChannelOne", 0x140, true, 0},
                             // Channel 1 held no cue before the test and holds none after it.
                             TRestoreCase{"ChannelTimesNoCueOnChannelOne", 0x140, false, 0},
                             // Cue records: left out of the test write.
                             TRestoreCase{"CueRecords", 0x150, false, 0},
                             TRestoreCase{"FineCueRecords", 0x268, false, 0}),
                         [](const ::testing::TestParamInfo<TRestoreCase>& Info) {
                             return std::string(Info.param.Name);
                         });

// The confirmation names the consoles of cue records, which the test leaves
// out of its write; "Нет" sends nothing more than the status request.
struct TConfirmationCase {
    const char* Name;
    std::vector<std::pair<int, int>> Consoles;  // bus number, firmware
    const char* Named;                          // the consoles named, or nullptr
};

class ClockTestConfirmation : public SecondaryTest, public ::testing::WithParamInterface<TConfirmationCase> {
protected:
    ClockTestConfirmation() {
        for (const auto& [number, version] : GetParam().Consoles) {
            AddConsole(number, version, 16);
            ControlList->AddDevice(number, converter);
        }
    }
};

TEST_P(ClockTestConfirmation, NamesTheConsolesLeftOutAndNoStartsNothing) {
    const TConfirmationCase& c = GetParam();
    MainForm->IdleTimer->SetEnabled(true);
    Open([&] {
        line.ClearFrames();
        ClickTest(prompts, *timers, kv::PromptNo);
        ASSERT_EQ(prompts.Asked.size(), 1u);
        std::string text = "Тест запустит часы показа всех пультов с 0.";
        if (c.Named)
            text += std::string(" Команда теста изменила бы записанный сценарий пультов: ") + c.Named +
                    "; в эти пульты она не записывается, их часы проверяются.";
        EXPECT_EQ(prompts.Asked[0].Text, text + " Начать тест?");
        EXPECT_EQ(Sent(), (std::vector<TBytes>{{0x03, 0x00, 0x00, OwnStationId, 0x00, 0xFF}}));
        EXPECT_FALSE(DebugForm->TestActive());
        EXPECT_TRUE(MainForm->IdleTimer->Enabled());
    });
}

INSTANTIATE_TEST_SUITE_P(
    Firmware, ClockTestConfirmation,
    ::testing::Values(TConfirmationCase{"ChannelTimes", {{3, 0x140}}, nullptr},
                      TConfirmationCase{"CueRecords", {{12, 0x150}}, "12"},
                      TConfirmationCase{"Mixed", {{12, 0x150}, {3, 0x140}, {14, 0x268}}, "12, 14"}),
    [](const ::testing::TestParamInfo<TConfirmationCase>& Info) { return std::string(Info.param.Name); });

// Station B on the same segment, with a converter, port, device list and
// player of its own, in the state of the case. A asks before its test starts
// anything: with B armed or running nothing of the test goes out and a box
// names B; with B waiting the operator's answer decides, and "Да" asks again
// and runs the test, which leaves the stored records of a console of cue
// records as they were. B armed once it has answered the first request, while
// the question is open: nothing of the test goes out either.
struct TOtherStationCase {
    const char* Name;
    uint8_t Work;  // B's launch state
    int Answer;    // to the confirmation
    bool Started;  // the test runs
    bool ArmedWhileAsked = false;
};

class ClockTestBesideAnotherStation : public SecondaryTest, public ::testing::WithParamInterface<TOtherStationCase> {
protected:
    ClockTestBesideAnotherStation() {
        AddConsole(3, 0x140, 16);
        AddConsole(12, 0x150, 16);
        for (int number : {3, 12}) ControlList->AddDevice(number, converter);
        {
            std::lock_guard lock(line.Mutex());
            consoles[1]->Records = {{0x00, 0x0A, 0x01, 0x00}, {0x00, 0x14, 0x02, 0x00}};  // its stored scenario
        }
        globalsA = kv_test::TStationGlobals::Current();
        stations.Enter(globalsA);
        other.emplace(line, std::vector<int>{segment}, stations, static_cast<uint8_t>(OwnStationId % 255 + 1));
        TProjectItem cue;
        cue.Time = 3600000;
        cue.Console = 3;
        other->Scenario.Add(cue);
        other->As([&] {
            other->Player->WorkState = GetParam().Work;
            other->Player->ExtStartArmed = GetParam().Work == WorkArmed;
            if (GetParam().Work == WorkRunning) other->Player->Play(0);
        });
    }
    ~ClockTestBesideAnotherStation() override {
        stations.Enter(globalsA);
        other.reset();
    }

    // Ms of virtual time, both stations handing over what their converters received.
    void Run(uint32_t Ms) {
        for (uint32_t ms = 0; ms < Ms; ++ms) {
            timers->AdvanceBy(1);
            line.Run(0);
            PortProto->PollConverters();
            while (PortProto->ParseBuffer() > 0) PortProto->DispatchPackets();
            other->Deliver();
        }
    }

    kv_test::TStationSwitch stations;
    kv_test::TStationGlobals globalsA;
    std::optional<kv_test::TOtherStation> other;
};

TEST_P(ClockTestBesideAnotherStation, AsksTheOtherStationsFirst) {
    const TOtherStationCase& c = GetParam();
    const bool otherRan = other->Player->IsRunning();
    Open([&] {
        line.ClearFrames();
        prompts.Answers.push_back(c.Answer);
        DebugForm->Button2->click();
        Run(50);  // B has answered
        if (c.ArmedWhileAsked)
            other->As([&] {
                other->Player->WorkState = WorkArmed;
                other->Player->ExtStartArmed = true;
            });
        Run(2 * TDebugForm::StatusWaitMs + 50);
        const auto sent = Sent();
        ASSERT_FALSE(sent.empty());
        EXPECT_EQ(sent[0], (TBytes{0x03, 0x00, 0x00, OwnStationId, 0x00, 0xFF}));
        const auto wrote = std::count_if(sent.begin(), sent.end(), [](const TBytes& p) { return p[0] == 0x91; });
        const auto running = std::count(sent.begin(), sent.end(), TBytes{0x90, 0x00, 0x00, 0x80, 0x00, 0x00});
        if (c.ArmedWhileAsked) {
            ASSERT_EQ(prompts.Asked.size(), 2u);
            EXPECT_EQ(prompts.Asked[0].Caption, "Подтверждение");
            EXPECT_EQ(sent.size(), 2u);  // the two requests
            EXPECT_EQ(wrote + running, 0);
            EXPECT_FALSE(DebugForm->TestActive());
            EXPECT_FALSE(other->Player->IsRunning());
            prompts.Asked.erase(prompts.Asked.begin());  // the warning, as for B armed from the first
        }
        ASSERT_EQ(prompts.Asked.size(), 1u);
        if (c.Started) {
            EXPECT_EQ(wrote, 1);  // console 3 only
            EXPECT_EQ(running, 1);
            EXPECT_EQ(prompts.Asked[0].Caption, "Подтверждение");
            EXPECT_TRUE(DebugForm->SyncTimer->Enabled());
            DebugForm->Button3->click();
        } else if (!c.ArmedWhileAsked) {
            EXPECT_EQ(sent.size(), 1u);
            EXPECT_EQ(wrote, 0);
            EXPECT_EQ(running, 0);
            EXPECT_FALSE(DebugForm->TestActive());
        }
        if (c.Work != WorkWaiting || c.ArmedWhileAsked) {
            EXPECT_EQ(prompts.Asked[0].Text,
                      "Тест синхронизации не запущен: станции управления готовы к запуску или ведут показ: " +
                          std::to_string(other->Globals.Id) + ".");
            EXPECT_EQ(prompts.Asked[0].Icon, kv::TPromptIcon::Warning);
        }
    });
    // B's show neither started nor stopped by the test.
    EXPECT_EQ(other->Player->IsRunning(), otherRan);
    std::lock_guard lock(line.Mutex());
    EXPECT_EQ(consoles[1]->Records,
              (std::vector<kv::TSimConsole::TRecord>{{0x00, 0x0A, 0x01, 0x00}, {0x00, 0x14, 0x02, 0x00}}));
}

INSTANTIATE_TEST_SUITE_P(
    States, ClockTestBesideAnotherStation,
    ::testing::Values(TOtherStationCase{"Armed", WorkArmed, kv::PromptYes, false},
                      TOtherStationCase{"Running", WorkRunning, kv::PromptYes, false},
                      TOtherStationCase{"WaitingNo", WorkWaiting, kv::PromptNo, false},
                      TOtherStationCase{"ArmedWhileAsked", WorkWaiting, kv::PromptYes, false, true},
                      TOtherStationCase{"WaitingYes", WorkWaiting, kv::PromptYes, true}),
    [](const ::testing::TestParamInfo<TOtherStationCase>& Info) { return std::string(Info.param.Name); });

TEST_F(SyncTest, EndingTheProgramDuringTheTestTakesTheTestCueOut) {
    auto& oldConsole = AddConsole(3, 0x140, 16);
    ControlList->AddDevice(3, converter);
    runners[DebugForm] = [this](QDialog& Dialog) {
        Dialog.show();
        StartTheTest();
        return int{QDialog::Rejected};  // the window stays up
    };
    DebugForm->Execute();
    ASSERT_TRUE(DebugForm->isVisible());
    line.ClearFrames();
    StopStation();
    EXPECT_EQ(Sent(), (std::vector<TBytes>{{0x90, 0x00, 0x00, 0x00, 0x00, 0x00},
                                           {0x91, 0xFF, 0xFF, 0x01, 0x00, 3},
                                           {0x91, 0xFF, 0xFF, 0x01, 0x00, 7}}));
    std::lock_guard lock(line.Mutex());
    EXPECT_EQ(oldConsole.ChannelTimes[0][0], 0xFF);  // channel 1: no fire time
    EXPECT_EQ(oldConsole.ChannelTimes[0][1], 0xFF);
}

// The test writes into the consoles and starts their clocks: it opens only
// while nothing else runs and the system is not armed.
TEST_F(SyncTest, OpensOnlyWhileWaitingAndStopNeverStartsThePollDuringAShow) {
    int opened = 0;
    runners[DebugForm] = [&](QDialog&) {
        ++opened;
        return int{QDialog::Rejected};
    };
    auto pressCtrlAltD = [] { MainForm->KeyFilter->Dispatch('D', kv::CtrlKey | kv::AltKey); };
    const std::vector<std::pair<const char*, std::function<void(bool)>>> states{
        {"armed", [](bool On) { MainForm->Player->WorkState = On ? WorkArmed : WorkWaiting; }},
        {"searching", [](bool On) { MainForm->Searching = On; }},
        {"channel test", [](bool On) { MainForm->Testing = On; }},
        {"show", [](bool On) {
             MainForm->Player->LaunchMode = LaunchManual;
             if (On)
                 MainForm->Player->Play(0);
             else
                 MainForm->Player->Stop(TSoundOnStop::KeepPlaying);
             MainForm->Player->WorkState = On ? WorkRunning : WorkWaiting;
         }}};
    for (const auto& [state, set] : states) {
        set(true);
        pressCtrlAltD();
        EXPECT_EQ(opened, 0) << state;
        set(false);
    }
    pressCtrlAltD();
    EXPECT_EQ(opened, 1);

    // Should "Стоп" ever run during a show, the show's own poll stays in charge.
    MainForm->Player->Play(0);
    ASSERT_FALSE(MainForm->IdleTimer->Enabled());
    DebugForm->Button3Click();
    EXPECT_FALSE(MainForm->IdleTimer->Enabled());
    MainForm->Player->Stop(TSoundOnStop::KeepPlaying);
}

}  // namespace
}  // namespace station_test

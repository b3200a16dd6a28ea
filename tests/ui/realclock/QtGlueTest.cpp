// The Qt glue of the programs: the port thread's hand-over to the event loop,
// the timers on it, the key filter's codes and dispatch, the scripted prompts.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTest>
#include <QWidget>
#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "core/kv_ports.h"
#include "sim/ScriptedEndpoint.h"
#include "sim/SimConverterDriver.h"
#include "sim/SimLine.h"
#include "tests/NestedDrain.h"
#include "tests/ui/QtTestApp.h"
#include "ui/KeyFilter.h"
#include "ui/Prompts.h"
#include "ui/QtMainThread.h"
#include "ui/QtTimers.h"

namespace {

QApplication& App() { return kv_test::QtTestApp(); }

bool PumpUntil(const std::function<bool()>& Done, int TimeoutMs = 3000) {
    QElapsedTimer clock;
    clock.start();
    while (!Done()) {
        if (clock.elapsed() > TimeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

class QtGlue : public ::testing::Test {
protected:
    QtGlue() { App(); }
};

// ---------------------------------------------------------------- hand-over

TEST_F(QtGlue, HandOverRunsOnTheEventLoopAndWaitsForTheEnd) {
    kv::TQtMainThread main;
    std::thread::id ranOn;
    std::atomic<bool> returned{false};
    bool result = false;
    std::jthread worker([&](std::stop_token stop) {
        result = main.Synchronize([&] { ranOn = std::this_thread::get_id(); }, stop);
        returned = true;
    });
    // Nothing runs until the loop runs.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(returned.load());
    ASSERT_TRUE(PumpUntil([&] { return returned.load(); }));
    worker.join();
    EXPECT_TRUE(result);
    EXPECT_EQ(ranOn, std::this_thread::get_id());
}

TEST_F(QtGlue, HandOverEndsWhenTheCallerIsAskedToStop) {
    kv::TQtMainThread main;
    std::atomic<bool> ran{false};
    std::promise<bool> result;
    std::jthread worker([&](std::stop_token stop) { result.set_value(main.Synchronize([&] { ran = true; }, stop)); });
    auto answer = result.get_future();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    worker.request_stop();  // the loop is not running: the wait must still end
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(3)), std::future_status::ready);
    EXPECT_FALSE(answer.get());
    worker.join();
    // The dropped call never runs later either.
    QCoreApplication::processEvents();
    EXPECT_FALSE(ran.load());
}

TEST_F(QtGlue, HandOverFromTheMainThreadRunsAtOnce) {
    kv::TQtMainThread main;
    bool ran = false;
    std::stop_source never;
    EXPECT_TRUE(main.Synchronize([&] { ran = true; }, never.get_token()));
    EXPECT_TRUE(ran);
}

TEST_F(QtGlue, WakeUpsWhilePendingRunTheDrainOnceOnTheLoop) {
    kv::TQtMainThread main;
    int drains = 0;
    std::thread::id ranOn;
    auto wake = main.CreateWake([&] {
        ++drains;
        ranOn = std::this_thread::get_id();
    });
    std::jthread([&] {
        for (int i = 0; i < 1000; ++i) wake->Wake();
    }).join();
    EXPECT_EQ(drains, 0);  // nothing runs until the loop runs
    ASSERT_TRUE(PumpUntil([&] { return drains == 1; }));
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(drains, 1);
    EXPECT_EQ(ranOn, std::this_thread::get_id());
    wake->Wake();  // a wake-up after the drain is a new one
    ASSERT_TRUE(PumpUntil([&] { return drains == 2; }));
}

// A handler of the drain that runs a nested loop (a message box) does not
// enter the drain again; what was handed over meanwhile is drained after it.
TEST_F(QtGlue, AWakeUpInANestedLoopOfTheDrainMakesItGoRoundAgain) {
    kv::TQtMainThread main;
    kv_test::TNestedDrain drain(main, [] {
        QElapsedTimer nested;
        nested.start();
        while (nested.elapsed() < 30) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    });
    drain.Wake();
    ASSERT_TRUE(PumpUntil([&] { return drain.Drains == 2; }));
    EXPECT_EQ(drain.Deepest, 1);
}

// A wake-up still pending when its owner frees it, on the loop's thread or
// another, never runs the drain.
TEST_F(QtGlue, AFreedWakeUpNeverRunsItsDrain) {
    kv::TQtMainThread main;
    for (const bool elsewhere : {false, true}) {
        SCOPED_TRACE(elsewhere);
        int drains = 0;
        auto wake = main.CreateWake([&] { ++drains; });
        wake->Wake();
        if (elsewhere)
            std::jthread([&] { wake.reset(); }).join();
        else
            wake.reset();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(drains, 0);
    }
}

// The port's hand-over on the real loop: packets reach OnPacket on the main
// thread; a port freed while its wake-up is pending is not called.
TEST_F(QtGlue, PortThreadHandsPacketsToTheLoopAndAFreedPortIsNotCalled) {
    kv::TQtMainThread main;
    kv::TSimLine line;  // real time
    kv::TSimConverterDriver driver{line};
    driver.AddConverter();
    kv::TScriptedEndpoint device(line, driver.Segment(0));
    const TPacket packet = kv::SimPacket({0x41, 1, 2, 3, 4, 5});
    std::vector<std::thread::id> ranOn;
    auto port = std::make_unique<TPortProto>(16, &driver, &main);
    port->OnPacket = [&](const TPacket& p, int) {
        EXPECT_EQ(p, packet);
        ranOn.push_back(std::this_thread::get_id());
    };
    ASSERT_TRUE(port->Open());
    device.Send(kv::SimFrame(packet));
    ASSERT_TRUE(PumpUntil([&] { return ranOn.size() == 1; }));
    EXPECT_EQ(ranOn[0], std::this_thread::get_id());

    device.Send(kv::SimFrame(packet));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (port->Queued() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(port->Queued(), 1);
    port.reset();  // the thread has woken the loop before it ended
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(ranOn.size(), 1u);
}

// ---------------------------------------------------------------- timers

TEST_F(QtGlue, TimersTickOnTheLoopAndStopWhenDisabled) {
    kv::InstallQtTimers();
    auto timer = kv::CreateTimer();
    EXPECT_FALSE(timer->Enabled());
    EXPECT_EQ(timer->Interval(), 1000u);
    int ticks = 0;
    timer->OnTimer = [&] { ++ticks; };
    timer->SetInterval(10);
    timer->SetEnabled(true);
    EXPECT_TRUE(timer->Enabled());
    ASSERT_TRUE(PumpUntil([&] { return ticks >= 3; }));
    timer->SetEnabled(false);
    const int stoppedAt = ticks;
    QTest::qWait(50);
    EXPECT_EQ(ticks, stoppedAt);
    kv::InstallQtTimers();
}

TEST_F(QtGlue, ATickThatRunsTheLoopGetsNoSecondTickInside) {
    kv::InstallQtTimers();
    auto timer = kv::CreateTimer();
    int depth = 0, deepest = 0, ticks = 0;
    timer->OnTimer = [&] {
        ++ticks;
        deepest = std::max(deepest, ++depth);
        if (ticks == 1) QTest::qWait(60);  // a long operation that lets the window work
        --depth;
    };
    timer->SetInterval(5);
    timer->SetEnabled(true);
    ASSERT_TRUE(PumpUntil([&] { return ticks >= 3; }));
    EXPECT_EQ(deepest, 1);
    kv::InstallQtTimers();
}

// ---------------------------------------------------------------- keys

struct TKeyCase {
    int QtKey;
    Qt::KeyboardModifiers Modifiers;
    quint32 ScanCode;
    uint16_t Expected;
};

class KeyCodes : public QtGlue, public ::testing::WithParamInterface<TKeyCase> {};

TEST_P(KeyCodes, TurnIntoVirtualKeys) {
    const auto& c = GetParam();
    QKeyEvent event(QEvent::KeyPress, c.QtKey, c.Modifiers, c.ScanCode, 0, 0);
    EXPECT_EQ(kv::VirtualKeyOf(event), c.Expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, KeyCodes,
    ::testing::Values(
        // Letters by their place: Latin and Russian layouts give the same code.
        TKeyCase{Qt::Key_Q, Qt::NoModifier, 24, 'Q'}, TKeyCase{0x419 /* Й */, Qt::NoModifier, 24, 'Q'},
        TKeyCase{0x427 /* Ч */, Qt::ControlModifier, 53, 'X'}, TKeyCase{0x411 /* Б */, Qt::NoModifier, 59, 0xBC},
        TKeyCase{0x416 /* Ж */, Qt::NoModifier, 47, 0xBA}, TKeyCase{Qt::Key_M, Qt::NoModifier, 58, 'M'},
        TKeyCase{Qt::Key_Exclam, Qt::ShiftModifier, 10, '1'},
        // Without a scan code (synthesised events) Latin letters keep their code.
        TKeyCase{Qt::Key_W, Qt::NoModifier, 0, 'W'},
        // Named keys.
        TKeyCase{Qt::Key_F1, Qt::NoModifier, 67, 112}, TKeyCase{Qt::Key_F12, Qt::NoModifier, 96, 123},
        TKeyCase{Qt::Key_Space, Qt::NoModifier, 65, 32}, TKeyCase{Qt::Key_Return, Qt::NoModifier, 36, 13},
        TKeyCase{Qt::Key_Escape, Qt::NoModifier, 9, 27}, TKeyCase{Qt::Key_Tab, Qt::NoModifier, 23, 9},
        TKeyCase{Qt::Key_Backtab, Qt::ShiftModifier, 23, 9}, TKeyCase{Qt::Key_Insert, Qt::NoModifier, 118, 45},
        TKeyCase{Qt::Key_Delete, Qt::NoModifier, 119, 46}, TKeyCase{Qt::Key_PageUp, Qt::NoModifier, 112, 33},
        TKeyCase{Qt::Key_Left, Qt::NoModifier, 113, 37}, TKeyCase{Qt::Key_Down, Qt::NoModifier, 116, 40},
        TKeyCase{Qt::Key_Minus, Qt::NoModifier, 20, 189}, TKeyCase{Qt::Key_Equal, Qt::NoModifier, 21, 187},
        // The keypad has codes of its own.
        TKeyCase{Qt::Key_Asterisk, Qt::KeypadModifier, 63, 106}, TKeyCase{Qt::Key_Plus, Qt::KeypadModifier, 86, 107},
        TKeyCase{Qt::Key_Minus, Qt::KeypadModifier, 82, 109}, TKeyCase{Qt::Key_Slash, Qt::KeypadModifier, 106, 111},
        TKeyCase{Qt::Key_5, Qt::KeypadModifier, 84, 0x65}, TKeyCase{Qt::Key_Enter, Qt::KeypadModifier, 104, 13}));

class KeyDispatch : public QtGlue {
protected:
    KeyDispatch() {
        window.setObjectName("window");
        edit = new QLineEdit(&window);
        filter.AddShortCut(action, 'X', kv::CtrlKey | kv::AltKey);
        QObject::connect(&action, &QAction::triggered, [this] { ++fired; });
        filter.OnShortCut = [this](uint16_t Key, bool& Handled) {
            handled.push_back(Key);
            Handled = Key == 112;  // F1 is the handler's, every other key goes on
        };
        filter.Install();
        window.show();
        edit->setFocus();
    }

    // A key press sent as Qt sends it: to the focus widget, handed on to its
    // parents while nobody takes it.
    void Press(int QtKey, Qt::KeyboardModifiers Modifiers, quint32 ScanCode, const QString& Text = {}) {
        QKeyEvent press(QEvent::KeyPress, QtKey, Modifiers, ScanCode, 0, 0, Text);
        QApplication::sendEvent(edit, &press);
    }

    QWidget window;
    QLineEdit* edit;
    QAction action;
    kv::TKeyFilter filter;
    int fired = 0;
    std::vector<uint16_t> handled;
};

TEST_F(KeyDispatch, AnEnabledActionTakesItsShortcutFirst) {
    Press(0x427 /* Ч */, Qt::ControlModifier | Qt::AltModifier, 53);
    EXPECT_EQ(fired, 1);
    EXPECT_TRUE(handled.empty());
}

TEST_F(KeyDispatch, ModifiersMustMatchAndADisabledActionLetsTheKeyThrough) {
    Press(Qt::Key_X, Qt::ControlModifier, 53);
    action.setEnabled(false);
    Press(Qt::Key_X, Qt::ControlModifier | Qt::AltModifier, 53);
    EXPECT_EQ(fired, 0);
    EXPECT_EQ(handled, (std::vector<uint16_t>{'X', 'X'}));
}

TEST_F(KeyDispatch, TheHandlerSeesEachPressOnceAndWhatItLeavesReachesTheWidget) {
    Press(Qt::Key_F1, Qt::NoModifier, 67);                             // consumed
    Press(0x439 /* й */, Qt::NoModifier, 24, QString::fromUtf8("й"));  // left to the widget
    Press(Qt::Key_F2, Qt::NoModifier, 68);  // left, ignored by the edit, handed on to the window
    EXPECT_EQ(handled, (std::vector<uint16_t>{112, 'Q', 113}));
    EXPECT_EQ(edit->text(), QString::fromUtf8("й"));
}

TEST_F(KeyDispatch, NoShortcutWhileAModalWindowIsUp) {
    QWidget modal;
    modal.setWindowModality(Qt::ApplicationModal);
    modal.show();
    ASSERT_TRUE(PumpUntil([] { return QApplication::activeModalWidget() != nullptr; }));
    EXPECT_FALSE(filter.Dispatch('X', kv::CtrlKey | kv::AltKey));
    EXPECT_EQ(fired, 0);
    EXPECT_EQ(handled, (std::vector<uint16_t>{'X'}));  // the handler decides for itself
}

// ---------------------------------------------------------------- prompts

TEST_F(QtGlue, ScriptedPromptsAnswerInOrderAndRecordTheQuestions) {
    {
        kv::TScriptedPrompts script;
        script.Answers = {kv::PromptYes};
        script.FileAnswers = {std::string("/tmp/show.txt")};
        EXPECT_EQ(&kv::Prompts(), &script);
        EXPECT_EQ(kv::Prompts().MessageBox(nullptr, "Удалить?", "Подтверждение", kv::TPromptIcon::Confirmation,
                                           kv::PromptYes | kv::PromptNo),
                  kv::PromptYes);
        // Unscripted: the box's escape button, the dialog cancelled.
        EXPECT_EQ(
            kv::Prompts().MessageBox(nullptr, "Ошибка", "Ошибка", kv::TPromptIcon::Error, kv::PromptYes | kv::PromptNo),
            kv::PromptNo);
        EXPECT_EQ(kv::Prompts().OpenFileName(nullptr, {"Сценарий", "Сценарии|*.txt", "", ""}),
                  std::optional<std::string>("/tmp/show.txt"));
        EXPECT_EQ(kv::Prompts().SaveFileName(nullptr, {"Отчёт", "", "", ""}), std::nullopt);
        ASSERT_EQ(script.Asked.size(), 4u);
        EXPECT_EQ(script.Asked[0].Text, "Удалить?");
        EXPECT_EQ(script.Asked[0].Caption, "Подтверждение");
        EXPECT_EQ(script.Asked[2].Kind, kv::TScriptedPrompts::TAsked::Open);
    }
    EXPECT_NE(dynamic_cast<kv::TQtPrompts*>(&kv::Prompts()), nullptr);  // Qt's again
}

TEST_F(QtGlue, ABoxClosedWithoutAChoiceAnswersItsEscapeButton) {
    EXPECT_EQ(kv::EscapeButton(kv::PromptOk), kv::PromptOk);
    EXPECT_EQ(kv::EscapeButton(kv::PromptOk | kv::PromptCancel), kv::PromptCancel);
}

}  // namespace

// The ending signals: the handler only wakes the event loop, which runs the
// program's ending once, whichever of the signals came and however many.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <thread>
#include <vector>

#include "tests/ui/QtTestApp.h"
#include "ui/EndSignals.h"

namespace {

// Runs the loop until Done() holds or 3 s have passed.
template <class Done>
bool PumpUntil(Done done) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > 3000) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// Sets a signal's action for the guard's life.
class TScopedSignalAction {
public:
    TScopedSignalAction(int Signal, void (*Handler)(int)) : signal_(Signal) { previous_ = ::signal(Signal, Handler); }
    ~TScopedSignalAction() { ::signal(signal_, previous_); }
    TScopedSignalAction(const TScopedSignalAction&) = delete;
    TScopedSignalAction& operator=(const TScopedSignalAction&) = delete;

private:
    int signal_;
    void (*previous_)(int);
};

TEST(EndSignals, EachSignalEndsOnTheLoopOnceAndLaterOnesChangeNothing) {
    kv_test::QtTestApp();
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        // As a program started from a terminal has them (a test run in the
        // background may have SIGINT ignored).
        TScopedSignalAction byDefault(signal, SIG_DFL);
        std::vector<int> endings;
        kv::TEndSignals ends([&](int Signal) { endings.push_back(Signal); });
        EXPECT_EQ(ends.Taken(), 0);
        // From another thread, as a signal may land on any of them; nothing
        // runs there but the write into the pipe.
        EXPECT_FALSE(kv::Ending());
        std::thread([signal] { ::raise(signal); }).join();
        EXPECT_TRUE(endings.empty()) << "the ending ran outside the loop";
        // Known at once, to work that takes no events.
        EXPECT_TRUE(kv::Ending());
        ASSERT_TRUE(PumpUntil([&] { return !endings.empty(); })) << kv::EndSignalName(signal);
        ::raise(SIGTERM);
        QCoreApplication::processEvents();
        EXPECT_EQ(endings, std::vector<int>{signal});
        EXPECT_EQ(ends.Taken(), signal);
        EXPECT_EQ(ends.Exec(), 0);  // the loop does not start after an ending
    }
}

// A repeat more than a second after the first, while the program still
// lives, means its ending is stuck (in a long exchange): the process ends
// at once by the signal, without the loop.
TEST(EndSignalsDeathTest, ARepeatAfterTheFirstSecondEndsAStuckProgramAtOnce) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            kv_test::QtTestApp();
            TScopedSignalAction byDefault(SIGTERM, SIG_DFL);
            kv::TEndSignals ends([](int) {});
            ::raise(SIGTERM);
            EXPECT_TRUE(kv::Ending());                                     // before the loop has run
            std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // stuck, the loop not running
            ::raise(SIGTERM);
            std::this_thread::sleep_for(std::chrono::seconds(5));
            std::exit(0);
        },
        ::testing::KilledBySignal(SIGTERM), "");
}

// A program started with a signal ignored (nohup, a script's background job)
// keeps it ignored: whoever started it so wants it to live on.
TEST(EndSignals, ASignalIgnoredFromTheStartStaysIgnored) {
    kv_test::QtTestApp();
    TScopedSignalAction ignored(SIGHUP, SIG_IGN);
    int endings = 0;
    {
        kv::TEndSignals ends([&](int) { ++endings; });
        ::raise(SIGHUP);
        for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
        EXPECT_EQ(ends.Taken(), 0);
    }
    EXPECT_EQ(endings, 0);
    ::raise(SIGHUP);  // still ignored once the watch has ended
}

}  // namespace

// The ending signals: the handler only wakes the event loop, which runs the
// program's ending once, whichever of the signals came and however many.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <csignal>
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

TEST(EndSignals, EachSignalEndsOnTheLoopOnceAndLaterOnesChangeNothing) {
    kv_test::QtTestApp();
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        std::vector<int> endings;
        kv::TEndSignals ends([&](int Signal) { endings.push_back(Signal); });
        EXPECT_EQ(ends.Taken(), 0);
        // From another thread, as a signal may land on any of them; nothing
        // runs there but the write into the pipe.
        std::thread([signal] { ::raise(signal); }).join();
        EXPECT_TRUE(endings.empty()) << "the ending ran outside the loop";
        ASSERT_TRUE(PumpUntil([&] { return !endings.empty(); })) << kv::EndSignalName(signal);
        ::raise(SIGTERM);
        QCoreApplication::processEvents();
        EXPECT_EQ(endings, std::vector<int>{signal});
        EXPECT_EQ(ends.Taken(), signal);
        EXPECT_EQ(ends.Exec(), 0);  // the loop does not start after an ending
    }
}

}  // namespace

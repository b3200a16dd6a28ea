#pragma once
// The one QApplication of a Qt test program, offscreen, with the port thread's
// hand-over and the timers on its event loop. Made on first use unless the
// program has made it already; freed before the program ends, while Qt's own
// globals still exist.
#include <gtest/gtest.h>

#include <QApplication>
#include <memory>

#include "ui/QtMainThread.h"
#include "ui/QtTimers.h"

namespace kv_test {

class TQtTestEnvironment final : public ::testing::Environment {
public:
    void TearDown() override {
        kv::SetMainThread(nullptr);
        kv::SetTimerFactory(nullptr);
        MainThread.reset();
        App.reset();
    }
    std::unique_ptr<QApplication> App;
    std::unique_ptr<kv::TQtMainThread> MainThread;
};

inline QApplication& QtTestApp() {
    static TQtTestEnvironment* environment = [] {
        auto* made = new TQtTestEnvironment;  // gtest owns it
        ::testing::AddGlobalTestEnvironment(made);
        static int argc = 1;
        static char name[] = "qt_tests";
        static char* argv[] = {name, nullptr};
        if (!QCoreApplication::instance()) made->App = std::make_unique<QApplication>(argc, argv);
        made->MainThread = std::make_unique<kv::TQtMainThread>();
        kv::SetMainThread(made->MainThread.get());
        kv::InstallQtTimers();
        return made;
    }();
    (void)environment;
    return *qApp;
}

}  // namespace kv_test

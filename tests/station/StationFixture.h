#pragma once
// A control station started the way the program starts it, offscreen, in a
// temporary program folder, on a real-time simulated line with its converters
// and a chosen audio output; stopped and cleaned up after each test.
#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/kv_ports.h"
#include "platform/AudioOutput.h"
#include "platform/ConverterDriver.h"
#include "sim/ScriptedEndpoint.h"
#include "sim/SimConverterDriver.h"
#include "sim/SimLine.h"
#include "station/Main.h"
#include "station/Station.h"
#include "tests/ui/QtTestApp.h"
#include "ui/QtMainThread.h"
#include "ui/QtTimers.h"
#include "utils/Cp1251.h"
#include "utils/Localizer.h"
#include "utils/Logs.h"

namespace station_test {

// The operator's screen, 1024 x 768, for the offscreen platform: a maximised
// window takes the whole of it.
inline void UseOperatorScreen() {
    if (QCoreApplication::instance() || qgetenv("QT_QPA_PLATFORM") != "offscreen") return;
    const std::filesystem::path config =
        std::filesystem::temp_directory_path() / ("kvstation-screen-" + std::to_string(::getpid()) + ".json");
    std::ofstream(config) << R"({"screens": [{"name": "screen", "x": 0, "y": 0, "width": 1024, "height": 768,)"
                             R"( "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})";
    qputenv("QT_QPA_PLATFORM", QByteArray("offscreen:configfile=") + config.c_str());
}

// One QApplication and one main-thread dispatcher for the whole test program.
inline QApplication& App() {
    UseOperatorScreen();
    return kv_test::QtTestApp();
}

// An output with no device behind it: opening it fails.
class TMissingAudioOutput final : public kv::IAudioOutput {
public:
    bool Open(uint32_t, kv::TAudioPull) override { return false; }
    void Close() override {}
};

class StationTest : public ::testing::Test {
protected:
    StationTest() {
        App();
        folder = std::filesystem::temp_directory_path() /
                 ("kvstation-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
        std::filesystem::create_directories(folder / "logs");
        kv::SetAudioOutputFactory([] { return kv::MakeNullAudioOutput(); });
    }

    ~StationTest() override {
        if (started) StopStation();
        ResetLocalizerForTests();
        kv::SetAudioOutputFactory(nullptr);
        LogFileName.clear();
        // The next test's station starts a log file of its own: its first line
        // is no repeat of this one's last.
        ResetLogRepeatForTests();
        std::filesystem::remove_all(folder);
    }

    std::string Folder() const { return folder.string() + "/"; }

    void WriteFile(const std::string& Name, const std::string& Utf8Text) {
        std::ofstream(folder / Name, std::ios::binary) << Utf8ToCp1251(Utf8Text);
    }

    // Converters on the line, each on its own segment with a scripted device.
    void AddConverters(int Count) {
        for (int i = 0; i < Count; ++i) {
            driver.AddConverter();
            devices.push_back(std::make_unique<kv::TScriptedEndpoint>(line, driver.Segment(i)));
        }
    }

    void Start() {
        StartStation(Folder());
        started = true;
    }

    // Runs the event loop until Done() holds or 30 s have passed: a bound a
    // loaded machine meets, which a passing test never waits out.
    static bool PumpUntil(const std::function<bool()>& Done) {
        QElapsedTimer clock;
        clock.start();
        while (!Done()) {
            if (clock.elapsed() > 30000) return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            QTest::qWait(5);
        }
        return true;
    }

    // The log file's lines as UTF-8, without the time stamps.
    static std::vector<std::string> LogMessages() {
        std::ifstream file(LogFileName, std::ios::binary);
        const std::string text = Cp1251ToUtf8(std::string(std::istreambuf_iterator<char>(file), {}));
        std::vector<std::string> messages;
        size_t start = 0;
        while (start < text.size()) {
            size_t end = text.find("\r\n", start);
            if (end == std::string::npos) end = text.size();
            const std::string line = text.substr(start, end - start);
            const size_t colon = line.find(": ");
            messages.push_back(colon == std::string::npos ? line : line.substr(colon + 2));
            start = end + 2;
        }
        return messages;
    }

    static bool Logged(const std::string& Message) {
        for (const auto& line : LogMessages())
            if (line == Message) return true;
        return false;
    }

    std::filesystem::path folder;
    kv::TSimLine line;
    kv::TSimConverterDriver driver{line};
    kv::TScopedConverterDriver installedDriver{driver};
    std::vector<std::unique_ptr<kv::TScriptedEndpoint>> devices;
    bool started = false;

private:
    static inline int counter = 0;
};

}  // namespace station_test

#pragma once
// The scenario writer over a simulated line in virtual time: the shared
// virtual rig with one converter under the writer's port, and the window's
// message boxes, page and bars recorded with scripted answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/CommonFiles.h"
#include "core/kv_controls.h"
#include "prepare/WriterPort.h"
#include "prepare/WriterRun.h"
#include "sim/SimDevices.h"
#include "tests/VirtualRigFixture.h"
#include "utils/Cp1251.h"
#include "utils/Logs.h"

// What the run showed, in order: message boxes and questions as
// "caption|text", pages as "page N".
class TRecordingUi : public IWriterUi {
public:
    void Message(const std::string& Text, const std::string& Caption) override {
        Shown.push_back(Caption + "|" + Text);
        if (OnMessage) OnMessage(Text);
    }
    bool Ask(const std::string& Text, const std::string& Caption) override {
        Shown.push_back(Caption + "|" + Text);
        return Answer;
    }
    void ShowStep(int Step) override { Shown.push_back("page " + std::to_string(Step)); }
    void SetProgress(TWriterBar Bar, int Percent) override {
        Bars[Bar].push_back(Percent);
        if (OnProgress) OnProgress(Bar, Percent);
    }
    bool Ending() const override { return EndingNow; }

    std::vector<std::string> Shown;
    std::map<TWriterBar, std::vector<int>> Bars;
    bool Answer = true;
    bool EndingNow = false;  // a signal that ends the program came
    std::function<void(const std::string& Text)> OnMessage;
    std::function<void(TWriterBar, int)> OnProgress;
};

class WriterFixture : public kv_test::VirtualRigFixture {
protected:
    WriterFixture() {
        // The writer's log goes into the test's folder, not beside the test program.
        std::filesystem::create_directories(folder);
        LogFileName = (folder / "kvprepare.log").string();
        converter = Driver.AddConverter();
        segment = Driver.Segment(converter);
        OpenPort(1, [this](TPortProto& Port) { UseWriterPort(Port, 1, &Driver); });
    }
    ~WriterFixture() override {
        LogFileName.clear();
        std::filesystem::remove_all(folder);
    }

    kv::TSimConsole& AddConsole(int Number, int Version = 0x165, int Channels = 16) {
        consoles.push_back(
            std::make_unique<kv::TSimConsole>(line, segment, Number, kv::TSimConsoleKind::Ordinary, Version, Channels));
        return *consoles.back();
    }
    // A scenario file of UTF-8 lines, stored in Windows-1251.
    std::string ScenarioFile(const std::string& Lines) {
        std::filesystem::create_directories(folder);
        const std::string name = (folder / "show.txt").string();
        std::ofstream(name, std::ios::binary) << Utf8ToCp1251(Lines);
        return name;
    }
    // Version queries the PC sent, by bus number.
    std::vector<int> QueriedNumbers() {
        std::vector<int> numbers;
        for (const auto& frame : line.Frames())
            if (frame.Sender == driver.EndpointId(converter) && frame.Bytes.size() >= 6 && frame.Bytes[0] == 0x80)
                numbers.push_back(frame.Bytes[5]);
        return numbers;
    }

    int converter = 0, segment = 0;
    std::vector<std::unique_ptr<kv::TSimConsole>> consoles;
    std::filesystem::path folder = std::filesystem::temp_directory_path() / FolderName();

private:
    // One folder per test; a parameterised test's name holds a '/', which would make it two.
    static std::string FolderName() {
        std::string name = "kvprepare-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::replace(name.begin(), name.end(), '/', '_');
        return name;
    }
};

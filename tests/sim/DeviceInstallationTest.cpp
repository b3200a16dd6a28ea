// The installation description of kvlinesim: the shipped default loads, and
// lines it cannot read are refused with their line number.
#include <gtest/gtest.h>

#include "sim/SimInstallation.h"

namespace {

// The repository root is the test data folder's grandparent.
std::string SourcePath(const std::string& Relative) {
    const std::string Data = KV_TEST_DATA;
    // Everything before the last "/tests/data" is kept, so "/src/kv/tests/data" gives "/src/kv/"
    // followed by Relative.
    return Data.substr(0, Data.rfind("/tests/data")) + "/" + Relative;
}

TEST(DeviceInstallation, DefaultInstallationLoads) {
    kv::TSimLine Line;
    kv::TSimInstallation Installation(Line);
    std::string Error;
    ASSERT_TRUE(Installation.LoadFile(SourcePath("sim/installations/default.conf"), Error)) << Error;
    // The shipped default has two segments. Each device is counted by its concrete kind, with a
    // successful cast adding 1.
    EXPECT_EQ(Installation.Segments().size(), 2u);
    int Consoles = 0, Radios = 0, Remotes = 0, Stations = 0;
    for (const auto& D : Installation.Devices()) {
        Consoles += dynamic_cast<kv::TSimConsole*>(D.get()) != nullptr;
        Radios += dynamic_cast<kv::TSimRadioModule*>(D.get()) != nullptr;
        Remotes += dynamic_cast<kv::TSimRemoteControl*>(D.get()) != nullptr;
        Stations += dynamic_cast<kv::TSimStation*>(D.get()) != nullptr;
    }
    EXPECT_EQ(Consoles, 5);
    EXPECT_EQ(Radios, 1);
    EXPECT_EQ(Remotes, 1);
    EXPECT_EQ(Stations, 1);
}

TEST(DeviceInstallation, ConsoleOptions) {
    kv::TSimLine Line;
    kv::TSimInstallation Installation(Line);
    std::string Error;
    // "hv" selects the high-voltage kind, "36b" is read as hex 0x36B, and the text after # is
    // ignored.
    ASSERT_TRUE(Installation.Load("segment\nconsole 7 hv 36b 8 tag=9 open=2,8  # comment\n", Error)) << Error;
    auto* C = dynamic_cast<kv::TSimConsole*>(Installation.Devices().at(0).get());
    ASSERT_NE(C, nullptr);
    EXPECT_EQ(C->Number, 7);
    EXPECT_EQ(C->Kind, kv::TSimConsoleKind::HighVoltage);
    EXPECT_EQ(C->Version, 0x36B);
    EXPECT_EQ(C->ChannelCount, 8);
    EXPECT_EQ(C->LinkTag, 9);
    EXPECT_EQ(C->Model, 'R');
    // open=2,8 names channels counted from 1, so they show up at indices 1 and 7, each above
    // channel 0's word.
    EXPECT_GT(C->ChannelWord[1], C->ChannelWord[0]);
    EXPECT_GT(C->ChannelWord[7], C->ChannelWord[0]);
}

TEST(DeviceInstallation, UnreadableLinesAreRefused) {
    const struct {
        const char* Text;
        const char* Error;
    } Cases[] = {
        {"console 1 ordinary 165 16", "line 1: a device before the first segment"},
        {"segment\nconsole 200 ordinary 165 16", "line 2: console <1..199>"},
        {"segment\n\nconsole 1 rocket 165 16", "line 3: unknown console kind rocket"},
        {"segment\nconsole 1 ordinary 165 513", "line 2: console <1..199>"},
        {"segment\nconsole 1 ordinary 165 16 open=17", "line 2: open channel 17 is not 1..16"},
        {"segment\nconsole 1 ordinary 165 16 tag=300", "line 2: unknown console option tag=300"},
        {"segment\nradio 239 100", "line 2: cannot read"},
        {"segment\nstation 0 1", "line 2: cannot read"},
    };
    for (const auto& C : Cases) {
        kv::TSimLine Line;
        kv::TSimInstallation Installation(Line);
        std::string Error;
        EXPECT_FALSE(Installation.Load(C.Text, Error)) << C.Text;
        // rfind from position 0 can match only at the start, so each expected text need only begin
        // the error.
        EXPECT_EQ(Error.rfind(C.Error, 0), 0u) << C.Text << " -> " << Error;
    }
}

}  // namespace

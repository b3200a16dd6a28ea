// The PC power status read from a folder laid out as the kernel's
// power-supply class, and the reader that tests install.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "platform/PowerStatus.h"

namespace {

class PowerSupplyFolder : public ::testing::Test {
protected:
    PowerSupplyFolder() {
        // Each fixture gets its own folder under the temp directory, named from the process id and
        // a counter, so a second test in the same process or a parallel run never reads another's
        // supplies; e.g. pid 4242 and a counter at 2 give kvpower-4242-2.
        root = std::filesystem::temp_directory_path() /
               ("kvpower-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
        std::filesystem::create_directories(root);
    }
    ~PowerSupplyFolder() override { std::filesystem::remove_all(root); }

    // One supply folder, replaced, with its attribute files (each value ends
    // in a line end, as sysfs writes it).
    void Supply(const std::string& Name, const std::map<std::string, std::string>& Attributes) {
        // Clearing the supply first drops files from an earlier call, so a rewritten BAT0 without
        // a status file really has none.
        std::filesystem::remove_all(root / Name);
        std::filesystem::create_directories(root / Name);
        for (const auto& [file, value] : Attributes) std::ofstream(root / Name / file) << value << "\n";
    }

    kv::TPowerStatus Read() {
        kv::TPowerStatus status;
        // EXPECT rather than ASSERT, so a failed read still returns the status and the test goes
        // on to compare it.
        EXPECT_TRUE(kv::ReadPowerSupplyFolder(root.string(), status));
        return status;
    }

    std::filesystem::path root;
    static inline int counter = 0;
};

void ExpectStatus(const kv::TPowerStatus& Status, int Line, int Flag, int Percent) {
    EXPECT_EQ(Status.ACLineStatus, Line);
    EXPECT_EQ(Status.BatteryFlag, Flag);
    EXPECT_EQ(Status.BatteryLifePercent, Percent);
}

TEST_F(PowerSupplyFolder, WithoutABatteryThePCRunsOnTheMains) {
    // An empty folder already reads as mains on, flag 0x80 and percent 255.
    ExpectStatus(Read(), 1, 0x80, 255);
    // An offline mains supply alone does not turn the line off when no system battery is found.
    Supply("AC", {{"type", "Mains"}, {"online", "0"}});
    // A mouse's battery is no system battery.
    Supply("hidpp_battery_0",
           {{"type", "Battery"}, {"scope", "Device"}, {"capacity", "10"}, {"status", "Discharging"}});
    // A battery whose present file holds 0 is not counted.
    Supply("BAT1", {{"type", "Battery"}, {"present", "0"}});
    ExpectStatus(Read(), 1, 0x80, 255);
}

TEST_F(PowerSupplyFolder, TheMainsAndTheBatteryChargeAsReported) {
    Supply("AC", {{"type", "Mains"}, {"online", "1"}});
    Supply("BAT0", {{"type", "Battery"}, {"capacity", "80"}, {"status", "Charging"}});
    // Flags the tests expect: 1 at 80 and 100, 0 at 50, 2 at 25, 2|4 at 3, with 8 added while
    // charging.
    ExpectStatus(Read(), 1, 1 | 8, 80);

    Supply("AC", {{"type", "Mains"}, {"online", "0"}});
    Supply("BAT0", {{"type", "Battery"}, {"capacity", "25"}, {"status", "Discharging"}});
    ExpectStatus(Read(), 0, 2, 25);

    Supply("BAT0", {{"type", "Battery"}, {"capacity", "3"}, {"status", "Discharging"}});
    ExpectStatus(Read(), 0, 2 | 4, 3);
}

TEST_F(PowerSupplyFolder, WithoutAMainsSupplyTheBatteryStatusTellsTheLine) {
    // With no mains supply, the battery status decides the line: Discharging gives 0, Full gives
    // 1, Unknown gives 255.
    Supply("BAT0", {{"type", "Battery"}, {"capacity", "50"}, {"status", "Discharging"}});
    ExpectStatus(Read(), 0, 0, 50);
    Supply("BAT0", {{"type", "Battery"}, {"capacity", "100"}, {"status", "Full"}});
    ExpectStatus(Read(), 1, 1, 100);
    Supply("BAT0", {{"type", "Battery"}, {"capacity", "70"}, {"status", "Unknown"}});
    EXPECT_EQ(Read().ACLineStatus, 255);
}

TEST_F(PowerSupplyFolder, SeveralBatteriesShowTheirMeanAndUnreadableChargeIsUnknown) {
    // A USB supply that is online counts as the line being on.
    Supply("ADP1", {{"type", "USB"}, {"online", "1"}});
    Supply("BAT0", {{"type", "Battery"}, {"capacity", "40"}, {"status", "Charging"}});
    Supply("BAT1", {{"type", "Battery"}, {"capacity", "71"}, {"status", "Charging"}});
    // The mean of 40 and 71 is 55.5, expected as 56, so it is rounded rather than cut.
    ExpectStatus(Read(), 1, 8, 56);

    std::filesystem::remove_all(root / "BAT1");
    // An unreadable capacity makes both flag and percent 255, while the line still comes from the
    // USB supply.
    Supply("BAT0", {{"type", "Battery"}, {"capacity", "n/a"}});
    ExpectStatus(Read(), 1, 255, 255);
}

TEST_F(PowerSupplyFolder, AFolderThatCannotBeListedFails) {
    kv::TPowerStatus status;
    EXPECT_FALSE(kv::ReadPowerSupplyFolder((root / "missing").string(), status));
}

TEST(PowerStatusReader, AnInstalledReaderAnswersUntilRemoved) {
    int calls = 0;
    kv::SetPowerStatusReader([&](kv::TPowerStatus& Status) {
        ++calls;
        Status = {0, 2, 17};
        return true;
    });
    kv::TPowerStatus status;
    ASSERT_TRUE(kv::GetSystemPowerStatus(status));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(status.BatteryLifePercent, 17);

    kv::SetPowerStatusReader([](kv::TPowerStatus&) { return false; });
    EXPECT_FALSE(kv::GetSystemPowerStatus(status));
    // The reader is shared by the whole process, so removing it keeps later tests on the system's
    // own reader.
    kv::SetPowerStatusReader(nullptr);
    kv::GetSystemPowerStatus(status);  // the system's again, whatever this machine has
    // The count staying at 1 shows that neither the failing reader nor a removed one touches the
    // first lambda.
    EXPECT_EQ(calls, 1);
}

}  // namespace

/*
 * Works out the machine's power state from a folder laid out like the kernel's power_supply class,
 * unless a caller has installed a reader of its own. Mains and USB entries say whether outside
 * power is on; batteries of system scope that are present add their capacity and their charging
 * state. The totals become one status: the rounded mean percent, with flag bits for level and
 * charging.
 */
#include "platform/PowerStatus.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>

namespace kv {
namespace {

// Guards InstalledReader only; GetSystemPowerStatus copies the reader under it and calls the copy
// unlocked, so installing a reader never waits on a read.
std::mutex ReaderLock;
TPowerStatusReader InstalledReader;

constexpr char SystemFolder[] = "/sys/class/power_supply";

// The first line of a sysfs attribute, without its line end; nothing when the
// file cannot be read.
std::optional<std::string> ReadAttribute(const std::filesystem::path& File) {
    std::ifstream in(File);
    std::string line;
    if (!in || !std::getline(in, line)) return std::nullopt;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' ')) line.pop_back();
    return line;
}

std::optional<int> ReadNumber(const std::filesystem::path& File) {
    const auto text = ReadAttribute(File);
    if (!text) return std::nullopt;
    int value = 0;
    const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
    // The whole text must be the number: "85%" or an empty line gives nothing, not 85 or 0.
    if (error != std::errc() || end != text->data() + text->size()) return std::nullopt;
    return value;
}

}  // namespace

bool ReadPowerSupplyFolder(const std::string& Folder, TPowerStatus& Status) {
    std::error_code error;
    std::filesystem::directory_iterator entries(Folder, error);
    if (error) return false;

    bool anyMains = false, mainsOnline = false;
    int batteries = 0, percentSum = 0, percentCount = 0;
    bool charging = false, discharging = false, pluggedIn = false;
    for (const auto& entry : entries) {
        const std::filesystem::path& supply = entry.path();
        const std::string type = ReadAttribute(supply / "type").value_or("");
        // rfind at position 0 is a prefix test: every type starting with USB counts as outside
        // power.
        if (type == "Mains" || type.rfind("USB", 0) == 0) {
            anyMains = true;
            if (ReadNumber(supply / "online").value_or(0) == 1) mainsOnline = true;
        } else if (type == "Battery") {
            // A wireless mouse or a phone reports its battery here too.
            if (ReadAttribute(supply / "scope").value_or("System") != "System") continue;
            // A missing present file counts as present; only an explicit 0 leaves the battery out.
            if (ReadNumber(supply / "present").value_or(1) == 0) continue;
            ++batteries;
            if (const auto capacity = ReadNumber(supply / "capacity")) {
                percentSum += std::clamp(*capacity, 0, 100);
                ++percentCount;
            }
            const std::string state = ReadAttribute(supply / "status").value_or("");
            if (state == "Charging") charging = true;
            if (state == "Discharging") discharging = true;
            // A full battery, or one held below its charge threshold, sits on the mains.
            if (state == "Full" || state == "Not charging") pluggedIn = true;
        }
    }

    Status = TPowerStatus{};
    if (batteries == 0) {
        // Without a battery the PC can only run on the mains.
        Status.ACLineStatus = PowerOnMains;
        Status.BatteryFlag = BatteryFlagNone;
        return true;
    }
    // Without any mains entry the battery states decide; when none of them does, ACLineStatus
    // keeps what TPowerStatus{} gives it.
    if (anyMains)
        Status.ACLineStatus = mainsOnline ? PowerOnMains : 0;
    else if (discharging)
        Status.ACLineStatus = 0;
    else if (charging || pluggedIn)
        Status.ACLineStatus = PowerOnMains;
    if (percentCount > 0) {
        // Rounds the mean half up: capacities 50 and 55 give (105 + 1) / 2 = 53.
        const int percent = (percentSum + percentCount / 2) / percentCount;
        Status.BatteryLifePercent = static_cast<uint8_t>(percent);
        // Bits by level: 80 gives 1, 20 gives 2, 3 gives 2 | 4 = 6; charging adds 8 to any of
        // them.
        Status.BatteryFlag = static_cast<uint8_t>((percent > 66 ? 1 : 0) | (percent < 33 ? 2 : 0) |
                                                  (percent < 5 ? 4 : 0) | (charging ? 8 : 0));
    } else {
        // No capacity could be read: 255 unless charging, which sets only 8.
        Status.BatteryFlag = charging ? 8 : 255;
    }
    return true;
}

bool GetSystemPowerStatus(TPowerStatus& Status) {
    TPowerStatusReader reader;
    {
        std::lock_guard lock(ReaderLock);
        reader = InstalledReader;
    }
    if (reader) return reader(Status);
    return ReadPowerSupplyFolder(SystemFolder, Status);
}

void SetPowerStatusReader(TPowerStatusReader Reader) {
    std::lock_guard lock(ReaderLock);
    InstalledReader = std::move(Reader);
}

}  // namespace kv

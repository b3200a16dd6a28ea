#pragma once
// The PC's power status as the station's battery lamp reads it: whether the
// PC runs on the mains, whether it has a battery, and the battery's charge.
// Read from the kernel's power-supply class (/sys/class/power_supply); tests
// install a reader of their own.
#include <cstdint>
#include <functional>
#include <string>

namespace kv {

struct TPowerStatus {
    // 0 on the battery, 1 on the mains, 255 unknown.
    uint8_t ACLineStatus = 255;
    // Bits: 1 high (above 66 %), 2 low (below 33 %), 4 critical (below 5 %),
    // 8 charging, 0x80 no system battery; 255 unknown.
    uint8_t BatteryFlag = 255;
    // 0 to 100, 255 unknown.
    uint8_t BatteryLifePercent = 255;
};

inline constexpr uint8_t PowerOnMains = 1;
inline constexpr uint8_t BatteryFlagNone = 0x80;
inline constexpr uint8_t BatteryPercentUnknown = 255;

// Reads the status; false when it cannot be read at all.
using TPowerStatusReader = std::function<bool(TPowerStatus& Status)>;

// The power status through the installed reader (the system's by default).
bool GetSystemPowerStatus(TPowerStatus& Status);
// Installs a reader (nullptr: the system's again).
void SetPowerStatusReader(TPowerStatusReader Reader);

// The status from a folder laid out as /sys/class/power_supply: one folder per
// supply with its "type" (Mains, USB, Battery, ...). Mains and USB supplies
// tell "online"; system batteries (no "scope", or scope "System"; "present"
// not 0) tell "capacity" and "status". Several batteries show their mean
// charge. False when the folder cannot be listed.
bool ReadPowerSupplyFolder(const std::string& Folder, TPowerStatus& Status);

}  // namespace kv

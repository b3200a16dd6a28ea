#pragma once
// A simulated installation built from a small text description: segments (one
// converter each) and the devices on them.
//
//   # comment
//   segment                                  a new segment; devices follow
//   console <number> <kind> <version> <channels> [tag=<n>] [open=<ch>,<ch>...]
//           kind: ordinary | hv | motor; version hexadecimal (0x165 or 165);
//           open: 1-based channels with no igniter connected
//   radio <number> <version>
//   remote <version>
//   station <station id> <major version>
#include <memory>
#include <string>
#include <vector>

#include "sim/SimDevices.h"
#include "sim/SimLine.h"

namespace kv {

class TSimInstallation {
public:
    // Segments are added to Line through AddSegment as the description names them.
    explicit TSimInstallation(TSimLine& Line) : line_(Line) {}

    // Builds the devices; false with Error ("line 3: ...") on a line it cannot read.
    bool Load(const std::string& Text, std::string& Error);
    bool LoadFile(const std::string& Path, std::string& Error);

    const std::vector<int>& Segments() const { return segments_; }
    const std::vector<std::unique_ptr<TSimDevice>>& Devices() const { return devices_; }

private:
    bool LoadLine(const std::string& Line, std::string& Error);

    TSimLine& line_;
    std::vector<int> segments_;
    std::vector<std::unique_ptr<TSimDevice>> devices_;
};

}  // namespace kv

#pragma once
// Serves a real-time line on its pseudo-terminals from one thread: what the
// programs write goes on the line, and every byte reaches the terminals at
// its time on the wire.
//
// A converter and the consoles behind it answer in wire time; a thread that
// sleeps between bytes wakes up to milliseconds late on a loaded or virtual
// machine, and would charge that to the program under test. So while the
// line carries bytes, and for a while after (a program's next send follows
// its echo within a pause), the server does not sleep but waits in short
// steps (StepTowards).
#include <atomic>
#include <vector>

#include "sim/SimLine.h"
#include "sim/SimPtyEndpoint.h"

namespace kv {

// How long the server stays awake after the line's last byte or input, µs.
inline constexpr uint64_t SimAwakeAfterUs = 30000;

// Runs until Stop is set; returns within 50 ms of it.
void ServePtys(TSimLine& Line, const std::vector<TSimPtyEndpoint*>& Ptys, const std::atomic<bool>& Stop);

}  // namespace kv

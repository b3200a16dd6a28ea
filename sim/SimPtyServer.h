#pragma once
// Serves a real-time line on its pseudo-terminals from one thread: what the
// programs write goes on the line, and every byte reaches the terminals at
// its time on the wire.
//
// A converter and the consoles behind it answer in wire time; a thread that
// sleeps to the very moment of a byte wakes up to milliseconds late on a
// loaded or virtual machine, and would charge that to the program under
// test. So the server sleeps (woken at once by the programs' bytes) only to
// shortly before the next byte is due, and waits the rest awake.
#include <atomic>
#include <vector>

#include "sim/SimLine.h"
#include "sim/SimPtyEndpoint.h"

namespace kv {

// How long before a byte is due the server stops sleeping, µs.
inline constexpr uint64_t SimAwakeLeadUs = 300;

// Runs until Stop is set; returns within 50 ms of it.
void ServePtys(TSimLine& Line, const std::vector<TSimPtyEndpoint*>& Ptys, const std::atomic<bool>& Stop);

}  // namespace kv

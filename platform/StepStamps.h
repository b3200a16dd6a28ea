#pragma once
// Time stamps of the steps between two fires of a burst, for the wire
// benchmark's look at where a slow interval went. Compiled in only when the
// build is configured with -DKV_STEP_STAMPS=ON; otherwise KV_STAMP is nothing
// and the product's path carries no trace of it.
#include <cstdint>

namespace kv::stamps {

// What the thread that stamps has just done (or is about to do).
enum class TStep : uint8_t {
    BurstBegin,  // the dispatch of the cues that came due together begins
    HandOver,    // before the check for a stop from the line
    HandedOver,  // after it
    FireBegin,   // FireChannel entered
    LockWait,    // the send asks for the I/O lock
    LockTaken,   // and has it
    Slept,       // a timed wait's sleep ended; its awake end follows
    PauseEnd,    // the pause before the write ended
    Written,     // the bytes went to the converter
    EchoBack,    // the whole echo is back
    LockFreed,   // the send let go of the I/O lock
    FireSent,    // FireChannel has the send's outcome
    Logged,      // the fire's log line is built, to be held back or written
    Journaled,   // the journal and the fired mark are set
    BurstEnd,    // the last cue went out; what the fires left follows
    PortLock,    // the port thread took the I/O lock for its poll
};

struct TStamp {
    int64_t Ns;            // steady clock
    uint32_t MinorFaults;  // of the stamping thread, so far
    uint32_t MajorFaults;
    uint32_t Preempted;  // involuntary switches of the stamping thread, so far
    uint32_t Waited;     // voluntary switches
    uint32_t ReadyUs;    // time spent ready to run but not run, so far (µs)
    uint32_t Thread;     // the kernel's thread id
    TStep Step;
};

void Stamp(TStep Step);
// Writes every stamp so far to Path as TStamp records.
void Dump(const char* Path);

}  // namespace kv::stamps

#ifdef KV_STEP_STAMPS
#define KV_STAMP(step) ::kv::stamps::Stamp(::kv::stamps::TStep::step)
#else
#define KV_STAMP(step) ((void)0)
#endif

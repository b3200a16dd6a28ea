/*
 * Stamp records each step into one buffer of 2^21 TStamp entries shared by all threads, and Dump
 * writes them out in bulk. Each Stamp claims its own slot through an atomic counter, then fills it
 * with the steady-clock time, the thread's fault and context-switch counts, its kernel thread id
 * and its run-queue wait.
 */
#include "platform/StepStamps.h"

// Only a build configured for the stamps keeps them: every other program
// would carry their buffer for nothing.
#ifdef KV_STEP_STAMPS

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>

namespace kv::stamps {

namespace {
constexpr size_t Capacity = size_t{1} << 21;
std::unique_ptr<TStamp[]> stamps(new TStamp[Capacity]);
std::atomic<size_t> count{0};
}  // namespace

void Stamp(TStep Step) {
    const size_t at = count.fetch_add(1, std::memory_order_relaxed);
    // Stamps past the capacity are dropped, but count keeps climbing, so Dump must clamp it.
    if (at >= Capacity) return;
    rusage usage{};
    ::getrusage(RUSAGE_THREAD, &usage);
    thread_local const auto thread = static_cast<uint32_t>(::syscall(SYS_gettid));
    // The second figure of schedstat: nanoseconds waited on a run queue.
    thread_local const int schedstat = ::open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC);
    char text[96] = {};
    unsigned long long run = 0, ready = 0;
    // pread at offset 0 rereads current figures each call; the spare byte keeps text NUL-ended,
    // and an unreadable file leaves ready at 0.
    if (schedstat >= 0 && ::pread(schedstat, text, sizeof text - 1, 0) > 0)
        std::sscanf(text, "%llu %llu", &run, &ready);
    stamps[at] = {
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count(),
        static_cast<uint32_t>(usage.ru_minflt),
        static_cast<uint32_t>(usage.ru_majflt),
        static_cast<uint32_t>(usage.ru_nivcsw),
        static_cast<uint32_t>(usage.ru_nvcsw),
        static_cast<uint32_t>(ready / 1000),
        thread,
        Step};
}

void Dump(const char* Path) {
    FILE* file = std::fopen(Path, "wb");
    if (!file) return;
    // After 3,000,000 stamps only the 2,097,152 stored ones are written.
    const size_t n = std::min(count.load(), Capacity);
    std::fwrite(stamps.get(), sizeof(TStamp), n, file);
    std::fclose(file);
}

}  // namespace kv::stamps

#endif  // KV_STEP_STAMPS

#pragma once
// The tick count and sleep of the whole program, behind one injectable clock so
// that tests run every wait in virtual time.
#include <atomic>
#include <chrono>
#include <cstdint>

namespace kv {

class IClock {
public:
    virtual ~IClock() = default;
    // Milliseconds since an arbitrary start, 32 bits: it wraps, so intervals are
    // always the unsigned difference of two readings.
    virtual uint32_t TickCount() = 0;
    virtual void Sleep(uint32_t Ms) = 0;
    // Waits exactly (AwaitDeadline), for the short waits whose length the
    // line's timing depends on.
    virtual void SleepAwake(uint32_t Ms) = 0;
    // As SleepAwake, until the tick count reaches Tick (the start of that
    // millisecond); at once when it has. Tick is at most 2^31 ms ahead.
    virtual void SleepAwakeUntil(uint32_t Tick) = 0;
};

// The monotonic system clock.
class TSystemClock final : public IClock {
public:
    uint32_t TickCount() override;
    void Sleep(uint32_t Ms) override;
    void SleepAwake(uint32_t Ms) override;
    void SleepAwakeUntil(uint32_t Tick) override;
};

// Time that passes only when someone sleeps or advances it. Safe to read from
// several threads; sleeping on it returns at once after advancing. It counts
// microseconds, so that waits shorter than a millisecond (a byte on the line)
// add up as they do on the wire; the tick count is the millisecond part.
class TVirtualClock final : public IClock {
public:
    explicit TVirtualClock(uint32_t Start = 0) : nowUs_(uint64_t{Start} * 1000) {}
    uint32_t TickCount() override { return static_cast<uint32_t>(nowUs_.load() / 1000); }
    void Sleep(uint32_t Ms) override { Advance(Ms); }
    void SleepAwake(uint32_t Ms) override { Advance(Ms); }
    void SleepAwakeUntil(uint32_t Tick) override {
        const uint64_t now = nowUs_.load();
        const auto ahead = static_cast<int32_t>(Tick - static_cast<uint32_t>(now / 1000));
        if (ahead > 0) AdvanceUs((now / 1000 + static_cast<uint64_t>(ahead)) * 1000 - now);
    }
    void Advance(uint32_t Ms) { nowUs_.fetch_add(uint64_t{Ms} * 1000); }
    // Sets the tick count, at the start of its millisecond.
    void Set(uint32_t Ms) { nowUs_.store(uint64_t{Ms} * 1000); }
    // Microseconds since the count's start; they do not wrap.
    uint64_t NowUs() const { return nowUs_.load(); }
    void AdvanceUs(uint64_t Us) { nowUs_.fetch_add(Us); }

private:
    std::atomic<uint64_t> nowUs_;
};

// The clock every unit reads. The system clock unless a test installs another.
IClock& Clock();
// Installs a clock (nullptr: back to the system clock). The caller keeps it alive.
void SetClock(IClock* Clock);

// Scope guard for tests: installs a clock and puts the previous one back.
class TScopedClock {
public:
    explicit TScopedClock(IClock& Scoped);
    ~TScopedClock();
    TScopedClock(const TScopedClock&) = delete;
    TScopedClock& operator=(const TScopedClock&) = delete;

private:
    IClock* previous_;
};

// Returns at Until on the real clock, not later: one sleep to AwakeLead
// before it, then the rest awake. A sleep to the deadline itself lets the
// core go idle so deeply (on a virtual machine, out to its host) that it can
// wake milliseconds late; waking this little early costs the short awake
// stretch and no more, where naps all the way would wake the core every few
// tens of microseconds. The lead covers the sleep's usual lateness (its
// timer slack and the wake-up, some 100 to 160 µs) and little more: every
// microsecond beyond it is spent awake at each wait.
inline constexpr std::chrono::microseconds AwakeLead{200};
void AwaitDeadline(std::chrono::steady_clock::time_point Until);

inline uint32_t GetTickCount() { return Clock().TickCount(); }
inline void Sleep(uint32_t Ms) { Clock().Sleep(Ms); }
inline void SleepAwake(uint32_t Ms) { Clock().SleepAwake(Ms); }
inline void SleepAwakeUntil(uint32_t Tick) { Clock().SleepAwakeUntil(Tick); }

}  // namespace kv

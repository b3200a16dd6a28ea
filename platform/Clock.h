#pragma once
// The tick count and sleep of the whole program, behind one injectable clock so
// that tests run every wait in virtual time.
#include <atomic>
#include <cstdint>

namespace kv {

class IClock {
public:
    virtual ~IClock() = default;
    // Milliseconds since an arbitrary start, 32 bits: it wraps, so intervals are
    // always the unsigned difference of two readings.
    virtual uint32_t TickCount() = 0;
    virtual void Sleep(uint32_t ms) = 0;
};

// The monotonic system clock.
class TSystemClock final : public IClock {
public:
    uint32_t TickCount() override;
    void Sleep(uint32_t ms) override;
};

// Time that passes only when someone sleeps or advances it. Safe to read from
// several threads; sleeping on it returns at once after advancing.
class TVirtualClock final : public IClock {
public:
    explicit TVirtualClock(uint32_t start = 0) : now_(start) {}
    uint32_t TickCount() override { return now_.load(); }
    void Sleep(uint32_t ms) override { Advance(ms); }
    void Advance(uint32_t ms) { now_.fetch_add(ms); }
    void Set(uint32_t ms) { now_.store(ms); }

private:
    std::atomic<uint32_t> now_;
};

// The clock every unit reads. The system clock unless a test installs another.
IClock& Clock();
// Installs a clock (nullptr: back to the system clock). The caller keeps it alive.
void SetClock(IClock* clock);

// Scope guard for tests: installs a clock and puts the previous one back.
class TScopedClock {
public:
    explicit TScopedClock(IClock& clock);
    ~TScopedClock();
    TScopedClock(const TScopedClock&) = delete;
    TScopedClock& operator=(const TScopedClock&) = delete;

private:
    IClock* previous_;
};

inline uint32_t GetTickCount() { return Clock().TickCount(); }
inline void Sleep(uint32_t ms) { Clock().Sleep(ms); }

}  // namespace kv

#pragma once
// Timers of the user-interface thread behind one interface: the program installs
// a factory that makes timers on its event loop; tests install TVirtualTimers,
// whose timers fire as the test moves a TVirtualClock forward.
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace kv {

class TVirtualClock;

// A repeating timer. OnTimer runs on the thread that owns the timer, one tick at
// a time: a tick that is still running delays the next one, missed ticks are not
// made up. Changing the interval or enabling restarts the count.
class ITimer {
public:
    virtual ~ITimer() = default;
    virtual void SetInterval(uint32_t Ms) = 0;
    virtual uint32_t Interval() const = 0;
    virtual void SetEnabled(bool Enabled) = 0;
    virtual bool Enabled() const = 0;

    std::function<void()> OnTimer;
};

using TTimerFactory = std::function<std::unique_ptr<ITimer>()>;

// The timer factory of the program (nullptr: none installed).
void SetTimerFactory(TTimerFactory Factory);
// A new timer, disabled, interval 1000 ms. Throws std::logic_error when no
// factory is installed: a timer that silently never fires would be worse.
std::unique_ptr<ITimer> CreateTimer();

class TVirtualTimer;

// Virtual-time scheduler for tests. While it exists it is the timer factory;
// its timers fire only from Pump and AdvanceBy, on the caller's thread. A tick
// handler may itself advance the clock (every wait on the virtual clock does).
class TVirtualTimers {
public:
    explicit TVirtualTimers(TVirtualClock& Clock);
    ~TVirtualTimers();
    TVirtualTimers(const TVirtualTimers&) = delete;
    TVirtualTimers& operator=(const TVirtualTimers&) = delete;

    // Fires every timer that is due at the clock's present time, earliest first,
    // until none is due. Result: the ticks fired.
    int Pump();
    // Moves the clock ms forward, stopping at each due time to fire the timers.
    // Time spent inside the handlers counts towards ms.
    void AdvanceBy(uint32_t Ms);

private:
    friend class TVirtualTimer;
    TVirtualTimer* NextDue();

    TVirtualClock& clock_;
    std::vector<TVirtualTimer*> timers_;
};

}  // namespace kv

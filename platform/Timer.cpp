#include "platform/Timer.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "platform/Clock.h"

namespace kv {

namespace {
TTimerFactory TimerFactory;
}  // namespace

void SetTimerFactory(TTimerFactory Factory) { TimerFactory = std::move(Factory); }

std::unique_ptr<ITimer> CreateTimer() {
    if (!TimerFactory) throw std::logic_error("no timer factory installed");
    return TimerFactory();
}

class TVirtualTimer final : public ITimer {
public:
    explicit TVirtualTimer(TVirtualTimers& Owner) : owner_(&Owner) { owner_->timers_.push_back(this); }
    ~TVirtualTimer() override { Detach(); }

    void SetInterval(uint32_t Ms) override {
        interval_ = Ms;
        Restart();
    }
    uint32_t Interval() const override { return interval_; }
    void SetEnabled(bool Enabled) override {
        if (Enabled && !enabled_) Restart();
        enabled_ = Enabled;
    }
    bool Enabled() const override { return enabled_; }

    // An interval of 0 never fires, as on the event loop's timers.
    bool Scheduled() const { return owner_ && enabled_ && interval_ > 0; }
    // Milliseconds until the next tick, 0 when it is due.
    uint32_t Remaining() const {
        const uint32_t elapsed = owner_->clock_.TickCount() - start_;
        return elapsed >= interval_ ? 0 : interval_ - elapsed;
    }
    void Fire() {
        // The next tick counts from this one's due time; a timer that has fallen
        // more than an interval behind counts from now instead (no catching up).
        const uint32_t now = owner_->clock_.TickCount();
        start_ += interval_;
        if (now - start_ > interval_) start_ = now;
        auto handler = OnTimer;  // the handler may destroy this timer
        if (handler) handler();
    }
    void Detach() {
        if (!owner_) return;
        std::erase(owner_->timers_, this);
        owner_ = nullptr;
    }

private:
    void Restart() {
        if (owner_) start_ = owner_->clock_.TickCount();
    }

    TVirtualTimers* owner_;
    uint32_t interval_ = 1000;
    bool enabled_ = false;
    uint32_t start_ = 0;
};

TVirtualTimers::TVirtualTimers(TVirtualClock& Clock) : clock_(Clock) {
    SetTimerFactory([this] { return std::make_unique<TVirtualTimer>(*this); });
}

TVirtualTimers::~TVirtualTimers() {
    SetTimerFactory(nullptr);
    // Timers that outlive the scheduler stay valid objects and never fire.
    while (!timers_.empty()) timers_.back()->Detach();
}

TVirtualTimer* TVirtualTimers::NextDue() {
    TVirtualTimer* next = nullptr;
    for (TVirtualTimer* timer : timers_) {
        if (timer->Scheduled() && (!next || timer->Remaining() < next->Remaining())) next = timer;
    }
    return next;
}

int TVirtualTimers::Pump() {
    int fired = 0;
    for (TVirtualTimer* timer = NextDue(); timer && timer->Remaining() == 0; timer = NextDue()) {
        timer->Fire();
        ++fired;
    }
    return fired;
}

void TVirtualTimers::AdvanceBy(uint32_t Ms) {
    const uint32_t begin = clock_.TickCount();
    for (TVirtualTimer* timer = NextDue(); timer; timer = NextDue()) {
        const uint32_t spent = clock_.TickCount() - begin;
        if (spent > Ms || timer->Remaining() > Ms - spent) break;
        clock_.Advance(timer->Remaining());
        timer->Fire();
    }
    const uint32_t spent = clock_.TickCount() - begin;
    if (spent < Ms) clock_.Advance(Ms - spent);
}

}  // namespace kv

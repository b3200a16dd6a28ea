/*
 * Wraps a precise QTimer with a one-second default interval. Its timeouts reach OnTimer through
 * Tick, which drops a tick that comes while the handler is still running, and InstallQtTimers
 * makes later-created timers of this kind.
 */
#include "ui/QtTimers.h"

namespace kv {

TQtTimer::TQtTimer() {
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(1000);
    QObject::connect(&timer_, &QTimer::timeout, [this] { Tick(); });
}

void TQtTimer::SetInterval(uint32_t ms) {
    timer_.setInterval(static_cast<int>(ms));
    if (timer_.isActive()) timer_.start();  // a new interval counts from now
}

uint32_t TQtTimer::Interval() const { return static_cast<uint32_t>(timer_.interval()); }

void TQtTimer::SetEnabled(bool enabled) {
    if (enabled)
        timer_.start();
    else
        timer_.stop();
}

bool TQtTimer::Enabled() const { return timer_.isActive(); }

void TQtTimer::Tick() {
    // With no handler set, the tick is simply lost.
    if (ticking_ || !OnTimer) return;
    ticking_ = true;
    struct TDone {
        bool& Flag;
        ~TDone() { Flag = false; }
    } done{ticking_};
    OnTimer();
}

void InstallQtTimers() {
    SetTimerFactory([] { return std::make_unique<TQtTimer>(); });
}

}  // namespace kv

#pragma once
// The program's timers on the Qt event loop: precise QTimers behind the timer
// interface of platform/Timer.h.
#include <QTimer>

#include "platform/Timer.h"

namespace kv {

class TQtTimer final : public ITimer {
public:
    TQtTimer();

    void SetInterval(uint32_t ms) override;
    uint32_t Interval() const override;
    void SetEnabled(bool enabled) override;
    bool Enabled() const override;

private:
    void Tick();

    QTimer timer_;
    bool ticking_ = false;  // a handler that runs the event loop gets no second tick
};

// Makes every timer the program creates from now on a TQtTimer.
void InstallQtTimers();

}  // namespace kv

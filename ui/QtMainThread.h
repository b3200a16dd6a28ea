#pragma once
// The port thread's calls into the main thread on the Qt event loop.
// Synchronize posts the call to the loop and waits until the loop has run it;
// the wait also ends when the caller is asked to stop before the loop took the
// call up, and the call then never runs. It allocates, so it serves rare
// events. A wake-up allocates nothing: an eventfd that a socket notifier on
// the loop watches.
#include <QObject>

#include "platform/MainThread.h"

namespace kv {

class TQtMainThread final : public QObject, public IMainThread {
    Q_OBJECT
public:
    // Lives on the thread that creates it: the thread of the event loop.
    explicit TQtMainThread(QObject* Parent = nullptr);

    bool Synchronize(const std::function<void()>& Fn, std::stop_token Stop) override;
    // On the loop's thread.
    std::unique_ptr<IMainThreadWake> CreateWake(std::function<void()> Drain) override;
};

}  // namespace kv

#pragma once
// The port thread's synchronous call into the main thread on the Qt event loop:
// the call is posted to the loop and the caller waits until the loop has run it.
// The wait also ends when the caller is asked to stop before the loop took the
// call up; the call then never runs.
#include <QObject>

#include "platform/MainThread.h"

namespace kv {

class TQtMainThread final : public QObject, public IMainThread {
    Q_OBJECT
public:
    // Lives on the thread that creates it: the thread of the event loop.
    explicit TQtMainThread(QObject* Parent = nullptr);

    bool Synchronize(const std::function<void()>& Fn, std::stop_token Stop) override;
};

}  // namespace kv

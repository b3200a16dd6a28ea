#include "ui/QtMainThread.h"

#include <QMetaObject>
#include <QThread>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace kv {

namespace {

// One handed-over call, shared by the waiting caller and the posted event, so
// that either side may be the last to let go of it.
struct TCall {
    enum TState { Pending, Running, Done, Dropped };
    std::mutex Mutex;
    std::condition_variable_any Changed;
    TState State = Pending;
    const std::function<void()>* Fn = nullptr;  // valid while the caller waits
};

void RunOnLoop(const std::shared_ptr<TCall>& Call) {
    {
        std::lock_guard lock(Call->Mutex);
        if (Call->State == TCall::Dropped) return;  // the caller stopped waiting
        Call->State = TCall::Running;
    }
    struct TFinish {
        TCall& Call;
        ~TFinish() {
            std::lock_guard lock(Call.Mutex);
            Call.State = TCall::Done;
            Call.Changed.notify_all();
        }
    } finish{*Call};
    (*Call->Fn)();
}

}  // namespace

TQtMainThread::TQtMainThread(QObject* Parent) : QObject(Parent) {}

bool TQtMainThread::Synchronize(const std::function<void()>& Fn, std::stop_token Stop) {
    if (Stop.stop_requested()) return false;
    if (QThread::currentThread() == thread()) {
        Fn();  // already on the main thread: waiting for the loop would never end
        return true;
    }
    auto call = std::make_shared<TCall>();
    call->Fn = &Fn;
    QMetaObject::invokeMethod(this, [call] { RunOnLoop(call); }, Qt::QueuedConnection);

    std::unique_lock lock(call->Mutex);
    call->Changed.wait(lock, Stop, [&] { return call->State == TCall::Done; });
    if (call->State == TCall::Done) return true;
    if (call->State == TCall::Pending) {
        call->State = TCall::Dropped;
        return false;
    }
    // The loop is running it on the caller's state: wait for the end.
    call->Changed.wait(lock, [&] { return call->State == TCall::Done; });
    return true;
}

}  // namespace kv

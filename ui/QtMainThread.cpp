#include "ui/QtMainThread.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <QMetaObject>
#include <QSocketNotifier>
#include <QThread>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>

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

// What a wake-up shares with its notifier's handler, which may outlive the
// wake-up for a moment when it is freed off the loop's thread.
struct TWakeState {
    explicit TWakeState(std::function<void()> Drain)
        : Fd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)), Drain(std::move(Drain)) {
        if (Fd < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
    }
    ~TWakeState() { ::close(Fd); }
    const int Fd;
    std::atomic<bool> Pending{false};
    std::mutex Mutex;  // held while the drain runs
    bool Closed = false;
    // The loop's thread only: a drain is under way, and a wake-up came in a
    // nested loop of one of its handlers.
    bool Draining = false;
    bool Again = false;
    std::function<void()> Drain;
};

void RunWake(TWakeState& State) {
    uint64_t count;
    (void)!::read(State.Fd, &count, sizeof count);  // the fd is level-triggered: empty it
    if (State.Draining) {
        // A handler runs a nested loop: the drain is not entered twice, the
        // one under way goes round once more instead.
        State.Again = true;
        return;
    }
    std::lock_guard lock(State.Mutex);
    if (State.Closed) return;
    struct TDraining {
        TWakeState& State;
        explicit TDraining(TWakeState& S) : State(S) { State.Draining = true; }
        ~TDraining() { State.Draining = false; }
    } draining(State);
    do {
        State.Again = false;
        // Cleared before the drain: a wake-up during it means one more drain.
        State.Pending = false;
        State.Drain();
    } while (State.Again);
}

class TQtWake final : public IMainThreadWake {
public:
    explicit TQtWake(std::function<void()> Drain)
        : state_(std::make_shared<TWakeState>(std::move(Drain))),
          notifier_(new QSocketNotifier(state_->Fd, QSocketNotifier::Read)) {
        QObject::connect(notifier_, &QSocketNotifier::activated, notifier_, [state = state_] { RunWake(*state); });
    }
    ~TQtWake() override {
        if (QThread::currentThread() == notifier_->thread()) {
            delete notifier_;  // no activation of it is delivered after this
            return;
        }
        {
            std::lock_guard lock(state_->Mutex);  // waits for a drain under way
            state_->Closed = true;
        }
        notifier_->deleteLater();
    }
    void Wake() override {
        if (state_->Pending.exchange(true)) return;
        const uint64_t one = 1;
        (void)!::write(state_->Fd, &one, sizeof one);  // fails only when the count is full: pending anyway
    }

private:
    std::shared_ptr<TWakeState> state_;
    QSocketNotifier* notifier_;  // on the loop's thread
};

}  // namespace

std::unique_ptr<IMainThreadWake> TQtMainThread::CreateWake(std::function<void()> Drain) {
    return std::make_unique<TQtWake>(std::move(Drain));
}

TQtMainThread::TQtMainThread(QObject* Parent) : QObject(Parent) {}

bool TQtMainThread::Synchronize(const std::function<void()>& Fn, std::stop_token Stop) {
    if (Stop.stop_requested()) return false;
    if (QThread::currentThread() == thread()) {
        Fn();  // already on the main thread: waiting for the loop would never end
        return true;
    }
    auto call = std::make_shared<TCall>();
    call->Fn = &Fn;
    QMetaObject::invokeMethod(
        this, [call] { RunOnLoop(call); }, Qt::QueuedConnection);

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

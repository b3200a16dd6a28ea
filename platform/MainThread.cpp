/*
 * Hands work from worker threads to a main thread. The direct variant runs calls and drains at
 * once on the calling thread. The pumped variant parks them under one mutex until whoever calls
 * Pump runs them: Synchronize publishes a pointer to the caller's function and waits for the
 * finished-call count to pass its own number. Pump runs that call first, or else the drain of the
 * first pending wake-up in creation order, and announces every change on changed_.
 */
#include "platform/MainThread.h"

#include <algorithm>
#include <atomic>
#include <chrono>

namespace kv {

// Stop is checked only before the call; once Fn starts it runs to its end on this thread.
bool TDirectMainThread::Synchronize(const std::function<void()>& Fn, std::stop_token Stop) {
    if (Stop.stop_requested()) return false;
    Fn();
    return true;
}

namespace {
class TDirectWake final : public IMainThreadWake {
public:
    explicit TDirectWake(std::function<void()> Drain) : drain_(std::move(Drain)) {}
    void Wake() override { drain_(); }

private:
    std::function<void()> drain_;
};
}  // namespace

std::unique_ptr<IMainThreadWake> TDirectMainThread::CreateWake(std::function<void()> Drain) {
    return std::make_unique<TDirectWake>(std::move(Drain));
}

// A pumped wake-up: pending until a pump runs its drain. Its state is guarded
// by the main thread's mutex. A main thread that goes first leaves it inert.
class TPumpedMainThread::TWake final : public IMainThreadWake {
public:
    TWake(TPumpedMainThread& Main, std::function<void()> Drain) : Main(&Main), Drain(std::move(Drain)) {}
    // Waits while Pump is running this drain, then unregisters, so Pump never reaches a freed
    // wake-up and the drain never outlives its owner.
    ~TWake() override {
        if (!Main) return;
        std::unique_lock lock(Main->mutex_);
        Main->changed_.wait(lock, [&] { return !Running; });
        std::erase(Main->wakes_, this);
    }
    void Wake() override {
        if (!Main) return;
        std::lock_guard lock(Main->mutex_);
        // Pump clears Pending before the drain runs, so a wake-up that comes during the drain sets
        // it again and is not lost.
        if (Pending) return;
        Pending = true;
        Main->changed_.notify_all();
    }

    TPumpedMainThread* Main;
    std::function<void()> Drain;
    bool Pending = false;
    bool Running = false;
    bool Again = false;  // pending again while it ran
};

TPumpedMainThread::~TPumpedMainThread() {
    std::lock_guard lock(mutex_);
    // Wake-ups that outlive this main thread find Main null and then neither wake nor unregister.
    for (TWake* wake : wakes_) wake->Main = nullptr;
}

std::unique_ptr<IMainThreadWake> TPumpedMainThread::CreateWake(std::function<void()> Drain) {
    auto wake = std::make_unique<TWake>(*this, std::move(Drain));
    std::lock_guard lock(mutex_);
    wakes_.push_back(wake.get());
    return wake;
}

bool TPumpedMainThread::WaitingLocked() const {
    return pending_ != nullptr || std::any_of(wakes_.begin(), wakes_.end(), [](const TWake* W) { return W->Pending; });
}

bool TPumpedMainThread::Synchronize(const std::function<void()>& Fn, std::stop_token Stop) {
    std::unique_lock lock(mutex_);
    // One call at a time: wait for the slot.
    if (!changed_.wait(lock, Stop, [&] { return pending_ == nullptr && !running_; })) return false;
    pending_ = &Fn;
    // Calls pass the slot one at a time, so the next finish is this call's: with done_ at 4, mine
    // is 5.
    const unsigned long mine = done_ + 1;
    changed_.notify_all();
    changed_.wait(lock, Stop, [&] { return done_ >= mine; });
    if (done_ >= mine) return true;
    // Still pointing at Fn means Pump never took it; clearing it frees the slot for the next
    // caller.
    if (pending_ == &Fn) {  // stopped before the main thread took it up
        pending_ = nullptr;
        changed_.notify_all();
        return false;
    }
    // The main thread is running it: it refers to the caller's state, so wait.
    changed_.wait(lock, [&] { return done_ >= mine; });
    return true;
}

bool TPumpedMainThread::Pump() {
    std::unique_lock lock(mutex_);
    if (pending_ == nullptr) {
        TWake* wake = nullptr;
        for (TWake* w : wakes_) {
            if (!w->Pending) continue;
            // Pending while Running means Pump was called from inside this drain; setting Again
            // makes the outer loop go round once more instead of entering the drain twice.
            if (w->Running) {  // pumped inside its own drain: that one goes round again
                w->Pending = false;
                w->Again = true;
                continue;
            }
            wake = w;
            break;
        }
        if (!wake) return false;
        wake->Pending = false;
        wake->Running = true;
        struct TFinish {
            TPumpedMainThread& Self;
            TWake& Wake;
            std::unique_lock<std::mutex>& Lock;
            // Relocks first because Drain may throw while the lock is released; clearing Running
            // and notifying releases a wake-up destructor waiting on it.
            ~TFinish() {
                if (!Lock.owns_lock()) Lock.lock();
                Wake.Running = false;
                Self.changed_.notify_all();
            }
        } finish{*this, *wake, lock};
        do {
            wake->Again = false;
            lock.unlock();
            wake->Drain();
            lock.lock();
        } while (wake->Again);
        return true;
    }
    // A waiting call is always served before any wake-up.
    const std::function<void()>* fn = pending_;
    pending_ = nullptr;
    running_ = true;
    lock.unlock();
    struct TFinish {
        TPumpedMainThread& Self;
        // Counts the call done even when Fn throws, so the waiting Synchronize always returns.
        ~TFinish() {
            std::lock_guard guard(Self.mutex_);
            Self.running_ = false;
            ++Self.done_;
            Self.changed_.notify_all();
        }
    } finish{*this};
    (*fn)();
    return true;
}

bool TPumpedMainThread::PumpFor(int TimeoutMs) {
    {
        std::unique_lock lock(mutex_);
        // The wait's outcome is not used: Pump checks again itself, so a timeout simply finds
        // nothing and returns false.
        changed_.wait_for(lock, std::chrono::milliseconds(TimeoutMs), [&] { return WaitingLocked(); });
    }
    return Pump();
}

bool TPumpedMainThread::Waiting() {
    std::lock_guard guard(mutex_);
    return WaitingLocked();
}

namespace {
TDirectMainThread DirectMainThread;
std::atomic<IMainThread*> CurrentMainThread{&DirectMainThread};
}  // namespace

IMainThread& MainThread() { return *CurrentMainThread.load(); }

void SetMainThread(IMainThread* Main) { CurrentMainThread.store(Main ? Main : &DirectMainThread); }

}  // namespace kv

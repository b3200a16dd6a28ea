#include "platform/MainThread.h"

#include <algorithm>
#include <atomic>
#include <chrono>

namespace kv {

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
    TWake(TPumpedMainThread& Main, std::function<void()> Drain) : Main_(&Main), Drain_(std::move(Drain)) {}
    ~TWake() override {
        if (!Main_) return;
        std::unique_lock lock(Main_->mutex_);
        Main_->changed_.wait(lock, [&] { return !Running_; });
        std::erase(Main_->wakes_, this);
    }
    void Wake() override {
        if (!Main_) return;
        std::lock_guard lock(Main_->mutex_);
        if (Pending_) return;
        Pending_ = true;
        Main_->changed_.notify_all();
    }

    TPumpedMainThread* Main_;
    std::function<void()> Drain_;
    bool Pending_ = false;
    bool Running_ = false;
    bool Again_ = false;  // pending again while it ran
};

TPumpedMainThread::~TPumpedMainThread() {
    std::lock_guard lock(mutex_);
    for (TWake* wake : wakes_) wake->Main_ = nullptr;
}

std::unique_ptr<IMainThreadWake> TPumpedMainThread::CreateWake(std::function<void()> Drain) {
    auto wake = std::make_unique<TWake>(*this, std::move(Drain));
    std::lock_guard lock(mutex_);
    wakes_.push_back(wake.get());
    return wake;
}

bool TPumpedMainThread::WaitingLocked() const {
    return pending_ != nullptr || std::any_of(wakes_.begin(), wakes_.end(), [](const TWake* w) { return w->Pending_; });
}

bool TPumpedMainThread::Synchronize(const std::function<void()>& Fn, std::stop_token Stop) {
    std::unique_lock lock(mutex_);
    // One call at a time: wait for the slot.
    if (!changed_.wait(lock, Stop, [&] { return pending_ == nullptr && !running_; })) return false;
    pending_ = &Fn;
    const unsigned long mine = done_ + 1;
    changed_.notify_all();
    changed_.wait(lock, Stop, [&] { return done_ >= mine; });
    if (done_ >= mine) return true;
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
            if (!w->Pending_) continue;
            if (w->Running_) {  // pumped inside its own drain: that one goes round again
                w->Pending_ = false;
                w->Again_ = true;
                continue;
            }
            wake = w;
            break;
        }
        if (!wake) return false;
        wake->Pending_ = false;
        wake->Running_ = true;
        struct TFinish {
            TPumpedMainThread& self;
            TWake& wake;
            std::unique_lock<std::mutex>& lock;
            ~TFinish() {
                if (!lock.owns_lock()) lock.lock();
                wake.Running_ = false;
                self.changed_.notify_all();
            }
        } finish{*this, *wake, lock};
        do {
            wake->Again_ = false;
            lock.unlock();
            wake->Drain_();
            lock.lock();
        } while (wake->Again_);
        return true;
    }
    const std::function<void()>* fn = pending_;
    pending_ = nullptr;
    running_ = true;
    lock.unlock();
    struct TFinish {
        TPumpedMainThread& self;
        ~TFinish() {
            std::lock_guard guard(self.mutex_);
            self.running_ = false;
            ++self.done_;
            self.changed_.notify_all();
        }
    } finish{*this};
    (*fn)();
    return true;
}

bool TPumpedMainThread::PumpFor(int TimeoutMs) {
    {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, std::chrono::milliseconds(TimeoutMs), [&] { return WaitingLocked(); });
    }
    return Pump();
}

bool TPumpedMainThread::Waiting() {
    std::lock_guard guard(mutex_);
    return WaitingLocked();
}

namespace {
TDirectMainThread directMainThread;
std::atomic<IMainThread*> currentMainThread{&directMainThread};
}  // namespace

IMainThread& MainThread() { return *currentMainThread.load(); }

void SetMainThread(IMainThread* Main) { currentMainThread.store(Main ? Main : &directMainThread); }

}  // namespace kv

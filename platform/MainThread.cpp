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
        const auto wake = std::find_if(wakes_.begin(), wakes_.end(), [](const TWake* w) { return w->Pending_; });
        if (wake == wakes_.end()) return false;
        TWake& w = **wake;
        // Cleared before the drain runs: a wake-up during it is one more drain.
        w.Pending_ = false;
        w.Running_ = true;
        lock.unlock();
        struct TFinish {
            TPumpedMainThread& self;
            TWake& wake;
            ~TFinish() {
                std::lock_guard guard(self.mutex_);
                wake.Running_ = false;
                self.changed_.notify_all();
            }
        } finish{*this, w};
        w.Drain_();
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

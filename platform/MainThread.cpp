#include "platform/MainThread.h"

#include <atomic>
#include <chrono>

namespace kv {

bool TDirectMainThread::Synchronize(const std::function<void()>& Fn, std::stop_token Stop) {
    if (Stop.stop_requested()) return false;
    Fn();
    return true;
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
    if (pending_ == nullptr) return false;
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
        changed_.wait_for(lock, std::chrono::milliseconds(TimeoutMs), [&] { return pending_ != nullptr; });
    }
    return Pump();
}

bool TPumpedMainThread::Waiting() {
    std::lock_guard guard(mutex_);
    return pending_ != nullptr;
}

namespace {
TDirectMainThread directMainThread;
std::atomic<IMainThread*> currentMainThread{&directMainThread};
}  // namespace

IMainThread& MainThread() { return *currentMainThread.load(); }

void SetMainThread(IMainThread* Main) { currentMainThread.store(Main ? Main : &directMainThread); }

}  // namespace kv

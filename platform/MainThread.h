#pragma once
// The synchronous call of a worker thread into the main thread: the worker
// hands a function over and waits until the main thread has run it. The wait
// also ends when the worker is asked to stop, so shutting a worker down never
// deadlocks on a main thread that no longer serves calls.
//
// Beside it, the hand-over without waiting: a worker that fills a queue of its
// own asks the main thread to drain it (a wake-up) and goes on. Wake-ups that
// come while one is pending are one, so a burst costs one.
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <vector>

namespace kv {

// The wake-up of one worker's drain, made by the main thread it wakes.
class IMainThreadWake {
public:
    // Once it is gone the drain never runs again; a drain under way on
    // another thread is waited for.
    virtual ~IMainThreadWake() = default;
    // From any thread: the main thread runs the drain soon, once for every
    // wake-up that finds none pending. Does not wait for the main thread and
    // allocates nothing.
    virtual void Wake() = 0;
};

class IMainThread {
public:
    virtual ~IMainThread() = default;
    // Runs Fn on the main thread and waits for it to finish. Returns false
    // without running it when Stop is requested before the main thread took it
    // up; once the main thread runs it, waits for the end whatever Stop says.
    virtual bool Synchronize(const std::function<void()>& Fn, std::stop_token Stop) = 0;
    // The wake-up that runs Drain on the main thread. Made on the main thread.
    // Drain takes everything queued, also what comes while it runs, and must
    // not free its own wake-up. It is not entered twice: a wake-up in a
    // nested loop of one of its handlers makes it go round once more.
    virtual std::unique_ptr<IMainThreadWake> CreateWake(std::function<void()> Drain) = 0;
};

// Runs the function on the calling thread: for programs without an event
// loop. A wake-up runs the drain at once on the waking thread.
class TDirectMainThread final : public IMainThread {
public:
    bool Synchronize(const std::function<void()>& Fn, std::stop_token Stop) override;
    std::unique_ptr<IMainThreadWake> CreateWake(std::function<void()> Drain) override;
};

// The main thread is whoever calls Pump: tests pump it themselves.
class TPumpedMainThread final : public IMainThread {
public:
    ~TPumpedMainThread() override;
    bool Synchronize(const std::function<void()>& Fn, std::stop_token Stop) override;
    std::unique_ptr<IMainThreadWake> CreateWake(std::function<void()> Drain) override;
    // Runs the call waiting, or else the drain of one pending wake-up; true
    // when one ran.
    bool Pump();
    // Waits up to TimeoutMs (real time) for a call or a wake-up and runs it;
    // true when one ran.
    bool PumpFor(int TimeoutMs);
    // A call or a wake-up is waiting to be pumped.
    bool Waiting();

private:
    class TWake;
    bool WaitingLocked() const;

    std::mutex mutex_;
    std::condition_variable_any changed_;
    const std::function<void()>* pending_ = nullptr;  // handed over, not yet taken
    bool running_ = false;
    unsigned long done_ = 0;     // calls finished so far
    std::vector<TWake*> wakes_;  // alive, in the order made
};

// The main thread the port uses unless it is given one: direct unless installed.
IMainThread& MainThread();
// Installs a main thread (nullptr: back to the direct one). The caller keeps it alive.
void SetMainThread(IMainThread* Main);

}  // namespace kv

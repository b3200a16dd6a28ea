#pragma once
// The synchronous call of a worker thread into the main thread: the worker
// hands a function over and waits until the main thread has run it. The wait
// also ends when the worker is asked to stop, so shutting a worker down never
// deadlocks on a main thread that no longer serves calls.
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stop_token>

namespace kv {

class IMainThread {
public:
    virtual ~IMainThread() = default;
    // Runs Fn on the main thread and waits for it to finish. Returns false
    // without running it when Stop is requested before the main thread took it
    // up; once the main thread runs it, waits for the end whatever Stop says.
    virtual bool Synchronize(const std::function<void()>& Fn, std::stop_token Stop) = 0;
};

// Runs the function on the calling thread: for programs without an event loop.
class TDirectMainThread final : public IMainThread {
public:
    bool Synchronize(const std::function<void()>& Fn, std::stop_token Stop) override;
};

// The main thread is whoever calls Pump: tests pump it themselves.
class TPumpedMainThread final : public IMainThread {
public:
    bool Synchronize(const std::function<void()>& Fn, std::stop_token Stop) override;
    // Runs the call waiting, if any; true when one ran.
    bool Pump();
    // Waits up to TimeoutMs (real time) for a call and runs it; true when one ran.
    bool PumpFor(int TimeoutMs);
    // A call is waiting to be pumped.
    bool Waiting();

private:
    std::mutex mutex_;
    std::condition_variable_any changed_;
    const std::function<void()>* pending_ = nullptr;  // handed over, not yet taken
    bool running_ = false;
    unsigned long done_ = 0;  // calls finished so far
};

// The main thread the port uses unless it is given one: direct unless installed.
IMainThread& MainThread();
// Installs a main thread (nullptr: back to the direct one). The caller keeps it alive.
void SetMainThread(IMainThread* Main);

}  // namespace kv

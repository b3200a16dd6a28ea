#include "ui/EndSignals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <time.h>

#include <QApplication>
#include <QSocketNotifier>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <iterator>

namespace kv {

namespace {

constexpr int EndSignals[] = {SIGINT, SIGTERM, SIGHUP};

// The pipe's ends; -1 while no TEndSignals lives. Read by the handler.
volatile sig_atomic_t signalWriteEnd = -1;
int signalReadEnd = -1;

// When the first signal came, steady nanoseconds; 0 while none did. Lock-free,
// so the handler may use it on any thread.
std::atomic<int64_t> firstSignalAt{0};
static_assert(std::atomic<int64_t>::is_always_lock_free);
// Repeats within this time of the first are the same request.
constexpr int64_t RepeatGraceNs = 1'000'000'000;

// The steady clock as the handler may read it (clock_gettime is
// async-signal-safe); never 0.
int64_t SteadyNs() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec + 1;
}

extern "C" void OnEndSignal(int Signal) {
    const int saved = errno;
    const int64_t now = SteadyNs();
    int64_t first = 0;
    if (!firstSignalAt.compare_exchange_strong(first, now) && now - first >= RepeatGraceNs) {
        // The ending is stuck: the signal's default action, once this handler returns.
        struct sigaction byDefault {};
        byDefault.sa_handler = SIG_DFL;
        sigemptyset(&byDefault.sa_mask);
        ::sigaction(Signal, &byDefault, nullptr);
        ::raise(Signal);
    }
    const unsigned char number = static_cast<unsigned char>(Signal);
    // A full pipe drops the byte: the signals already in it end the program.
    [[maybe_unused]] const ssize_t n = ::write(signalWriteEnd, &number, 1);
    errno = saved;
}

// The actions the signals had before, put back when the watch ends.
struct sigaction previousActions[std::size(EndSignals)];

void TakeSignals() {
    struct sigaction action {};
    action.sa_handler = OnEndSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;  // the other threads' calls go on undisturbed
    for (size_t i = 0; i < std::size(EndSignals); ++i) {
        ::sigaction(EndSignals[i], nullptr, &previousActions[i]);
        // A signal ignored from the start stays ignored: whoever started the
        // program so (nohup, a script's background job) wants it to live on.
        if (previousActions[i].sa_handler != SIG_IGN) ::sigaction(EndSignals[i], &action, nullptr);
    }
}

void GiveSignalsBack() {
    for (size_t i = 0; i < std::size(EndSignals); ++i) ::sigaction(EndSignals[i], &previousActions[i], nullptr);
}

}  // namespace

TEndSignals::TEndSignals(std::function<void(int Signal)> OnSignal) : onSignal_(std::move(OnSignal)) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return;  // the signals keep their default actions
    signalReadEnd = ends[0];
    signalWriteEnd = ends[1];
    firstSignalAt = 0;
    notifier_ = std::make_unique<QSocketNotifier>(signalReadEnd, QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, [this] { Drain(); });
    TakeSignals();
}

TEndSignals::~TEndSignals() {
    if (!notifier_) return;
    GiveSignalsBack();
    notifier_.reset();
    // The write end is taken from the handler before it closes.
    const int writeEnd = signalWriteEnd;
    signalWriteEnd = -1;
    ::close(writeEnd);
    ::close(signalReadEnd);
    signalReadEnd = -1;
    firstSignalAt = 0;
}

void TEndSignals::Drain() {
    unsigned char numbers[16];
    ssize_t n;
    while ((n = ::read(signalReadEnd, numbers, sizeof numbers)) > 0) {
        // The ending runs once: a signal while it is under way (a second
        // Ctrl+C) changes nothing.
        if (taken_ != 0) continue;
        taken_ = numbers[0];
        if (onSignal_) onSignal_(taken_);
    }
}

int TEndSignals::Exec() { return taken_ != 0 ? 0 : QApplication::exec(); }

void CloseAllAndQuit() {
    QApplication::closeAllWindows();
    QCoreApplication::quit();
}

bool Ending() { return firstSignalAt.load() != 0; }

void EndEventLoops() {
    // exit() ends every loop under way and keeps a new one from running
    // until the application's own loop starts again, which it does not.
    QCoreApplication::exit(0);
}

const char* EndSignalName(int Signal) {
    switch (Signal) {
        case SIGINT: return "SIGINT";
        case SIGTERM: return "SIGTERM";
        case SIGHUP: return "SIGHUP";
        default: return "?";
    }
}

void EndBySignal(int Signal) {
    if (Signal == 0) return;
    ::signal(Signal, SIG_DFL);
    ::raise(Signal);
}

}  // namespace kv

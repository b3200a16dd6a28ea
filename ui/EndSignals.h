#pragma once
// Ends a program on SIGINT, SIGTERM and SIGHUP as closing its window does
// (unless the signal was ignored when the program started: nohup).
// The handler only writes the signal's number into a pipe (the one thing it
// may safely do, on whichever thread the signal lands); a socket notifier on
// the event loop reads it there and runs the program's own ending.
#include <QObject>
#include <functional>
#include <memory>

class QSocketNotifier;

namespace kv {

class TEndSignals final : public QObject {
public:
    // OnSignal runs on the loop's thread for the first signal that comes.
    // One at a time in a process; made on the thread of the event loop.
    explicit TEndSignals(std::function<void(int Signal)> OnSignal);
    // The signals' actions as they were before.
    ~TEndSignals() override;
    TEndSignals(const TEndSignals&) = delete;
    TEndSignals& operator=(const TEndSignals&) = delete;

    // The first signal that came, 0 while none did.
    int Taken() const { return taken_; }
    // The application's event loop, unless a signal came before it ran (in a
    // dialog of the start): then the program ends at once.
    int Exec();

private:
    void Drain();

    std::function<void(int)> onSignal_;
    std::unique_ptr<QSocketNotifier> notifier_;
    int taken_ = 0;
};

// Closes every window, a dialog as by Esc, and ends the event loops: the
// ending of a program whose windows ask nothing on closing.
void CloseAllAndQuit();

// "SIGTERM" and the like, for the log.
const char* EndSignalName(int Signal);

// Ends the process by Signal with its default action, so that whoever started
// it sees how it ended (a shell's Ctrl+C stops the script too); returns at
// once when Signal is 0. Called after the program's ending has run.
void EndBySignal(int Signal);

}  // namespace kv

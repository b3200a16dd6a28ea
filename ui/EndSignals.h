#pragma once
// Ends a program on SIGINT, SIGTERM and SIGHUP as closing its window does
// (unless the signal was ignored when the program started: nohup).
// The handler only notes that a signal came and writes its number into a pipe
// (what it may safely do, on whichever thread the signal lands); a socket
// notifier on the event loop reads it there and runs the program's own
// ending. Work that takes no events meanwhile (a transfer between two steps)
// asks Ending() and stops as its cancel stops it.
//
// A repeat within the first second is the same request (a closed terminal
// sends SIGHUP twice, the kernel's and the shell's) and changes nothing; a
// signal after that, while the program still lives, means its ending is stuck
// in an exchange: the process ends at once by the signal's default action,
// and the kernel frees its converters.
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

// True once an ending signal came (from the handler on, before the loop has
// run the program's ending), until the watch ends.
bool Ending();

// Ends every event loop, the nested ones of modal windows too (each answers
// as by Esc), whatever window refuses to close: the program's work unwinds
// to its main(), which closes the main window as its close button does. No
// modal window opens while the program ends (ui/Modal.h).
void EndEventLoops();

// "SIGTERM" and the like, for the log.
const char* EndSignalName(int Signal);

// Ends the process by Signal with its default action, so that whoever started
// it sees how it ended (a shell's Ctrl+C stops the script too); returns at
// once when Signal is 0. Called after the program's ending has run.
void EndBySignal(int Signal);

}  // namespace kv

#include "utils/Logs.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "platform/ProgramPath.h"
#include "utils/Cp1251.h"
#include "utils/FormatSettings.h"

std::atomic<uint8_t> LogLevel{3};
std::string LogFileName;
std::atomic<bool> LogDisabled{false};
std::string LastLogMessage(1, '\x01');
int64_t LastLogPos = 0;
int32_t LogRepeatCount = 0;
std::mutex LogLock;

void ResetLogRepeatForTests() {
    std::lock_guard guard(LogLock);
    LastLogMessage.assign(1, '\x01');
    LastLogPos = 0;
    LogRepeatCount = 0;
}

namespace {

// Where the last line written by this process ends; a repeat rewrites that line
// only while nobody has appended after it.
int64_t LastLogEnd = -1;

std::mutex SinkLock;
kv::TDebugOutputSink DebugSink;

void DebugOutput(const std::string& Message) {
    std::lock_guard guard(SinkLock);
    if (DebugSink) {
        DebugSink(Message);
        return;
    }
    std::string line = Message + '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
}

// Closes the file descriptor on every path out, which also drops the lock.
class TFileHandle {
public:
    explicit TFileHandle(int Fd) : fd_(Fd) {}
    ~TFileHandle() {
        if (fd_ >= 0) close(fd_);
    }
    TFileHandle(const TFileHandle&) = delete;
    TFileHandle& operator=(const TFileHandle&) = delete;
    int Get() const { return fd_; }
    // Closes now and reports whether the close (the last chance to report a
    // delayed write error) succeeded.
    bool Close() {
        const int fd = fd_;
        fd_ = -1;
        return close(fd) == 0;
    }

private:
    int fd_;
};

// Another program writing the same file holds the lock only for one line; a
// peer that keeps it longer than this is treated like a file that cannot be
// opened. A real-time wait: it is about the other process, not the show clock.
bool LockExclusive(int Fd) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    for (;;) {
        if (flock(Fd, LOCK_EX | LOCK_NB) == 0) return true;
        if (errno != EWOULDBLOCK && errno != EINTR) return false;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

bool WriteAll(int Fd, const std::string& Bytes) {
    size_t done = 0;
    while (done < Bytes.size()) {
        const ssize_t n = write(Fd, Bytes.data() + done, Bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// One message is one line: a line break inside it (a file name may carry one)
// would forge a line of its own.
std::string OneLine(std::string Text) {
    for (char& c : Text)
        if (c == '\r' || c == '\n') c = ' ';
    return Text;
}

// The file work of one message logged at When; false on any failure. Called
// under LogLock.
bool WriteToFile(const std::string& Msg, std::chrono::system_clock::time_point When) {
    TFileHandle file(open(GetLogFileName().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
    if (file.Get() < 0 || !LockExclusive(file.Get())) return false;
    const off_t size = lseek(file.Get(), 0, SEEK_END);
    if (size < 0) return false;

    std::string line = kv::DateTimeToStr(kv::LocalDateTime(When)) + ": " + Msg;
    if (Msg != LastLogMessage) {
        LastLogMessage = Msg;
        LastLogPos = size;
        LogRepeatCount = 1;
    } else if (Msg.empty()) {
        return file.Close();
    } else {
        ++LogRepeatCount;
        line += " ( X " + std::to_string(LogRepeatCount) + " )";
        if (size == LastLogEnd) {
            // Replace the previous line of this message.
            if (ftruncate(file.Get(), LastLogPos) != 0 || lseek(file.Get(), LastLogPos, SEEK_SET) < 0) return false;
        } else {
            // Someone else appended after it: keep their lines, count on a new line.
            LastLogPos = size;
        }
    }
    if (!WriteAll(file.Get(), Utf8ToCp1251(OneLine(line)) + "\r\n")) return false;
    const off_t end = lseek(file.Get(), 0, SEEK_CUR);
    if (end < 0) return false;
    LastLogEnd = end;
    return file.Close();
}

// One message to the debugger output and the file. Called under LogLock.
void WriteMessage(const std::string& Msg, std::chrono::system_clock::time_point When) {
    // Logging must never stop the caller, not even out of memory or with a
    // throwing sink.
    try {
        DebugOutput(Msg);
    } catch (...) {}
    if (LogDisabled.load()) return;
    try {
        if (!WriteToFile(Msg, When)) LogDisabled = true;
    } catch (...) {
        LogDisabled = true;
    }
}

struct TDeferredMessage {
    std::string Msg;
    std::chrono::system_clock::time_point When;
};
// Logged by LogDeferred and not yet written, oldest first; guarded by LogLock.
std::vector<TDeferredMessage> DeferredMessages;

// Called under LogLock.
void WriteDeferred() {
    for (const TDeferredMessage& message : DeferredMessages) WriteMessage(message.Msg, message.When);
    DeferredMessages.clear();
}

}  // namespace

std::string GetAppFileName() { return kv::ProgramFilePath(); }

std::string GetAppDir() { return kv::ProgramDir(); }

std::string GetLogFileName() {
    if (!LogFileName.empty()) return LogFileName;
    std::string name = GetAppFileName();
    const size_t slash = name.rfind('/');
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) name.erase(dot);
    return name + ".log";
}

void Log(const std::string& Msg, uint8_t Level) {
    if (Level == 0 || Level > LogLevel.load()) return;
    const auto now = std::chrono::system_clock::now();
    std::lock_guard guard(LogLock);
    // What was logged before goes first.
    WriteDeferred();
    WriteMessage(Msg, now);
}

void LogDeferred(const std::string& Msg, uint8_t Level) {
    if (Level == 0 || Level > LogLevel.load()) return;
    const auto now = std::chrono::system_clock::now();
    std::lock_guard guard(LogLock);
    try {
        DeferredMessages.push_back({Msg, now});
    } catch (...) {
        // No room to keep it: written now rather than lost.
        WriteDeferred();
        WriteMessage(Msg, now);
    }
}

void FlushDeferredLog() {
    std::lock_guard guard(LogLock);
    WriteDeferred();
}

namespace kv {

void SetDebugOutputSink(TDebugOutputSink Sink) {
    std::lock_guard guard(SinkLock);
    DebugSink = std::move(Sink);
}

}  // namespace kv

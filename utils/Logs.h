#pragma once
// The log file of a run: every Log call appends one time-stamped line (in
// Windows-1251, ended by CR LF), opening and closing the file for each message
// so that the file is complete on disk after every line. A message repeating
// the previous one rewrites its line with a repeat count instead.
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

// Messages with a level above it are dropped; the control station sets 1.
extern std::atomic<uint8_t> LogLevel;
// Path of the log file; when empty, GetLogFileName derives one.
extern std::string LogFileName;
// File logging is off for the rest of the run (set by the first failure).
extern std::atomic<bool> LogDisabled;

// Repeat bookkeeping, guarded by LogLock: the message last written to the file
// (initially a text equal to no real message), where its line begins, and how
// many times in a row it has been logged.
extern std::string LastLogMessage;
extern int64_t LastLogPos;
extern int32_t LogRepeatCount;
// Guards the file work and the repeat bookkeeping.
extern std::mutex LogLock;
// For tests only: the repeat bookkeeping as at program start, so that a run
// with a new log file does not take its first line for a repeat.
void ResetLogRepeatForTests();

// Full path of the program file.
std::string GetAppFileName();
// Folder of the program file, with its trailing '/'.
std::string GetAppDir();
// LogFileName, or the program file's path with its extension replaced by ".log".
std::string GetLogFileName();

// Logs one message (UTF-8). Never throws and never shows anything: a failure
// to write turns file logging off, and the debugger output goes on.
void Log(const std::string& Msg, uint8_t Level = 1);
// Logs one message as Log does, stamped with the time of this call, but
// writes it (to the file and the debugger output) only at the next
// FlushDeferredLog or Log call, from whichever thread, so that every line still
// stands in the order it was logged. For a caller that must not wait for the
// file between sends; it flushes as soon as it may wait.
void LogDeferred(const std::string& Msg, uint8_t Level = 1);
// Writes the deferred messages, oldest first.
void FlushDeferredLog();

namespace kv {

// The debugger output: every message that passes the level filter. Standard
// error by default; tests install their own sink (nullptr: back to the default).
using TDebugOutputSink = std::function<void(const std::string& Message)>;
void SetDebugOutputSink(TDebugOutputSink Sink);

}  // namespace kv

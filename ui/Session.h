#pragma once
// Whether the programs can show a window at all. Without a graphical session
// Qt aborts with words of its own ("Reinstalling the application may fix this
// problem") that send the operator the wrong way; the programs check first and
// say what is missing.
#include <optional>
#include <string>

namespace kv {

// Nothing when a window can be shown: a display is named (DISPLAY, or
// WAYLAND_DISPLAY), or QT_QPA_PLATFORM names a platform that needs none
// (offscreen, vnc). Otherwise the message for standard error, naming Program
// and the variable to set.
std::optional<std::string> MissingSessionMessage(const std::string& Program);

// The message for a program started with command-line arguments (Argv[1] on):
// the programs take none, and Qt is not to read its own options ("-display",
// "-platform") from them. Nothing when there are none.
std::optional<std::string> ArgumentsMessage(const std::string& Program, int Argc, const char* const* Argv);

// The message for a display that is named but cannot be reached (DISPLAY=:99),
// or a platform that does not start, naming the variable and its value.
std::string UnreachableSessionMessage(const std::string& Program);

// Everything a program checks before it builds its application: the
// arguments, then the session. When it may go on, the application's start
// is watched as well: a display that cannot be reached ends the program
// there with UnreachableSessionMessage and status 1, in place of Qt's abort.
std::optional<std::string> StartRefusal(const std::string& Program, int Argc, const char* const* Argv);

}  // namespace kv

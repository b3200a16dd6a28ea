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

}  // namespace kv

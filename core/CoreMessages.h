#pragma once
// The message box of the firing core: the few load errors that the core shows
// the operator itself go through this hook, which each program sets to its
// own message box (an OK button only). Unset, nothing is shown.
#include <functional>
#include <string>

extern std::function<void(const std::string& Text, const std::string& Caption)> ShowCoreMessage;

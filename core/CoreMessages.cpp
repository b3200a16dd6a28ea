/*
 * Holds the one hook object; it stays empty until a program assigns its message box.
 */
#include "core/CoreMessages.h"

std::function<void(const std::string& Text, const std::string& Caption)> ShowCoreMessage;

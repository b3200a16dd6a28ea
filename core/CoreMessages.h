#pragma once
#include <functional>
#include <string>

extern std::function<void(const std::string& Text, const std::string& Caption)> ShowCoreMessage;

#pragma once
// Where the running program's own file is: the ini, language and log files sit
// beside it.
#include <string>

namespace kv {

// Full path of the running program's file (the target of /proc/self/exe);
// empty when the system does not tell it.
std::string ProgramFilePath();

// The folder of ProgramFilePath() with its trailing '/'; empty when the path is
// unknown.
std::string ProgramDir();

}  // namespace kv

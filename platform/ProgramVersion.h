#pragma once
// The version stamp of our binaries, in place of a version resource: every
// program that links this unit carries the text "KVFileVersion=" followed by
// the project version and a NUL byte in its read-only data.
#include <optional>
#include <string>

namespace kv {

// The version set in CMake's project(VERSION ...), e.g. "1.0.0.0".
const char* ProgramVersionText();

// Reads a file and finds the first version stamp in it: "KVFileVersion=" and
// four dot-separated decimal numbers ended by a NUL byte. Nothing when the file
// cannot be read or carries no stamp.
std::optional<std::string> ReadFileVersionStamp(const std::string& Path);

}  // namespace kv

#pragma once
// Files that are there but cannot be read, as an operator's disk has them: a
// folder under the file's name, and a file whose reads fail with an I/O error
// (a link to the reading process's own memory, whose address 0 is never
// mapped: every read there ends in EIO, also for root).
#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>

namespace kv_test {

enum class TUnreadable { Folder, IoError };

inline const char* UnreadableName(TUnreadable Kind) { return Kind == TUnreadable::Folder ? "Folder" : "IoError"; }

// The system's reason the reading program is given for Kind.
inline std::string UnreadableReason(TUnreadable Kind) {
    return std::generic_category().message(Kind == TUnreadable::Folder ? EISDIR : EIO);
}

inline void MakeUnreadable(const std::filesystem::path& Path, TUnreadable Kind) {
    std::filesystem::remove_all(Path);
    if (Kind == TUnreadable::Folder)
        std::filesystem::create_directories(Path);
    else
        std::filesystem::create_symlink("/proc/self/mem", Path);
}

}  // namespace kv_test

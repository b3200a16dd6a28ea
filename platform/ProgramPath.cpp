#include "platform/ProgramPath.h"

#include <unistd.h>

#include <vector>

namespace kv {

std::string ProgramFilePath() {
    // readlink does not say whether it truncated, so grow until the link fits.
    std::vector<char> buffer(1024);
    while (buffer.size() <= 1u << 20) {
        const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (length < 0) return {};
        if (static_cast<size_t>(length) < buffer.size()) return std::string(buffer.data(), static_cast<size_t>(length));
        buffer.resize(buffer.size() * 2);
    }
    return {};
}

std::string ProgramDir() {
    const std::string path = ProgramFilePath();
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

}  // namespace kv

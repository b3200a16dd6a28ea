#include "platform/ProgramVersion.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <string_view>

#include "platform/ProgramVersionConfig.h"

namespace kv {
namespace {

constexpr std::string_view StampKey = "KVFileVersion=";

// The stamp itself; 'used' keeps it in the binary even though only the file
// reader below ever looks at it.
[[gnu::used]] constexpr char FileVersionStamp[] = "KVFileVersion=" KV_VERSION_TEXT;

// The longest version text read: four numbers of up to 5 digits and 3 dots.
constexpr size_t MaxVersionLength = 4 * 5 + 3;

// A version text as stamped: four dot-separated numbers of 1 to 5 digits.
bool IsVersionText(std::string_view Text) {
    int numbers = 0;
    size_t digits = 0;
    for (char c : Text) {
        if (c >= '0' && c <= '9') {
            if (++digits > 5) return false;
        } else if (c == '.' && digits > 0 && numbers < 3) {
            ++numbers;
            digits = 0;
        } else {
            return false;
        }
    }
    return numbers == 3 && digits > 0;
}

// The version after a key found at 'at' in data, if a valid text and its NUL
// follow.
std::optional<std::string> VersionAfterKey(std::string_view Data, size_t At) {
    const size_t start = At + StampKey.size();
    const size_t end = Data.find('\0', start);
    if (end == std::string_view::npos) return std::nullopt;
    const std::string_view text = Data.substr(start, end - start);
    if (!IsVersionText(text)) return std::nullopt;
    return std::string(text);
}

}  // namespace

const char* ProgramVersionText() { return FileVersionStamp + StampKey.size(); }

std::optional<std::string> ReadFileVersionStamp(const std::string& Path) {
    // Only regular files: a device or a pipe might never end.
    std::error_code error;
    if (!std::filesystem::is_regular_file(Path, error)) return std::nullopt;
    std::ifstream in(Path, std::ios::binary);
    if (!in) return std::nullopt;
    // Chunks overlap by the longest stamp, so a stamp across a chunk border is
    // seen whole in the next one. The key also stands bare in our binaries (it
    // is the search key above), hence every occurrence is checked.
    constexpr size_t Overlap = StampKey.size() + MaxVersionLength + 1;
    std::array<char, size_t{64} * 1024> buffer;
    size_t kept = 0;
    for (;;) {
        in.read(buffer.data() + kept, static_cast<std::streamsize>(buffer.size() - kept));
        const size_t filled = kept + static_cast<size_t>(in.gcount());
        const std::string_view data(buffer.data(), filled);
        const bool last = !in;
        for (size_t at = data.find(StampKey); at != std::string_view::npos; at = data.find(StampKey, at + 1)) {
            if (!last && at + Overlap > filled) break;  // seen again, whole, in the next chunk
            if (auto version = VersionAfterKey(data, at)) return version;
        }
        if (last) return std::nullopt;
        kept = std::min(Overlap, filled);
        std::copy(buffer.data() + filled - kept, buffer.data() + filled, buffer.data());
    }
}

}  // namespace kv

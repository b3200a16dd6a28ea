#include "utils/IniFile.h"

#include <algorithm>

#include "utils/Cp1251.h"
#include "utils/Files.h"

namespace {

std::string_view Trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

std::string_view Unquote(std::string_view value) {
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
        return value.substr(1, value.size() - 2);
    }
    return value;
}

}  // namespace

TIniFile TIniFile::Load(const std::string& path, std::string* Problem) {
    if (Problem) Problem->clear();
    try {
        return Parse(Cp1251ToUtf8(ReadRegularFile(path)));
    } catch (const TFileError& error) {
        const bool missing = error.code() == std::errc::no_such_file_or_directory;
        if (Problem && !missing) *Problem = FileErrorMessage(error);
    }
    return {};
}

TIniFile TIniFile::Parse(std::string_view text) {
    TIniFile ini;
    ini.keyIndex_.reserve(static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) + 1);
    std::optional<size_t> current;
    while (!text.empty()) {
        const auto end = text.find('\n');
        const std::string_view line = Trim(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);

        if (line.empty() || line.front() == ';' || line.front() == '#') continue;
        if (line.front() == '[') {
            const auto close = line.find(']');
            const std::string_view name = Trim(line.substr(1, close == std::string_view::npos ? line.npos : close - 1));
            const auto [at, added] = ini.sectionIndex_.try_emplace(FoldTextCase(name), ini.sections_.size());
            if (added) ini.sections_.push_back(TIniSection{std::string(name), {}});
            current = at->second;
            // Room for the lines up to the next header, so that a large
            // section is not copied again and again while it grows.
            const std::string_view run = text.substr(0, text.find("\n["));
            std::vector<TIniEntry>& entries = ini.sections_[*current].Entries;
            const size_t needed = entries.size() + static_cast<size_t>(std::count(run.begin(), run.end(), '\n')) + 1;
            // A name that comes back many times still grows by doubling.
            if (needed > entries.capacity()) entries.reserve(std::max(needed, 2 * entries.capacity()));
            continue;
        }
        const auto equals = line.find('=');
        if (!current || equals == std::string_view::npos) continue;
        std::vector<TIniEntry>& entries = ini.sections_[*current].Entries;
        const std::string_view key = Trim(line.substr(0, equals));
        const size_t first = ini.keyIndex_.try_emplace(KeyName(*current, key), entries.size()).first->second;
        entries.push_back({std::string(key), std::string(Unquote(Trim(line.substr(equals + 1)))), first});
    }
    return ini;
}

std::string TIniFile::KeyName(size_t Section, std::string_view key) {
    // The section's position in a fixed width, then the folded key: no two
    // pairs give one name.
    std::string name(reinterpret_cast<const char*>(&Section), sizeof Section);
    name += FoldTextCase(key);
    return name;
}

std::optional<size_t> TIniFile::FindSection(std::string_view section) const {
    const auto found = sectionIndex_.find(FoldTextCase(section));
    if (found == sectionIndex_.end()) return std::nullopt;
    return found->second;
}

bool TIniFile::SectionExists(std::string_view section) const { return FindSection(section).has_value(); }

const std::vector<TIniEntry>& TIniFile::SectionEntries(std::string_view section) const {
    static const std::vector<TIniEntry> none;
    const auto s = FindSection(section);
    return s ? sections_[*s].Entries : none;
}

std::vector<std::string> TIniFile::ReadSection(std::string_view section) const {
    std::vector<std::string> keys;
    for (const auto& entry : SectionEntries(section)) keys.push_back(entry.Key);
    return keys;
}

std::optional<std::string> TIniFile::FindValue(std::string_view section, std::string_view key) const {
    const auto s = FindSection(section);
    if (!s) return std::nullopt;
    const auto found = keyIndex_.find(KeyName(*s, key));
    if (found == keyIndex_.end()) return std::nullopt;
    return sections_[*s].Entries[found->second].Value;
}

bool TIniFile::ValueExists(std::string_view section, std::string_view key) const {
    return FindValue(section, key).has_value();
}

std::string TIniFile::ReadString(std::string_view section, std::string_view key, const std::string& fallback) const {
    return FindValue(section, key).value_or(fallback);
}

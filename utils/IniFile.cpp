#include "utils/IniFile.h"

#include <fstream>
#include <iterator>

#include "utils/Cp1251.h"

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

TIniFile TIniFile::Load(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return {};
    const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    return Parse(Cp1251ToUtf8(bytes));
}

TIniFile TIniFile::Parse(std::string_view text) {
    TIniFile ini;
    TIniSection* current = nullptr;
    while (!text.empty()) {
        const auto end = text.find('\n');
        const std::string_view line = Trim(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);

        if (line.empty() || line.front() == ';' || line.front() == '#') continue;
        if (line.front() == '[') {
            const auto close = line.find(']');
            const std::string_view name = Trim(line.substr(1, close == std::string_view::npos ? line.npos : close - 1));
            current = nullptr;
            for (auto& s : ini.sections_) {
                if (SameTextIgnoringCase(s.Name, name)) current = &s;
            }
            if (!current) current = &ini.sections_.emplace_back(TIniSection{std::string(name), {}});
            continue;
        }
        const auto equals = line.find('=');
        if (!current || equals == std::string_view::npos) continue;
        current->Entries.push_back(
            {std::string(Trim(line.substr(0, equals))), std::string(Unquote(Trim(line.substr(equals + 1))))});
    }
    return ini;
}

const TIniSection* TIniFile::FindSection(std::string_view section) const {
    for (const auto& s : sections_) {
        if (SameTextIgnoringCase(s.Name, section)) return &s;
    }
    return nullptr;
}

bool TIniFile::SectionExists(std::string_view section) const { return FindSection(section) != nullptr; }

const std::vector<TIniEntry>& TIniFile::SectionEntries(std::string_view section) const {
    static const std::vector<TIniEntry> none;
    const TIniSection* s = FindSection(section);
    return s ? s->Entries : none;
}

std::vector<std::string> TIniFile::ReadSection(std::string_view section) const {
    std::vector<std::string> keys;
    for (const auto& entry : SectionEntries(section)) keys.push_back(entry.Key);
    return keys;
}

std::optional<std::string> TIniFile::FindValue(std::string_view section, std::string_view key) const {
    for (const auto& entry : SectionEntries(section)) {
        if (SameTextIgnoringCase(entry.Key, key)) return entry.Value;
    }
    return std::nullopt;
}

bool TIniFile::ValueExists(std::string_view section, std::string_view key) const {
    return FindValue(section, key).has_value();
}

std::string TIniFile::ReadString(std::string_view section, std::string_view key, const std::string& fallback) const {
    return FindValue(section, key).value_or(fallback);
}

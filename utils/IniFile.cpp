#include "utils/IniFile.h"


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
    TIniSection* current = nullptr;
    TNameIndex* currentKeys = nullptr;
    while (!text.empty()) {
        const auto end = text.find('\n');
        const std::string_view line = Trim(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);

        if (line.empty() || line.front() == ';' || line.front() == '#') continue;
        if (line.front() == '[') {
            const auto close = line.find(']');
            const std::string_view name = Trim(line.substr(1, close == std::string_view::npos ? line.npos : close - 1));
            const auto [at, added] = ini.sectionIndex_.try_emplace(FoldTextCase(name), ini.sections_.size());
            if (added) {
                ini.sections_.push_back(TIniSection{std::string(name), {}});
                ini.keyIndex_.emplace_back();
            }
            current = &ini.sections_[at->second];
            currentKeys = &ini.keyIndex_[at->second];
            continue;
        }
        const auto equals = line.find('=');
        if (!current || equals == std::string_view::npos) continue;
        const std::string_view key = Trim(line.substr(0, equals));
        currentKeys->try_emplace(FoldTextCase(key), current->Entries.size());
        current->Entries.push_back({std::string(key), std::string(Unquote(Trim(line.substr(equals + 1))))});
    }
    return ini;
}

const TIniSection* TIniFile::FindSection(std::string_view section, const TNameIndex** keys) const {
    const auto found = sectionIndex_.find(FoldTextCase(section));
    if (found == sectionIndex_.end()) return nullptr;
    if (keys) *keys = &keyIndex_[found->second];
    return &sections_[found->second];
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
    const TNameIndex* keys = nullptr;
    const TIniSection* s = FindSection(section, &keys);
    if (!s) return std::nullopt;
    const auto found = keys->find(FoldTextCase(key));
    if (found == keys->end()) return std::nullopt;
    return s->Entries[found->second].Value;
}

bool TIniFile::ValueExists(std::string_view section, std::string_view key) const {
    return FindValue(section, key).has_value();
}

std::string TIniFile::ReadString(std::string_view section, std::string_view key, const std::string& fallback) const {
    return FindValue(section, key).value_or(fallback);
}

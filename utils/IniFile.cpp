/*
 * Parses "key=value" text into sections kept in file order, with two hash indexes. One maps a
 * folded section name to its position; the other maps KeyName (section position plus folded key)
 * to the first entry of that name. Load reads the file, converts it from Windows-1251 and turns
 * read errors into an empty result. Every lookup resolves the section through FindSection first,
 * then the key through keyIndex_.
 */
#include "utils/IniFile.h"

#include <algorithm>

#include "utils/Cp1251.h"
#include "utils/Files.h"

namespace {

// Carriage returns are trimmed too, so CRLF lines lose their '\r'. An all-blank line becomes
// empty.
std::string_view Trim(std::string_view Text) {
    const auto first = Text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    const auto last = Text.find_last_not_of(" \t\r");
    return Text.substr(first, last - first + 1);
}

std::string_view Unquote(std::string_view Value) {
    // Only a matching pair is removed. A lone quote, or "a' with mismatched ends, stays as
    // written.
    if (Value.size() >= 2 && (Value.front() == '"' || Value.front() == '\'') && Value.back() == Value.front()) {
        return Value.substr(1, Value.size() - 2);
    }
    return Value;
}

}  // namespace

TIniFile TIniFile::Load(const std::string& Path, std::string* Problem) {
    // Cleared first, so a successful load leaves it empty.
    if (Problem) Problem->clear();
    try {
        return Parse(Cp1251ToUtf8(ReadRegularFile(Path)));
    } catch (const TFileError& error) {
        // A missing file stays silent; any other read error is reported. Both cases return an
        // empty file.
        const bool missing = error.code() == std::errc::no_such_file_or_directory;
        if (Problem && !missing) *Problem = FileErrorMessage(error);
    }
    return {};
}

TIniFile TIniFile::Parse(std::string_view Text) {
    TIniFile ini;
    // At most one key per line: the newline count plus one is the line count.
    ini.keyIndex_.reserve(static_cast<size_t>(std::count(Text.begin(), Text.end(), '\n')) + 1);
    std::optional<size_t> current;
    while (!Text.empty()) {
        const auto end = Text.find('\n');
        const std::string_view line = Trim(Text.substr(0, end));
        // The last line, with no newline, empties Text and ends the loop.
        Text = end == std::string_view::npos ? std::string_view{} : Text.substr(end + 1);

        if (line.empty() || line.front() == ';' || line.front() == '#') continue;
        if (line.front() == '[') {
            const auto close = line.find(']');
            // The name runs up to the first ']' or to the line's end; anything after ']' is
            // dropped. For example, "[Main] x" gives "Main".
            const std::string_view name = Trim(line.substr(1, close == std::string_view::npos ? line.npos : close - 1));
            // A repeated name, in any case, maps to the existing position, and the first spelling
            // is the one kept.
            const auto [at, added] = ini.sectionIndex_.try_emplace(FoldTextCase(name), ini.sections_.size());
            if (added) ini.sections_.push_back(TIniSection{std::string(name), {}});
            current = at->second;
            // Room for the lines up to the next header, so that a large
            // section is not copied again and again while it grows.
            const std::string_view run = Text.substr(0, Text.find("\n["));
            std::vector<TIniEntry>& entries = ini.sections_[*current].Entries;
            // For example, with no entries yet and three newlines in run, needed is 4.
            const size_t needed = entries.size() + static_cast<size_t>(std::count(run.begin(), run.end(), '\n')) + 1;
            // A name that comes back many times still grows by doubling.
            if (needed > entries.capacity()) entries.reserve(std::max(needed, 2 * entries.capacity()));
            continue;
        }
        const auto equals = line.find('=');
        // Lines before any header, or without '=', are skipped.
        if (!current || equals == std::string_view::npos) continue;
        std::vector<TIniEntry>& entries = ini.sections_[*current].Entries;
        const std::string_view key = Trim(line.substr(0, equals));
        // try_emplace keeps the first position for a repeated name. Keys a, A, b at positions 0,
        // 1, 2 get FirstOfName 0, 0, 2.
        const size_t first = ini.keyIndex_.try_emplace(KeyName(*current, key), entries.size()).first->second;
        // The value starts after the first '=', so later '=' signs stay in it.
        entries.push_back({std::string(key), std::string(Unquote(Trim(line.substr(equals + 1)))), first});
    }
    return ini;
}

std::string TIniFile::KeyName(size_t Section, std::string_view Key) {
    // The section's position in a fixed width, then the folded key: no two
    // pairs give one name.
    std::string name(reinterpret_cast<const char*>(&Section), sizeof Section);
    name += FoldTextCase(Key);
    return name;
}

std::optional<size_t> TIniFile::FindSection(std::string_view Section) const {
    const auto found = sectionIndex_.find(FoldTextCase(Section));
    if (found == sectionIndex_.end()) return std::nullopt;
    return found->second;
}

bool TIniFile::SectionExists(std::string_view Section) const { return FindSection(Section).has_value(); }

const std::vector<TIniEntry>& TIniFile::SectionEntries(std::string_view Section) const {
    static const std::vector<TIniEntry> none;
    const auto s = FindSection(Section);
    // A missing section returns a reference to one static empty vector.
    return s ? sections_[*s].Entries : none;
}

std::vector<std::string> TIniFile::ReadSection(std::string_view Section) const {
    std::vector<std::string> keys;
    for (const auto& entry : SectionEntries(Section)) keys.push_back(entry.Key);
    return keys;
}

std::optional<std::string> TIniFile::FindValue(std::string_view Section, std::string_view Key) const {
    const auto s = FindSection(Section);
    if (!s) return std::nullopt;
    const auto found = keyIndex_.find(KeyName(*s, Key));
    if (found == keyIndex_.end()) return std::nullopt;
    // The index holds the position of the first entry of that name within this section.
    return sections_[*s].Entries[found->second].Value;
}

bool TIniFile::ValueExists(std::string_view Section, std::string_view Key) const {
    return FindValue(Section, Key).has_value();
}

// The fallback is used only when the section or key is missing; an entry with an empty value
// returns empty.
std::string TIniFile::ReadString(std::string_view Section, std::string_view Key, const std::string& Fallback) const {
    return FindValue(Section, Key).value_or(Fallback);
}

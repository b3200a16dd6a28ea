#pragma once
// The reader of the settings and language files: sections of "key=value"
// lines. Section and key names compare without letter case; entries keep their
// file order, duplicates included. Files are Windows-1251 on disk; names and
// values come out as UTF-8.
//
// Line rules: names and values are trimmed of blanks and tabs; a value wrapped
// in one pair of matching quotes (' or ") loses them; lines starting with ';'
// or '#', empty lines and lines without '=' carry no entry; entries before the
// first section header belong to no section and are ignored. Where a section
// name repeats, its later entries join the first section of that name.
//
// Sections and keys are found through an index of their case-folded names, so
// a lookup costs the same in a file of 100 000 entries as in one of ten.
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

struct TIniEntry {
    std::string Key;
    std::string Value;
    // Position in its section of the first entry with this key name (its own
    // when it is the first): the entry a lookup by name finds.
    size_t FirstOfName = 0;
};

struct TIniSection {
    std::string Name;
    std::vector<TIniEntry> Entries;
};

class TIniFile {
public:
    // Reads a file; a file that is missing or cannot be read reads as empty.
    // When a file is there but cannot be read (a folder of that name, no
    // permission, an I/O error), Problem, when given, receives the text that
    // says which file and why; it stays empty otherwise.
    static TIniFile Load(const std::string& Path, std::string* Problem = nullptr);
    // Parses text already in UTF-8.
    static TIniFile Parse(std::string_view Utf8Text);

    bool SectionExists(std::string_view Section) const;
    // The entries of a section in file order; empty when it is missing.
    const std::vector<TIniEntry>& SectionEntries(std::string_view Section) const;
    // The key names of a section in file order, duplicates kept.
    std::vector<std::string> ReadSection(std::string_view Section) const;
    bool ValueExists(std::string_view Section, std::string_view Key) const;
    // The value of the first entry with that key, or nothing.
    std::optional<std::string> FindValue(std::string_view Section, std::string_view Key) const;
    std::string ReadString(std::string_view Section, std::string_view Key, const std::string& Fallback) const;

private:
    using TNameIndex = std::unordered_map<std::string, size_t>;

    // The index name of a key of the section at position Section.
    static std::string KeyName(size_t Section, std::string_view Key);
    // The position of a section in sections_, or nothing.
    std::optional<size_t> FindSection(std::string_view Section) const;

    std::vector<TIniSection> sections_;
    TNameIndex sectionIndex_;  // folded section name: position in sections_
    TNameIndex keyIndex_;      // KeyName: position of the first entry of that name in the section
};

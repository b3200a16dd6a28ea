// Feeds arbitrary bytes, as a Windows-1251 settings or language file, to the
// ini reader and to the localizer over a window with a component of every
// kind, and checks that what comes out is well-formed text, that a key is
// found as the first entry of its name (the case of Latin and Cyrillic letters
// ignored) and that every index the localizer hands to a component lies within
// it.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "utils/IniFile.h"
#include "utils/Localizer.h"

namespace {

void Require(bool Condition) {
    if (!Condition) std::abort();
}

// The bytes of the UTF-8 character that Lead begins; 0 when it begins none of
// the characters the code page has (all below U+10000).
size_t SequenceLength(unsigned char Lead) {
    return Lead < 0x80 ? 1 : (Lead & 0xE0) == 0xC0 ? 2 : (Lead & 0xF0) == 0xE0 ? 3 : 0;
}

bool IsUtf8(std::string_view Text) {
    for (size_t i = 0; i < Text.size();) {
        const size_t length = SequenceLength(static_cast<unsigned char>(Text[i]));
        if (length == 0 || i + length > Text.size()) return false;
        for (size_t k = 1; k < length; ++k)
            if ((static_cast<unsigned char>(Text[i + k]) & 0xC0) != 0x80) return false;
        i += length;
    }
    return true;
}

bool IsTrimmed(std::string_view Text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    return Text.empty() || (!blank(Text.front()) && !blank(Text.back()));
}

std::string Upper(std::string Text) {
    for (char& c : Text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return Text;
}

// Key names are the same with the case of Latin and Cyrillic letters ignored.
// The file is read as Windows-1251, so these are the code page's letters, each
// capital above its small letter. Ґ/ґ are not among them: names keep them apart.
constexpr std::string_view CapitalLetters =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZ"
    "АБВГДЕЁЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯ"
    "ЂЃЄЅІЇЈЉЊЋЌЎЏ";
constexpr std::string_view SmallLetters =
    "abcdefghijklmnopqrstuvwxyz"
    "абвгдеёжзийклмнопрстуфхцчшщъыьэюя"
    "ђѓєѕіїјљњћќўџ";

// The UTF-8 sequence of the character at Text[Pos] (the text is IsUtf8).
std::string_view CharacterAt(std::string_view Text, size_t Pos) {
    return Text.substr(Pos, SequenceLength(static_cast<unsigned char>(Text[Pos])));
}

// Each capital letter's small one.
const std::map<std::string_view, std::string_view>& SmallOfCapital() {
    static const auto table = [] {
        std::map<std::string_view, std::string_view> small;
        for (size_t i = 0, j = 0; i < CapitalLetters.size();) {
            const std::string_view capital = CharacterAt(CapitalLetters, i);
            const std::string_view letter = CharacterAt(SmallLetters, j);
            small.emplace(capital, letter);
            i += capital.size();
            j += letter.size();
        }
        Require(small.size() == 26 + 33 + 13);
        return small;
    }();
    return table;
}

std::string FoldedName(std::string_view Name) {
    std::string folded;
    for (size_t i = 0; i < Name.size();) {
        const std::string_view character = CharacterAt(Name, i);
        const auto small = SmallOfCapital().find(character);
        folded += small == SmallOfCapital().end() ? character : small->second;
        i += character.size();
    }
    return folded;
}

// The file every input is written to, in a folder of this run's own that goes
// when the fuzzer ends.
const std::filesystem::path& InputFile() {
    static const std::filesystem::path file = [] {
        std::string folder = (std::filesystem::temp_directory_path() / "kv_language_fuzz.XXXXXX").string();
        Require(::mkdtemp(folder.data()) != nullptr);
        static const std::filesystem::path made = folder;
        std::atexit([] { std::filesystem::remove_all(made); });
        return made / "kvcontrolext.lng";
    }();
    return file;
}

void CheckSection(const TIniFile& Ini, const std::string& Section) {
    Require(Ini.SectionExists(Section) == Ini.SectionExists(Upper(Section)));
    const std::vector<TIniEntry>& entries = Ini.SectionEntries(Section);
    Require(Ini.ReadSection(Section).size() == entries.size());
    std::map<std::string, size_t> firstOfName;
    for (size_t i = 0; i < entries.size(); ++i) {
        const TIniEntry& entry = entries[i];
        Require(IsUtf8(entry.Key) && IsUtf8(entry.Value) && IsTrimmed(entry.Key));
        // The entry a lookup finds is the first of the same name.
        Require(entry.FirstOfName == firstOfName.try_emplace(FoldedName(entry.Key), i).first->second);
        const auto found = Ini.FindValue(Section, entry.Key);
        Require(found && *found == entries[entry.FirstOfName].Value);
    }
}

// A component of one kind that checks what the localizer gives it.
class TCheckedComponent final : public TLocalizableComponent {
public:
    explicit TCheckedComponent(TComponentKind Kind) : kind_(Kind) {}

    std::string Name() const override { return "C"; }
    bool IsKind(TComponentKind Kind) const override { return Kind == kind_; }
    void SetCaption(const std::string& Caption) override { Require(IsUtf8(Caption)); }
    void SetHint(const std::string& Hint) override { Require(IsUtf8(Hint)); }
    void SetFilter(const std::string& Filter) override { Require(IsUtf8(Filter)); }
    void SetTabs(const std::vector<std::string>& Tabs) override {
        for (const auto& tab : Tabs) Require(IsUtf8(tab));
    }
    int SectionCount() const override { return 3; }
    void SetSectionText(int Index, const std::string& Text) override {
        Require(Index >= 0 && Index < SectionCount() && IsUtf8(Text));
    }
    int ColumnCount() const override { return 3; }
    void SetColumnCaption(int Index, const std::string& Caption) override {
        Require(Index >= 0 && Index < ColumnCount() && IsUtf8(Caption));
    }
    int ItemIndex() const override { return itemIndex_; }
    void SetItems(const std::vector<std::string>& Items) override {
        for (const auto& item : Items) Require(IsUtf8(item));
        itemCount_ = static_cast<int>(Items.size());
    }
    void SetItemIndex(int Index) override {
        Require(Index >= -1 && Index < itemCount_);
        itemIndex_ = Index;
    }

private:
    TComponentKind kind_;
    int itemIndex_ = 2;
    int itemCount_ = 3;
};

class TCheckedForm final : public TLocalizableForm {
public:
    TCheckedForm() {
        for (int k = 0; k < ComponentKindCount; ++k) components_.emplace_back(static_cast<TComponentKind>(k));
    }
    std::string ClassName() const override { return "TF"; }
    void SetCaption(const std::string& Caption) override { Require(IsUtf8(Caption)); }
    void ForEachComponent(const std::function<void(TLocalizableComponent&)>& Visit) override {
        for (auto& component : components_) Visit(component);
    }

private:
    std::vector<TCheckedComponent> components_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    std::ofstream(InputFile(), std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(Data), static_cast<std::streamsize>(Size));
    const TIniFile ini = TIniFile::Load(InputFile().string());
    for (const std::string section : {"strings", "forms", "keys", "settings"}) CheckSection(ini, section);
    for (int k = 0; k < ComponentKindCount; ++k) CheckSection(ini, KindSection(static_cast<TComponentKind>(k)));

    ResetLocalizerForTests();
    LanguageFileName = InputFile().string();
    TCheckedForm form;
    const TLocalizer localizer(&form);
    Localize();
    Require(LocalizedStrings.size() == ini.SectionEntries("strings").size());
    for (size_t i = 0; i < LocalizedStrings.size(); ++i)
        Require(GetLocalizedString(static_cast<int>(i), "") == LocalizedStrings[i] && IsUtf8(LocalizedStrings[i]));
    return 0;
}

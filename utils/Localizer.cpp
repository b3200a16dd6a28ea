#include "utils/Localizer.h"

#include <algorithm>
#include <array>
#include <filesystem>

#include "utils/IniFile.h"
#include "utils/Logs.h"
#include "utils/SystemUtils.h"

std::string LanguageFileName;
std::vector<TLocalizableForm*> RegisteredForms;
std::vector<std::string> LocalizedStrings;
bool LocalizeHeaderControls = true;

namespace {

constexpr std::array<const char*, ComponentKindCount> KSections = {
    "menuitems", "shapes",         "opensavedialogs", "checkboxes",  "tabsheets",  "labels",
    "buttons",   "radiobuttons",   "speedbuttons",    "toolbuttons", "groupboxes", "actions",
    "tabsets",   "headercontrols", "listviews",       "comboboxes",
};

// The language file, open only while Localize rewrites windows.
const TIniFile* LanguageIni = nullptr;

// The language file as an ini file. A missing file reads as empty without a
// word; one that is there but cannot be read reads as empty too, and the log
// says which file and why.
TIniFile ReadLanguageFile() {
    std::string problem;
    TIniFile ini = TIniFile::Load(LanguageFileName, &problem);
    if (!problem.empty()) Log(problem, 1);
    return ini;
}

void LoadStrings(const TIniFile& Ini) {
    // Entries are numbered by position; of two keys with one name both take
    // the value of the first, as a lookup by name gives it.
    const std::vector<TIniEntry>& entries = Ini.SectionEntries("strings");
    LocalizedStrings.reserve(entries.size());
    for (const TIniEntry& entry : entries) LocalizedStrings.push_back(entries[entry.FirstOfName].Value);
}

void LocalizeForm(TLocalizableForm& Form) {
    if (const auto caption = LanguageIni->FindValue("forms", Form.ClassName())) Form.SetCaption(*caption);
    Form.ForEachComponent([&Form](TLocalizableComponent& Component) { LocalizeComponent(Form, Component); });
}

// The first field, when not empty, holds the items cut on ";"; the second,
// when present, the hint. The selection stays while the new items reach it.
void LocalizeComboBox(TLocalizableComponent& Component, const TDivStrings& Parts) {
    if (!Parts[0].empty()) {
        const int selected = Component.ItemIndex();
        const auto items = TDivStrings(Parts[0], ';');
        Component.SetItems(items);
        Component.SetItemIndex(selected < static_cast<int>(items.size()) ? selected : -1);
    }
    if (Parts.size() > 1) Component.SetHint(Parts[1]);
}

}  // namespace

const char* KindSection(TComponentKind Kind) { return KSections[static_cast<int>(Kind)]; }

std::optional<TComponentKind> KindFromSection(std::string_view Section) {
    for (int k = 0; k < ComponentKindCount; ++k) {
        if (Section == KSections[k]) return static_cast<TComponentKind>(k);
    }
    return std::nullopt;
}

TLocalizer::TLocalizer(TLocalizableForm* AOwner) : form_(AOwner) { RegisteredForms.push_back(form_); }

TLocalizer::~TLocalizer() {
    const auto it = std::find(RegisteredForms.begin(), RegisteredForms.end(), form_);
    if (it != RegisteredForms.end()) RegisteredForms.erase(it);
}

std::string TLocalizer::GetString(int Index, const std::string& Default) const {
    return GetLocalizedString(Index, Default);
}

std::string GetLocalizedString(int Index, const std::string& Default) {
    if (Index >= 0 && static_cast<std::size_t>(Index) < LocalizedStrings.size()) return LocalizedStrings[Index];
    return Default;
}

void Localize(TLocalizableForm* Form) {
    // One reading of the file serves the texts and every window of the call.
    const TIniFile ini = ReadLanguageFile();
    if (LocalizedStrings.empty()) LoadStrings(ini);
    std::error_code error;
    if (!std::filesystem::is_regular_file(LanguageFileName, error)) return;
    LanguageIni = &ini;
    struct TCloseLanguageIni {
        ~TCloseLanguageIni() { LanguageIni = nullptr; }
    } closeOnEveryPath;
    if (Form) {
        LocalizeForm(*Form);
        return;
    }
    // A copy: a window may come or go while another is rewritten.
    const std::vector<TLocalizableForm*> forms = RegisteredForms;
    for (TLocalizableForm* form : forms) {
        if (form) LocalizeForm(*form);
    }
}

void LocalizeComponent(TLocalizableForm& Form, TLocalizableComponent& Component) {
    if (!LanguageIni) return;
    const std::string key = Form.ClassName() + "." + Component.Name();
    for (int k = 0; k < ComponentKindCount; ++k) {
        const auto kind = static_cast<TComponentKind>(k);
        if (!Component.IsKind(kind)) continue;
        if (kind == TComponentKind::HeaderControl && !LocalizeHeaderControls) continue;
        const auto value = LanguageIni->FindValue(KindSection(kind), key);
        if (!value) continue;
        switch (kind) {
            case TComponentKind::MenuItem:
            case TComponentKind::CheckBox:
            case TComponentKind::TabSheet:
            case TComponentKind::Label:
            case TComponentKind::Button:
            case TComponentKind::RadioButton:
            case TComponentKind::GroupBox: Component.SetCaption(*value); break;
            case TComponentKind::Shape:
            case TComponentKind::ToolButton: Component.SetHint(*value); break;
            case TComponentKind::OpenSaveDialog: Component.SetFilter(*value); break;
            case TComponentKind::SpeedButton: {
                const auto parts = TDivStrings(*value, '|');
                Component.SetHint(parts[0]);
                if (parts.size() > 1) Component.SetCaption(parts[1]);
                break;
            }
            case TComponentKind::Action: {
                const auto parts = TDivStrings(*value, '|');
                Component.SetCaption(parts[0]);
                if (parts.size() > 1) Component.SetHint(parts[1]);
                break;
            }
            case TComponentKind::TabSet: Component.SetTabs(TDivStrings(*value, '|')); break;
            case TComponentKind::HeaderControl: {
                const auto parts = TDivStrings(*value, '|');
                const int count = std::min<int>(Component.SectionCount(), static_cast<int>(parts.size()));
                for (int i = 0; i < count; ++i) Component.SetSectionText(i, parts[i]);
                break;
            }
            case TComponentKind::ListView: {
                const auto parts = TDivStrings(*value, '|');
                const int count = std::min<int>(Component.ColumnCount(), static_cast<int>(parts.size()));
                for (int i = 0; i < count; ++i) Component.SetColumnCaption(i, parts[i]);
                break;
            }
            case TComponentKind::ComboBox: LocalizeComboBox(Component, TDivStrings(*value, '|')); break;
        }
    }
}

void ResetLocalizerForTests() {
    LanguageFileName.clear();
    RegisteredForms.clear();
    LocalizedStrings.clear();
    LocalizeHeaderControls = true;
    LanguageIni = nullptr;
}

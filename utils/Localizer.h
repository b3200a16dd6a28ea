#pragma once
// The localizer: a program names its language file; every window that should
// be translated carries one TLocalizer, which registers it; Localize loads the
// file's numbered texts once and rewrites the captions, hints, filters, tabs,
// columns and items of the registered windows' components.
//
// Numbered texts: the "strings" section of the language file, text n being
// its entry n counting from 0. A text asked for before the texts are loaded,
// or beyond the end of the section, is the caller's built-in default.
//
// Windows and components are seen through the small interfaces below, so this
// unit knows nothing of the toolkit; ui/QtLocalizer.h binds them to widgets.
// Used from the user-interface thread only; nothing is locked.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The component kinds of the language file, in the order they are tried. Each
// has a section of that name ("menuitems", "shapes", ...).
enum class TComponentKind {
    MenuItem,
    Shape,
    OpenSaveDialog,
    CheckBox,
    TabSheet,
    Label,
    Button,
    RadioButton,
    SpeedButton,
    ToolButton,
    GroupBox,
    Action,
    TabSet,
    HeaderControl,
    ListView,
    ComboBox,
};
inline constexpr int ComponentKindCount = 16;

// The language-file section of a kind.
const char* KindSection(TComponentKind Kind);
// The kind whose section is named so (exact name), or nothing.
std::optional<TComponentKind> KindFromSection(std::string_view Section);

// A component of a window as the localizer sees it. Setters a kind does not
// use may stay as they are.
class TLocalizableComponent {
public:
    virtual ~TLocalizableComponent() = default;

    virtual std::string Name() const = 0;
    virtual bool IsKind(TComponentKind Kind) const = 0;

    virtual void SetCaption(const std::string& /*Caption*/) {}
    virtual void SetHint(const std::string& /*Hint*/) {}
    // The file-type filter of an open or save dialog: "text|mask|text|mask".
    virtual void SetFilter(const std::string& /*Filter*/) {}
    // Replaces every tab of a tab set.
    virtual void SetTabs(const std::vector<std::string>& /*Tabs*/) {}
    virtual int SectionCount() const { return 0; }
    virtual void SetSectionText(int /*Index*/, const std::string& /*Text*/) {}
    virtual int ColumnCount() const { return 0; }
    virtual void SetColumnCaption(int /*Index*/, const std::string& /*Caption*/) {}
    // Combo box items; the index -1 selects nothing.
    virtual int ItemIndex() const { return -1; }
    virtual void SetItems(const std::vector<std::string>& /*Items*/) {}
    virtual void SetItemIndex(int /*Index*/) {}
};

// A window as the localizer sees it.
class TLocalizableForm {
public:
    virtual ~TLocalizableForm() = default;

    // The window's class name, e.g. "TMainForm": the key of the "forms"
    // section and the first half of every component key.
    virtual std::string ClassName() const = 0;
    virtual void SetCaption(const std::string& Caption) = 0;
    // Visits the components the window owns, in its component order.
    virtual void ForEachComponent(const std::function<void(TLocalizableComponent&)>& Visit) = 0;
};

// The full path of the language file; empty until the program sets it.
extern std::string LanguageFileName;
// The windows that carry a TLocalizer, in the order their localizers were
// created. Not owned.
extern std::vector<TLocalizableForm*> RegisteredForms;
// The texts of the "strings" section in file order; empty until loaded.
extern std::vector<std::string> LocalizedStrings;
// Whether the "headercontrols" section is applied; the black box viewer
// clears it, its windows never read that section.
extern bool LocalizeHeaderControls;

// Carried by a window: registers it for localization while it lives and
// gives it the numbered texts.
class TLocalizer {
public:
    explicit TLocalizer(TLocalizableForm* AOwner);
    ~TLocalizer();
    TLocalizer(const TLocalizer&) = delete;
    TLocalizer& operator=(const TLocalizer&) = delete;

    std::string GetString(int Index, const std::string& Default) const;

private:
    TLocalizableForm* form_;
};

// Text number Index, even when the file leaves it empty; Default when the
// texts are not loaded or have no entry Index.
std::string GetLocalizedString(int Index, const std::string& Default);

// Loads the texts when none are loaded yet, then localizes Form, or every
// registered window, in registration order, when Form is null. A language
// file that is there but cannot be read counts as a missing one: every text
// stays built-in, and the log says which file could not be read and why.
void Localize(TLocalizableForm* Form = nullptr);

// Applies the language file's entries for one component of Form. Reads the
// file that Localize holds open while it localizes a window; outside of that
// it does nothing.
void LocalizeComponent(TLocalizableForm& Form, TLocalizableComponent& Component);

// For tests only: empties the globals as at program start.
void ResetLocalizerForTests();

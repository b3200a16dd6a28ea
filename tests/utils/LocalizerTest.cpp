/*
 * Tests the localizer, which reads a Windows-1251 language file and applies its texts to windows
 * and their components through the TLocalizableForm and TLocalizableComponent interfaces. The
 * fakes record every value set, so each case compares against the designed defaults. Localizer
 * state is global: tests set LanguageFileName, LocalizedStrings, RegisteredForms and
 * LocalizeHeaderControls directly, and the fixture resets that state before and after each test.
 * The [strings] section is loaded once into numbered texts. Component entries, keyed by window
 * class and component name in each kind's section, are read again on every Localize call.
 */
#include "utils/Localizer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

#include <unistd.h>

#include "tests/UnreadableFile.h"
#include "utils/Cp1251.h"
#include "utils/IniFile.h"
#include "utils/Logs.h"

namespace {

// Records what the localizer sets; every field starts as designed.
class FakeComponent : public TLocalizableComponent {
public:
    // The kinds listed here answer IsKind. Their order does not decide the order in which entries
    // are applied, as the several-kinds test shows.
    FakeComponent(std::string name, std::vector<TComponentKind> kinds)
        : name_(std::move(name)), kinds_(std::move(kinds)) {}
    std::string Name() const override { return name_; }
    bool IsKind(TComponentKind kind) const override {
        return std::find(kinds_.begin(), kinds_.end(), kind) != kinds_.end();
    }
    void SetCaption(const std::string& caption) override {
        Caption = caption;
        // Calls keeps the order of the caption and hint settings, so a test can see which entry
        // was applied last.
        Calls.push_back("caption " + caption);
    }
    void SetHint(const std::string& hint) override {
        Hint = hint;
        Calls.push_back("hint " + hint);
    }
    void SetFilter(const std::string& filter) override { Filter = filter; }
    void SetTabs(const std::vector<std::string>& tabs) override { Tabs = tabs; }
    int SectionCount() const override { return static_cast<int>(Sections.size()); }
    // at() throws on an index past the designed sections, so a localizer that wrote more parts
    // than the control has would fail the test.
    void SetSectionText(int index, const std::string& text) override { Sections.at(index) = text; }
    int ColumnCount() const override { return static_cast<int>(Columns.size()); }
    void SetColumnCaption(int index, const std::string& caption) override { Columns.at(index) = caption; }
    int ItemIndex() const override { return Selected; }
    void SetItems(const std::vector<std::string>& items) override {
        Items = items;
        Selected = -1;  // as a combo box does when its list is replaced
    }
    void SetItemIndex(int index) override { Selected = index; }

    std::string Caption = "designed", Hint = "designed", Filter = "designed";
    std::vector<std::string> Tabs{"designed"};
    std::vector<std::string> Sections{"s0", "s1", "s2", "s3"};
    std::vector<std::string> Columns{"c0", "c1", "c2", "c3"};
    std::vector<std::string> Items{"i0", "i1", "i2", "i3"};
    // Starts at index 2, so the combo box tests can tell whether the selection survives a new item
    // list.
    int Selected = 2;
    std::vector<std::string> Calls;

private:
    std::string name_;
    std::vector<TComponentKind> kinds_;
};

class FakeForm : public TLocalizableForm {
public:
    explicit FakeForm(std::string className) : className_(std::move(className)) {}
    std::string ClassName() const override { return className_; }
    void SetCaption(const std::string& caption) override { Caption = caption; }
    // Components are visited in the order they were added. The fake holds raw pointers and owns
    // nothing, so each component must outlive the form's use.
    void ForEachComponent(const std::function<void(TLocalizableComponent&)>& visit) override {
        for (TLocalizableComponent* c : Components) visit(*c);
    }

    std::string Caption = "designed";
    std::vector<TLocalizableComponent*> Components;

private:
    std::string className_;
};

class LocalizerTest : public ::testing::Test {
protected:
    // Loaded strings and registered windows live in globals, so each test starts and ends from the
    // reset state. The folder name carries the test name and the process id to keep tests apart.
    void SetUp() override {
        ResetLocalizerForTests();
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = std::filesystem::temp_directory_path() /
               (std::string("kv_localizer_") + info->name() + "_" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override {
        ResetLocalizerForTests();
        std::filesystem::remove_all(dir_);
    }

    // Writes a language file from UTF-8 text, in Windows-1251 with CR LF line
    // ends, and makes it the program's language file.
    void UseLanguageFile(const std::string& utf8Lines) {
        std::string text;
        // Line ends become CR LF before the conversion to Windows-1251, the same as in the
        // program's own files checked in the last test.
        for (char c : utf8Lines) text += c == '\n' ? std::string("\r\n") : std::string(1, c);
        const auto path = dir_ / "test.lng";
        std::ofstream(path, std::ios::binary) << Utf8ToCp1251(text);
        LanguageFileName = path.string();
    }

    std::filesystem::path dir_;
};

using K = TComponentKind;

TEST_F(LocalizerTest, NumbersTheStringsByPosition) {
    UseLanguageFile(
        "[forms]\n"
        "TMainForm=Окно\n"
        "[Strings]\n"
        "s0 = Ноль \n"
        "s1=\"  в кавычках \"\n"
        "S0=повтор\n"
        "no equals sign\n"
        "; comment\n"
        "s3=\n"
        "s4=Пульт: №1\n"
        "[labels]\n"
        "x=y\n"
        "[STRINGS]\n"
        "last=Последний\n");
    Localize();
    // The line without '=' and the comment take no position. The repeated S0 still takes position
    // 2, with the first S0's value, and the later [STRINGS] section carries the numbering on.
    EXPECT_EQ(LocalizedStrings,
              (std::vector<std::string>{"Ноль", "  в кавычках ", "Ноль", "", "Пульт: №1", "Последний"}));
    struct Case {
        int index;
        std::string expected;
    } cases[] = {
        {0, "Ноль"},           // trimmed
        {1, "  в кавычках "},  // quotes removed, inner blanks kept
        {2, "Ноль"},           // a repeated name (any case) takes the value of the first
        {3, ""},               // present but empty: the empty text, not the default
        {4, "Пульт: №1"},
        {5, "Последний"},  // a repeated section joins the first
        {6, "default"},    // beyond the section: the built-in text
        {-1, "default"},
    };
    for (const auto& c : cases) EXPECT_EQ(GetLocalizedString(c.index, "default"), c.expected) << c.index;
}

TEST_F(LocalizerTest, BuiltInTextsStandBeforeLoadingAndWithoutAFile) {
    UseLanguageFile("[strings]\na=файл\n");
    FakeForm form("TMainForm");
    TLocalizer localizer(&form);
    EXPECT_EQ(GetLocalizedString(0, " "), " ");  // asked before the first Localize
    EXPECT_EQ(localizer.GetString(0, "встроенный"), "встроенный");

    // A missing file loads no strings, so every index falls back to the text the caller gives.
    LanguageFileName = (dir_ / "missing.lng").string();
    Localize();
    EXPECT_TRUE(LocalizedStrings.empty());
    EXPECT_EQ(GetLocalizedString(0, "встроенный"), "встроенный");
}

TEST_F(LocalizerTest, LoadsTheStringsAtMostOnce) {
    UseLanguageFile("[strings]\n");  // an empty section loads nothing: the next Localize tries again
    Localize();
    EXPECT_TRUE(LocalizedStrings.empty());

    UseLanguageFile("[strings]\na=первый\n");
    // The earlier empty load left the strings unset, so this file is read and its first entry
    // becomes number 0.
    Localize();
    EXPECT_EQ(GetLocalizedString(0, "x"), "первый");

    UseLanguageFile("[strings]\na=второй\nb=ещё\n");
    // The strings are already loaded, so this file's texts, including its new second entry, are
    // ignored.
    Localize();
    EXPECT_EQ(GetLocalizedString(0, "x"), "первый");
    EXPECT_EQ(GetLocalizedString(1, "x"), "x");
}

TEST_F(LocalizerTest, SetsCaptionsHintsAndFiltersOfTheUnsplitKinds) {
    UseLanguageFile(
        "[forms]\n"
        "tmainform=Главное окно\n"  // a class name in another letter case still applies
        "[menuitems]\nTMainForm.N1=Файл\n"
        "[shapes]\nTMainForm.Lamp=Лампа\n"
        "[opensavedialogs]\nTMainForm.OpenDialog=Файлы данных|*.dat|Все|*.*\n"
        "[checkboxes]\nTMainForm.Check=Флажок\n"
        "[tabsheets]\nTMainForm.Sheet=Лист\n"
        "[labels]\ntmainform.label1=<b>x</b>\n"
        "[buttons]\nTMainForm.TestBtn=\n"  // present and empty: an empty caption
        "[radiobuttons]\nTMainForm.Radio=Выбор\n"
        "[toolbuttons]\nTMainForm.Tool=Инструмент|не делится\n"
        "[groupboxes]\nTMainForm.Group=Группа\n"
        "[labels]\nTWarningForm.Other=чужое окно\n");
    // Each row puts one component of one kind on the form and names, through a pointer to member,
    // the field that kind's entry must set. An entry keyed for another class, or placed under
    // another kind's section, leaves the designed text.
    struct Case {
        const char* name;
        K kind;
        std::string FakeComponent::*field;
        std::string expected;
    } cases[] = {
        {"N1", K::MenuItem, &FakeComponent::Caption, "Файл"},
        {"Lamp", K::Shape, &FakeComponent::Hint, "Лампа"},
        {"OpenDialog", K::OpenSaveDialog, &FakeComponent::Filter, "Файлы данных|*.dat|Все|*.*"},
        {"Check", K::CheckBox, &FakeComponent::Caption, "Флажок"},
        {"Sheet", K::TabSheet, &FakeComponent::Caption, "Лист"},
        {"Label1", K::Label, &FakeComponent::Caption, "<b>x</b>"},
        {"TestBtn", K::Button, &FakeComponent::Caption, ""},
        {"Radio", K::RadioButton, &FakeComponent::Caption, "Выбор"},
        {"Tool", K::ToolButton, &FakeComponent::Hint, "Инструмент|не делится"},
        {"Group", K::GroupBox, &FakeComponent::Caption, "Группа"},
        {"Other", K::Label, &FakeComponent::Caption, "designed"},  // keyed for another window
        {"Lamp", K::Label, &FakeComponent::Caption, "designed"},   // the entry is under another kind
        {"Missing", K::Button, &FakeComponent::Caption, "designed"},
    };
    FakeForm form("TMainForm");
    // The unique_ptrs own the components for the whole test, while the form holds only raw
    // pointers to them.
    std::vector<std::unique_ptr<FakeComponent>> components;
    for (const auto& c : cases) {
        components.push_back(std::make_unique<FakeComponent>(c.name, std::vector<K>{c.kind}));
        form.Components.push_back(components.back().get());
    }
    // Constructing TLocalizer registers the form, and that is what lets Localize() with no
    // argument reach it.
    TLocalizer localizer(&form);
    Localize();
    EXPECT_EQ(form.Caption, "Главное окно");
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ((*components[i]).*cases[i].field, cases[i].expected) << cases[i].name;
    }
    EXPECT_EQ(components[0]->Hint, "designed");  // a caption kind leaves the hint alone
}

// One component of the given kind on a TMainForm, localized with Value.
FakeComponent LocalizedWith(const std::function<void(const std::string&)>& useFile, K kind, const std::string& value) {
    // The file holds a single entry under the section of the given kind. Localize(&form) localizes
    // that form whether or not it is registered. The component is returned by copy, so its fields
    // can be checked after the form is gone.
    useFile(std::string("[") + KindSection(kind) + "]\nTMainForm.C=" + value + "\n");
    FakeForm form("TMainForm");
    FakeComponent component("C", {kind});
    form.Components.push_back(&component);
    Localize(&form);
    return component;
}

TEST_F(LocalizerTest, SplitsSpeedButtonsAndActions) {
    // The lambda wraps the fixture's method, so the free helper LocalizedWith can write files in
    // this test's folder.
    const auto useFile = [this](const std::string& text) { UseLanguageFile(text); };
    // A speed button's value is the hint, then the caption after '|'; an action's is the caption,
    // then the hint. Parts after the second are dropped. A part that is absent leaves its field
    // alone, while an empty part that is present sets the empty text.
    struct Case {
        K kind;
        const char* value;
        const char* caption;
        const char* hint;
    } cases[] = {
        {K::SpeedButton, "Подсказка", "designed", "Подсказка"},  // no "|": the hint only
        {K::SpeedButton, "|Надпись", "Надпись", ""},
        {K::SpeedButton, "", "designed", ""},  // empty: the hint empties, the caption stays
        {K::SpeedButton, "h|c|extra", "c", "h"},
        {K::Action, "Пуск", "Пуск", "designed"},  // one part: the caption only
        {K::Action, "Пуск|Запуск проекта", "Пуск", "Запуск проекта"},
        {K::Action, "", "", "designed"},
    };
    for (const auto& c : cases) {
        const FakeComponent component = LocalizedWith(useFile, c.kind, c.value);
        EXPECT_EQ(component.Caption, c.caption) << c.value;
        EXPECT_EQ(component.Hint, c.hint) << c.value;
    }
}

TEST_F(LocalizerTest, SplitsTabsSectionsAndColumns) {
    const auto useFile = [this](const std::string& text) { UseLanguageFile(text); };
    using V = std::vector<std::string>;
    // Tabs keep every '|' part, empty ones too, and an empty value still gives one empty tab.
    EXPECT_EQ(LocalizedWith(useFile, K::TabSet, "Один||Три").Tabs, (V{"Один", "", "Три"}));
    EXPECT_EQ(LocalizedWith(useFile, K::TabSet, "").Tabs, (V{""}));
    // More parts than columns: the rest are ignored; fewer: only those change.
    EXPECT_EQ(LocalizedWith(useFile, K::ListView, "ID|Тип|Версия|Состояние|x|y").Columns,
              (V{"ID", "Тип", "Версия", "Состояние"}));
    // "ID|" has two parts, the second empty, so only the first two columns change.
    EXPECT_EQ(LocalizedWith(useFile, K::ListView, "ID|").Columns, (V{"ID", "", "c2", "c3"}));
    EXPECT_EQ(LocalizedWith(useFile, K::HeaderControl, "a|b|c|d|e").Sections, (V{"a", "b", "c", "d"}));
    EXPECT_EQ(LocalizedWith(useFile, K::HeaderControl, "a").Sections, (V{"a", "s1", "s2", "s3"}));

    // With the flag off, the header keeps all four designed sections, although the file has an
    // entry for it.
    LocalizeHeaderControls = false;  // the viewer's windows never read the section
    EXPECT_EQ(LocalizedWith(useFile, K::HeaderControl, "a").Sections, (V{"s0", "s1", "s2", "s3"}));
}

TEST_F(LocalizerTest, ReplacesComboBoxItemsAndKeepsASelectionTheyStillReach) {
    const auto useFile = [this](const std::string& text) { UseLanguageFile(text); };
    using V = std::vector<std::string>;
    // The items come before '|', split on ';' with empty items kept; the hint comes after it. The
    // item list is replaced only when its part is not empty. SetItems clears the selection, and it
    // comes back only if the old index 2 still lies within the new list.
    struct Case {
        const char* value;
        V items;
        int selected;
        const char* hint;
    } cases[] = {
        {"", {"i0", "i1", "i2", "i3"}, 2, "designed"},  // empty: the items stay, nothing empties
        {"|Подсказка", {"i0", "i1", "i2", "i3"}, 2, "Подсказка"},
        {"a;b;c", {"a", "b", "c"}, 2, "designed"},  // three items: index 2 is still there
        {"a;b", {"a", "b"}, -1, "designed"},        // two: the selection goes
        {"a;;b|", {"a", "", "b"}, 2, ""},
        {"x|h|extra", {"x"}, -1, "h"},
    };
    for (const auto& c : cases) {
        const FakeComponent component = LocalizedWith(useFile, K::ComboBox, c.value);
        EXPECT_EQ(component.Items, c.items) << c.value;
        EXPECT_EQ(component.Selected, c.selected) << c.value;
        EXPECT_EQ(component.Hint, c.hint) << c.value;
    }
}

TEST_F(LocalizerTest, AComponentOfSeveralKindsTakesEachEntryInKindOrder) {
    UseLanguageFile(
        "[actions]\nTMainForm.C=из действий|подсказка действия\n"
        "[labels]\nTMainForm.C=из надписей\n"
        "[menuitems]\nTMainForm.C=из меню\n");
    FakeForm form("TMainForm");
    // The component lists its kinds as action, label, menu item, yet the calls run menu item,
    // label, action. So the localizer goes through the kinds in its own order, and a later entry
    // overwrites an earlier caption.
    FakeComponent component("C", {K::Action, K::Label, K::MenuItem});
    form.Components.push_back(&component);
    Localize(&form);
    EXPECT_EQ(component.Calls, (std::vector<std::string>{"caption из меню", "caption из надписей",
                                                         "caption из действий", "hint подсказка действия"}));
}

TEST_F(LocalizerTest, LocalizesTheRegisteredWindowsOnly) {
    UseLanguageFile(
        "[forms]\nTMainForm=Главное\nTWarningForm=Предупреждение\nTDebugForm=Отладка\n"
        "[labels]\nTDebugForm.Label1=Отладка\n");
    FakeForm main("TMainForm"), warning("TWarningForm"), debug("TDebugForm");
    FakeComponent debugLabel("Label1", {K::Label});
    debug.Components.push_back(&debugLabel);
    TLocalizer mainLocalizer(&main);
    {
        TLocalizer first(&warning);
        TLocalizer second(&warning);  // registered twice: one localizer leaves one entry behind
        // Each TLocalizer appends its form, duplicates included, and its destructor removes one
        // entry, so after the block only the main form is left.
        EXPECT_EQ(RegisteredForms, (std::vector<TLocalizableForm*>{&main, &warning, &warning}));
    }
    EXPECT_EQ(RegisteredForms, (std::vector<TLocalizableForm*>{&main}));
    TLocalizer warningLocalizer(&warning);
    Localize();
    EXPECT_EQ(main.Caption, "Главное");
    EXPECT_EQ(warning.Caption, "Предупреждение");
    EXPECT_EQ(debug.Caption, "designed");  // carries no localizer
    EXPECT_EQ(debugLabel.Caption, "designed");

    Localize(&debug);  // a window given by name is localized all the same
    EXPECT_EQ(debugLabel.Caption, "Отладка");
}

TEST_F(LocalizerTest, WithoutALanguageFileNothingChanges) {
    LanguageFileName = (dir_ / "missing.lng").string();
    FakeForm form("TMainForm");
    FakeComponent label("Label1", {K::Label});
    form.Components.push_back(&label);
    TLocalizer localizer(&form);
    // The file is missing, so neither the form's caption nor any component setter is touched.
    Localize();
    EXPECT_EQ(form.Caption, "designed");
    EXPECT_TRUE(label.Calls.empty());

    UseLanguageFile("[labels]\nTMainForm.Label1=текст\n");
    LocalizeComponent(form, label);  // outside Localize no file is open
    EXPECT_TRUE(label.Calls.empty());
}

TEST_F(LocalizerTest, ALanguageFileThatCannotBeReadLeavesTheBuiltInTextsAndIsLogged) {
    std::vector<std::string> logged;
    // The sink collects what is logged. File logging is switched off for this test, and
    // fileLogging saves the old state so it can be restored at the end.
    kv::SetDebugOutputSink([&logged](const std::string& Message) { logged.push_back(Message); });
    const bool fileLogging = !LogDisabled.exchange(true);
    FakeForm form("TMainForm");
    FakeComponent label("Label1", {K::Label});
    form.Components.push_back(&label);
    TLocalizer localizer(&form);
    LanguageFileName = (dir_ / "kvcontrolext.lng").string();
    // Both kinds of unreadable file from the shared helper are tried. Each must log exactly one
    // message, in the form FileErrorMessage gives, and change nothing.
    for (const auto kind : {kv_test::TUnreadable::Folder, kv_test::TUnreadable::IoError}) {
        SCOPED_TRACE(kv_test::UnreadableName(kind));
        kv_test::MakeUnreadable(LanguageFileName, kind);
        logged.clear();
        Localize();
        EXPECT_EQ(form.Caption, "designed");
        EXPECT_TRUE(label.Calls.empty());
        // GetString falls back to the built-in text because the failed reads loaded no strings.
        EXPECT_EQ(localizer.GetString(0, "встроенный"), "встроенный");
        EXPECT_EQ(logged, std::vector<std::string>{"Ошибка чтения файла \"" + LanguageFileName +
                                                   "\": " + kv_test::UnreadableReason(kind)});
    }
    // Once the file reads, its texts come in.
    std::filesystem::remove_all(LanguageFileName);
    std::ofstream(LanguageFileName, std::ios::binary)
        << Utf8ToCp1251("[strings]\na=файл\n[labels]\nTMainForm.Label1=текст\n");
    // The failed reads left the strings unloaded, so this call loads them. The at-most-once rule
    // starts only after something has been loaded.
    Localize();
    EXPECT_EQ(localizer.GetString(0, "встроенный"), "файл");
    EXPECT_EQ(label.Caption, "текст");
    LogDisabled = !fileLogging;
    kv::SetDebugOutputSink(nullptr);
}

TEST_F(LocalizerTest, TheProgramsLanguageFilesHaveEverySection) {
    struct Case {
        const char* file;
        std::size_t strings;
        int index;
        const char* text;
    } cases[] = {
        {"kvcontrolext.lng", 97, 57, "Channel №"},  // '№' is one byte of the code page
        {"kvblackbox.lng", 18, 10, "Ohm"},
    };
    for (const auto& c : cases) {
        const std::string path = std::string(KV_TEST_DATA "/lng/") + c.file;
        std::ifstream in(path, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ASSERT_FALSE(bytes.empty()) << path;
        // Every LF byte must follow a CR, so a file saved with bare line ends fails here and shows
        // the byte offset.
        for (std::size_t i = bytes.find('\n'); i != std::string::npos; i = bytes.find('\n', i + 1)) {
            ASSERT_TRUE(i > 0 && bytes[i - 1] == '\r') << c.file << " has a bare LF at " << i;
        }
        const TIniFile ini = TIniFile::Load(path);
        EXPECT_TRUE(ini.SectionExists("forms")) << c.file;
        // Every kind from 0 to ComponentKindCount - 1 needs its section, named by KindSection.
        for (int k = 0; k < ComponentKindCount; ++k) {
            EXPECT_TRUE(ini.SectionExists(KindSection(static_cast<K>(k))))
                << c.file << " " << KindSection(static_cast<K>(k));
        }
        // Strings load at most once, so the state is reset before each file. Without the reset,
        // the second file would report the first file's strings.
        ResetLocalizerForTests();
        LanguageFileName = path;
        Localize();
        EXPECT_EQ(LocalizedStrings.size(), c.strings) << c.file;
        EXPECT_EQ(GetLocalizedString(c.index, "?"), c.text) << c.file;
    }
    // After the loop, the strings are those of the last file in the table.
    EXPECT_EQ(GetLocalizedString(0, "?"), "Address");
}

}  // namespace

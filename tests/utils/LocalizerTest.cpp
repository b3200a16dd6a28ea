#include "utils/Localizer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <unistd.h>

#include "utils/Cp1251.h"

namespace {

class FakeForm : public TLocalizableForm {
public:
    explicit FakeForm(std::string className) : className_(std::move(className)) {}
    std::string ClassName() const override { return className_; }
    void SetCaption(const std::string& caption) override { Caption = caption; }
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
        for (char c : utf8Lines) text += c == '\n' ? std::string("\r\n") : std::string(1, c);
        const auto path = dir_ / "test.lng";
        std::ofstream(path, std::ios::binary) << Utf8ToCp1251(text);
        LanguageFileName = path.string();
    }

    std::filesystem::path dir_;
};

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
    EXPECT_EQ(LocalizedStrings, (std::vector<std::string>{"Ноль", "  в кавычках ", "Ноль", "", "Пульт: №1",
                                                          "Последний"}));
    struct Case {
        int index;
        std::string expected;
    } cases[] = {
        {0, "Ноль"},           // trimmed
        {1, "  в кавычках "},  // quotes removed, inner blanks kept
        {2, "Ноль"},           // a repeated name (any case) takes the value of the first
        {3, ""},               // present but empty: the empty text, not the default
        {4, "Пульт: №1"},
        {5, "Последний"},      // a repeated section joins the first
        {6, "default"},        // beyond the section: the built-in text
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
    Localize();
    EXPECT_EQ(GetLocalizedString(0, "x"), "первый");

    UseLanguageFile("[strings]\na=второй\nb=ещё\n");
    Localize();
    EXPECT_EQ(GetLocalizedString(0, "x"), "первый");
    EXPECT_EQ(GetLocalizedString(1, "x"), "x");
}

}  // namespace

#include "utils/IniFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

const char* const kText =
    "; comment\r\n"
    "orphan=ignored\r\n"
    "[Strings]\r\n"
    "b = second \r\n"
    "a=first\r\n"
    "b=duplicate\r\n"
    "no equals sign here\r\n"
    "empty=\r\n"
    "quoted=\"  kept blanks \"\r\n"
    "half=\"open\r\n"
    "[keys]\r\n"
    "StartBtn=32\r\n"
    "[STRINGS]\r\n"
    "c=joined\r\n";

TEST(IniFileTest, KeepsEntriesInFileOrderWithDuplicates) {
    const TIniFile ini = TIniFile::Parse(kText);
    EXPECT_EQ(ini.ReadSection("strings"),
              (std::vector<std::string>{"b", "a", "b", "empty", "quoted", "half", "c"}));
    EXPECT_TRUE(ini.ReadSection("none").empty());
    EXPECT_FALSE(ini.SectionExists("none"));
}

TEST(IniFileTest, ReadsValuesByTheRulesOfTheFormat) {
    const TIniFile ini = TIniFile::Parse(kText);
    struct Case {
        const char* section;
        const char* key;
        std::optional<std::string> value;
    } cases[] = {
        {"strings", "B", "second"},            // first of duplicates, trimmed, any case
        {"STRINGS", "a", "first"},
        {"strings", "empty", ""},              // present with an empty value
        {"strings", "quoted", "  kept blanks "},
        {"strings", "half", "\"open"},         // unmatched quote stays
        {"strings", "no equals sign here", std::nullopt},
        {"strings", "orphan", std::nullopt},
        {"Keys", "startbtn", "32"},
        {"strings", "c", "joined"},            // repeated section joins the first
    };
    for (const auto& c : cases) EXPECT_EQ(ini.FindValue(c.section, c.key), c.value) << c.key;
    EXPECT_EQ(ini.ReadString("keys", "missing", "fallback"), "fallback");
    EXPECT_TRUE(ini.ValueExists("strings", "empty"));
}

TEST(IniFileTest, LoadsWindows1251FilesAndTreatsAMissingFileAsEmpty) {
    const auto path = std::filesystem::temp_directory_path() / "kv_inifile_test.ini";
    {
        std::ofstream out(path, std::ios::binary);
        out << "[\xF4\xEE\xF0\xEC\xFB]\r\nTMainForm=\xCF\xF3\xEB\xFC\xF2\r\n";  // [формы] TMainForm=Пульт
    }
    const TIniFile ini = TIniFile::Load(path.string());
    EXPECT_EQ(ini.ReadString("ФОРМЫ", "tmainform", ""), "Пульт");
    std::filesystem::remove(path);
    EXPECT_FALSE(TIniFile::Load(path.string()).SectionExists("формы"));
}

}  // namespace

#include "utils/IniFile.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "tests/UnreadableFile.h"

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
    EXPECT_EQ(ini.ReadSection("strings"), (std::vector<std::string>{"b", "a", "b", "empty", "quoted", "half", "c"}));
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
        {"strings", "B", "second"},  // first of duplicates, trimmed, any case
        {"STRINGS", "a", "first"},
        {"strings", "empty", ""},  // present with an empty value
        {"strings", "quoted", "  kept blanks "},
        {"strings", "half", "\"open"},  // unmatched quote stays
        {"strings", "no equals sign here", std::nullopt},
        {"strings", "orphan", std::nullopt},
        {"Keys", "startbtn", "32"},
        {"strings", "c", "joined"},  // repeated section joins the first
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

// A settings or language file that is there but cannot be read is no reason
// to stop a program: it reads as empty, and the caller learns which file failed.
TEST(IniFileTest, AFileThatCannotBeReadReadsAsEmptyAndSaysWhy) {
    const auto dir = std::filesystem::temp_directory_path() / ("kv_inifile_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "kvcontrolext.ini").string();
    for (const auto kind : {kv_test::TUnreadable::Folder, kv_test::TUnreadable::IoError}) {
        SCOPED_TRACE(kv_test::UnreadableName(kind));
        kv_test::MakeUnreadable(path, kind);
        std::string problem = "left over";
        EXPECT_FALSE(TIniFile::Load(path, &problem).SectionExists("keys"));
        EXPECT_EQ(problem, "Ошибка чтения файла \"" + path + "\": " + kv_test::UnreadableReason(kind));
    }
    // Missing or empty: nothing to tell.
    std::filesystem::remove_all(path);
    std::string problem = "left over";
    TIniFile::Load(path, &problem);
    EXPECT_EQ(problem, "");
    std::ofstream(path).close();
    TIniFile::Load(path, &problem);
    EXPECT_EQ(problem, "");
    std::filesystem::remove_all(dir);
}

// Every key and every section is looked up by its name in a file of many:
// the first of duplicates still wins, letter case still does not count.
TEST(IniFileTest, FindsEveryKeyOfALargeFile) {
    std::string text = "[strings]\n";
    for (int i = 0; i < 5000; ++i) text += "s" + std::to_string(i) + "=v" + std::to_string(i) + "\n";
    text += "S17=later\n";
    for (int i = 0; i < 2000; ++i) text += "[Section" + std::to_string(i) + "]\nkey=" + std::to_string(i) + "\n";
    text += "[SECTION5]\nkey=later\nother=joined\n";
    const TIniFile ini = TIniFile::Parse(text);
    ASSERT_EQ(ini.ReadSection("strings").size(), 5001u);
    EXPECT_EQ(ini.ReadString("STRINGS", "s4999", ""), "v4999");
    EXPECT_EQ(ini.ReadString("strings", "s17", ""), "v17");
    EXPECT_EQ(ini.ReadString("section1999", "KEY", ""), "1999");
    EXPECT_EQ(ini.ReadString("section5", "key", ""), "5");
    EXPECT_EQ(ini.ReadString("section5", "other", ""), "joined");
    EXPECT_EQ(ini.ReadSection("Section5"), (std::vector<std::string>{"key", "key", "other"}));
}

}  // namespace

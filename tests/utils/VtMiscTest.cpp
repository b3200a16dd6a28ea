/*
 * Pins down the formatting and parsing helpers by tables of inputs and the exact results expected,
 * covering range limits, rejected text, NaN and infinities. The last test switches the process to
 * a locale whose decimal separator is a comma, building one with localedef when none is installed.
 * It then expects every helper to give its C-locale result.
 */
#include "utils/VtMisc.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>

#include "platform/ProgramVersionConfig.h"

namespace {

constexpr int64_t Int64Max = std::numeric_limits<int64_t>::max();
constexpr int64_t Int64Min = std::numeric_limits<int64_t>::min();

// Widths above 15 pad only to fifteen digits, as 20 and INT_MAX show for 42. A value longer than
// the width, or longer than 15 digits, comes out whole, and a width of zero or less pads nothing.
TEST(VtMiscTest, IntToStrZeroPadsToAtMostFifteen) {
    struct Case {
        int64_t value;
        int width;
        const char* text;
    } cases[] = {
        {7, 0, "7"},
        {-7, 0, "-7"},
        {7, -3, "7"},
        {42, 5, "00042"},
        {42, 15, "000000000000042"},
        {42, 20, "000000000000042"},
        {42, std::numeric_limits<int>::max(), "000000000000042"},
        {12345, 5, "12345"},
        {123456, 5, "123456"},                             // longer than Width: whole
        {1234567890123456789, 20, "1234567890123456789"},  // longer than 15: whole
        {-5, 3, "0-5"},
        {0, 1, "0"},
        {Int64Min, 0, "-9223372036854775808"},
        {Int64Max, 15, "9223372036854775807"},
    };
    for (const auto& c : cases) EXPECT_EQ(IntToStrZero(c.value, c.width), c.text) << c.value << " width " << c.width;
}

// A value a few millionths below a whole number counts as that number: 2.999995, which is 5e-6
// short of 3, gives 3, while 2.99998, which is 2e-5 short, truncates to 2. Values out of range and
// infinities give the int64 limits, and NaN gives 0.
TEST(VtMiscTest, TruncEpsCountsAHairBelowAWholeNumberAsIt) {
    struct Case {
        long double x;
        int64_t result;
    } cases[] = {
        {0, 0},
        {2.999995L, 3},
        {-2.999995L, -3},
        {2.7L, 2},
        {-2.7L, -2},
        {2.99998L, 2},
        {-0.000005L, 0},
        {1e30L, Int64Max},
        {-1e30L, Int64Min},
        {INFINITY, Int64Max},
        {-INFINITY, Int64Min},
        {NAN, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(TruncEps(c.x), c.result) << static_cast<double>(c.x);
}

// Rounding to four decimals first decides the half: 2.49999 becomes 2.5000 and then 3, while
// 2.4999 stays below the half and gives 2. Ties then go away from zero, so -2.5 gives -3.
TEST(VtMiscTest, RoundHalfUpRoundsToFourDecimalsFirst) {
    struct Case {
        long double x;
        int64_t result;
    } cases[] = {
        {0, 0},
        {2.5L, 3},
        {-2.5L, -3},
        {2.4999L, 2},
        {2.49999L, 3},
        {-2.49999L, -3},
        {0.5L, 1},
        {-0.5L, -1},
        {-0.00001L, 0},
        {0.49994L, 0},
        {2.99999L, 3},
        {1.5L, 2},
        {99.5, 100},
        {-0.4999L, 0},
        {2.49995L, 3},
        {2.49985L, 2},  // 24998.5 rounds to the even 24998
        {1e15L, 1000000000000000},
        {1e300L, Int64Max},
        {-1e300L, Int64Min},
        {NAN, 0},
        {INFINITY, Int64Max},
    };
    for (const auto& c : cases) EXPECT_EQ(RoundHalfUp(c.x), c.result) << static_cast<double>(c.x);
    // Callers pass double percentages.
    EXPECT_EQ(RoundHalfUp(2.49999), 3);
    // 100.0 * 1 / 8 is exactly 12.5 in binary, so this case hits the half-up tie and expects 13.
    EXPECT_EQ(RoundHalfUp(100.0 * 1 / 8), 13);
}

TEST(VtMiscTest, MSecToTimeStrWithEveryDigitCount) {
    // This is 1 h 2 min 3 s 456 ms, that is 3723456 ms.
    const int t = ((1 * 60 + 2) * 60 + 3) * 1000 + 456;
    // Digit counts 0 to 3 give that many fraction digits, cut rather than rounded: 456 with two
    // digits is .45, and 999 with one digit is .9. Other counts show no fraction. Hours wrap at a
    // day, so INT_MAX ms, which is 24 days and 20:31:23.647, shows only the time of day.
    struct Case {
        int msec;
        int digits;
        const char* text;
    } cases[] = {
        {t, 0, "1:02:03"},
        {t, 1, "1:02:03.4"},
        {t, 2, "1:02:03.45"},
        {t, 3, "1:02:03.456"},
        {t, 4, "1:02:03"},
        {t, -1, "1:02:03"},
        {5, 3, "0:00:00.005"},
        {50, 2, "0:00:00.05"},
        {50, 3, "0:00:00.050"},
        {999, 1, "0:00:00.9"},
        {1500, 4, "0:00:01"},
        {0, 3, "0:00:00.000"},
        {86400000 + 1000, 1, "0:00:01.0"},  // a day and more wraps
        {-1500, 1, "0:00:01.-5"},           // negative: the fraction keeps the sign
        {std::numeric_limits<int>::max(), 3, "20:31:23.647"},
        {std::numeric_limits<int>::min(), 3, "20:31:23.-648"},
    };
    for (const auto& c : cases) EXPECT_EQ(MSecToTimeStr(c.msec, c.digits), c.text) << c.msec << " digits " << c.digits;
}

// The extension is compared without letter case, Cyrillic included, against what follows the last
// dot of the last component. Both '/' and '\\' end a folder name, a trailing dot does not match,
// and an empty extension changes nothing.
TEST(VtMiscTest, ForceFileExtAppendsUnlessTheExtensionMatches) {
    struct Case {
        const char* name;
        const char* ext;
        const char* result;
    } cases[] = {
        {"show.dat", ".DAT", "show.dat"},       {"show", ".DAT", "show.DAT"},
        {"show.txt", ".DAT", "show.txt.DAT"},   {"a.b/c", ".DAT", "a.b/c.DAT"},  // the dot belongs to a folder name
        {"a.b\\c", ".DAT", "a.b\\c.DAT"},       {"/x/14.12.2024.dat", ".DAT", "/x/14.12.2024.dat"},
        {"show.dat.", ".DAT", "show.dat..DAT"}, {"", ".DAT", ".DAT"},
        {"отчёт.ДАТ", ".дат", "отчёт.ДАТ"},     {"show", "", "show"},
    };
    for (const auto& c : cases) EXPECT_EQ(ForceFileExt(c.name, c.ext), c.result) << c.name;
}

// Any text that is not wholly an integer gives 0. Accepted are an optional sign, leading spaces
// but not tabs, and then decimal digits or hex after "$", "0x" or "x". Hex is read as 32 bits, so
// "$FFFFFFFF" is -1, and more than eight significant hex digits are rejected while leading zeros
// are not.
TEST(VtMiscTest, StrToIntZeroAcceptsWhatTheIntegerConversionAccepts) {
    struct Case {
        const char* text;
        int value;
    } cases[] = {
        {"0", 0},
        {"42", 42},
        {"-42", -42},
        {"+42", 42},
        {"   7", 7},
        {"007", 7},
        {"-0", 0},
        {"2147483647", 2147483647},
        {"-2147483648", std::numeric_limits<int>::min()},
        {"$1F", 31},
        {"0x1f", 31},
        {"0X1F", 31},
        {"x1F", 31},
        {"X10", 16},
        {"-$10", -16},
        {"$FFFFFFFF", -1},
        {"$80000000", std::numeric_limits<int>::min()},
        {"-$80000000", std::numeric_limits<int>::min()},
        {"$000000000001", 1},
        // rejected: 0
        {"", 0},
        {"x", 0},
        {"abc", 0},
        {" ", 0},
        {"-", 0},
        {"+", 0},
        {"$", 0},
        {"0x", 0},
        {"7 ", 0},
        {"7x", 0},
        {"- 7", 0},
        {"\t7", 0},
        {"1.5", 0},
        {"1e3", 0},
        {"--7", 0},
        {"2147483648", 0},
        {"-2147483649", 0},
        {"99999999999999999999", 0},
        {"$100000000", 0},
        {"$FFFFFFFFF", 0},
        {"$1G", 0},
        {"0x-1", 0},
        {"\xC3\xA9", 0},
        {"\xFF"
         "7",
         0},
    };
    for (const auto& c : cases) EXPECT_EQ(StrToIntZero(c.text), c.value) << '"' << c.text << '"';
    // A NUL inside the text gets it rejected rather than read as "12".
    EXPECT_EQ(StrToIntZero(std::string("12\0"
                                       "3",
                                       4)),
              0);
    EXPECT_EQ(StrToIntZero(std::string(100000, '0') + "5"), 5);
    // Any number of leading zeros is allowed, but 100000 nines overflow and give 0.
    EXPECT_EQ(StrToIntZero(std::string(100000, '9')), 0);
}

// Either ',' or '.' serves as the single decimal separator, and an exponent may follow. Spaces
// around the number are allowed; grouping, a second separator, inf, nan, hex and values out of
// range all give 0.
TEST(VtMiscTest, StrToFloatAnySepTakesCommaOrPoint) {
    struct Case {
        const char* text;
        long double value;
    } cases[] = {
        {"1,5", 1.5L},
        {"1.5", 1.5L},
        {"-1,5", -1.5L},
        {"+2.25", 2.25L},
        {"4", 4},
        {" 4,0 ", 4},
        {",5", 0.5L},
        {"5.", 5},
        {"1,5e2", 150},
        {"1.5E-1", 0.15L},
        {"2e+3", 2000},
        {"0,1", 0.1L},
        // 0
        {"", 0},
        {"abc", 0},
        {"1.000,5", 0},
        {"1,2,3", 0},
        {".", 0},
        {"-", 0},
        {"1e", 0},
        {"1e+", 0},
        {"1 5", 0},
        {"1,5x", 0},
        {"inf", 0},
        {"INF", 0},
        {"nan", 0},
        {"1e99999", 0},
        {"-1e99999", 0},
        {"0x10", 0},
        {"\t1", 0},
        {"\xD0\x81", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(StrToFloatAnySep(c.text), c.value) << '"' << c.text << '"';
    EXPECT_EQ(StrToFloatAnySep(std::string("1\0"
                                           "5",
                                           3)),
              0);
    EXPECT_EQ(StrToFloatAnySep(std::string(100000, '1')), 0);     // beyond the range
    // "1e4000" must equal what std::stold reads, so the range is long double's rather than
    // double's.
    EXPECT_EQ(StrToFloatAnySep("1e4000"), std::stold("1e4000"));  // extended range
}

// Each digit is added to the value times 16 in 32 signed bits. For example, "268" is 2*256 + 6*16
// + 8 = 616. Only the low eight digits survive, so "1FFFFFFFF" is -1 and "123456789" loses its
// leading 1.
TEST(VtMiscTest, HexToIntWrapsItsProductsIn32Bits) {
    struct Case {
        const char* text;
        int64_t value;
    } cases[] = {
        {"", 0},
        {"ff", 255},
        {"FF", 255},
        {"268", 616},
        {"36B", 875},
        {"7FFFFFFF", 2147483647},
        {"80000000", -2147483648LL},
        {"FFFFFFFF", -1},
        {"1FFFFFFFF", -1},
        {"123456789", 0x23456789},
        {"G", -1},
        {"1G", 15},
        {"-1", -15},
        {"\xD0\x81", -1},  // one character
    };
    for (const auto& c : cases) EXPECT_EQ(HexToInt(c.text), c.value) << '"' << c.text << '"';
    EXPECT_EQ(HexToInt(std::string(1000000, 'F')), -1);
}

TEST(VtMiscTest, VersionOfOurOwnFileAndOfAFileWithoutStamp) {
    EXPECT_EQ(GetProgramVersionStr(), KV_VERSION_TEXT);
    // /proc/self/exe is the running test binary, so its stamp must be the build's version text.
    EXPECT_EQ(GetFileVersionStr("/proc/self/exe"), KV_VERSION_TEXT);

    // The process id keeps concurrent runs from sharing the file.
    const auto plain = std::filesystem::temp_directory_path() / ("kv_noversion_" + std::to_string(getpid()));
    // The temporary stream closes at the end of the statement, so the text is on disk before it is
    // read.
    std::ofstream(plain) << "no version here";
    EXPECT_EQ(GetFileVersionStr(plain.string()), "0.0.0.0");
    std::filesystem::remove(plain);
    EXPECT_EQ(GetFileVersionStr(plain.string()), "0.0.0.0");
    EXPECT_EQ(GetFileVersionStr(""), "0.0.0.0");
}

// Qt sets the process locale from the environment; a Russian one has ',' as its
// decimal separator. Builds one with localedef when the machine has none.
bool UseCommaLocale(const std::filesystem::path& dir) {
    // Installed locales are tried first; any of them with a comma decimal point will do.
    for (const char* name : {"ru_RU.UTF-8", "ru_RU.utf8", "de_DE.UTF-8"})
        if (std::setlocale(LC_ALL, name)) return true;
    // localedef compiles the Russian locale into the test's own folder, with its output discarded;
    // if that fails, the test is skipped.
    const std::string command = "localedef -i ru_RU -f UTF-8 '" + (dir / "ru_RU.UTF-8").string() + "' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) return false;
    // LOCPATH points setlocale at that folder, and the locale stays in effect after the variable
    // is removed.
    setenv("LOCPATH", dir.c_str(), 1);
    const bool ok = std::setlocale(LC_ALL, "ru_RU.UTF-8") != nullptr;
    unsetenv("LOCPATH");
    return ok;
}

TEST(VtMiscTest, NoRoutineDependsOnTheProcessLocale) {
    char pattern[] = "/tmp/kvlocaleXXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::filesystem::path dir = pattern;
    if (!UseCommaLocale(dir)) {
        std::filesystem::remove_all(dir);
        GTEST_SKIP() << "no comma locale can be made here";
    }
    // This confirms the comma locale is really in effect, so the checks below test something.
    ASSERT_EQ(std::string(std::localeconv()->decimal_point), ",");
    EXPECT_EQ(StrToFloatAnySep("1.5"), 1.5L);
    EXPECT_EQ(StrToFloatAnySep("1,5"), 1.5L);
    EXPECT_EQ(StrToFloatAnySep("1.000,5"), 0);
    EXPECT_EQ(RoundHalfUp(2.49999L), 3);
    EXPECT_EQ(MSecToTimeStr(3723456, 2), "1:02:03.45");
    EXPECT_EQ(IntToStrZero(1234567, 10), "0001234567");
    EXPECT_EQ(StrToIntZero("1234567"), 1234567);
    EXPECT_EQ(ForceFileExt("show.dat", ".DAT"), "show.dat");
    // Puts the C locale back so later tests run as before.
    std::setlocale(LC_ALL, "C");
    std::filesystem::remove_all(dir);
}

}  // namespace

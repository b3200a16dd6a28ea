/*
 * Checks the Windows-1251 text helpers on fixed strings: conversion to and from UTF-8, the '?' put
 * in for what cannot be converted, case-blind comparison of names and the fold that must agree
 * with it, and the reading of file names. No state is shared between the tests.
 */
#include "utils/Cp1251.h"

#include <gtest/gtest.h>

namespace {

TEST(Cp1251Test, RoundTripsEveryDefinedByte) {
    // Starting at 1 leaves out the zero byte, which the last case of the broken-input test covers.
    for (int b = 1; b < 256; ++b) {
        if (b == 0x98) continue;  // the one byte the code page leaves undefined
        const std::string byte(1, static_cast<char>(b));
        EXPECT_EQ(Utf8ToCp1251(Cp1251ToUtf8(byte)), byte) << "byte " << b;
    }
}

TEST(Cp1251Test, ConvertsRussianTextBothWays) {
    const std::string utf8 = "Ошибка загрузки сценария (строка: 5). Ёё №";
    const std::string cp =
        "\xCE\xF8\xE8\xE1\xEA\xE0 \xE7\xE0\xE3\xF0\xF3\xE7\xEA\xE8 \xF1\xF6\xE5\xED\xE0\xF0\xE8\xFF "
        "(\xF1\xF2\xF0\xEE\xEA\xE0: 5). \xA8\xB8 \xB9";
    // The same pair is checked in both directions, so an error on either side of the table shows.
    EXPECT_EQ(Utf8ToCp1251(utf8), cp);
    EXPECT_EQ(Cp1251ToUtf8(cp), utf8);
}

TEST(Cp1251Test, MissingCharactersAndBrokenUtf8BecomeQuestionMarks) {
    struct Case {
        std::string utf8;
        std::string cp;
    } cases[] = {
        {"日本", "??"},           // characters the code page lacks
        {"a\xC3", "a?"},          // truncated sequence
        {"\xC0\xAF", "??"},       // overlong encoding
        {"\xED\xA0\x80", "???"},  // surrogate
        {"\xFF\xFEok", "??ok"},   // bytes that start nothing
        {std::string("\0z", 2), std::string("\0z", 2)},
    };
    for (const auto& c : cases) EXPECT_EQ(Utf8ToCp1251(c.utf8), c.cp) << c.utf8;
    EXPECT_EQ(Cp1251ToUtf8("\x98"), "?");
}

TEST(Cp1251Test, NamesCompareWithoutLetterCase) {
    EXPECT_TRUE(SameTextIgnoringCase("TMainForm.TestBtn", "tmainform.testbtn"));
    EXPECT_TRUE(SameTextIgnoringCase("Строки Ё", "сТРОКИ ё"));
    // A shared prefix is not enough: texts of different length never compare the same.
    EXPECT_FALSE(SameTextIgnoringCase("abc", "abcd"));
    EXPECT_FALSE(SameTextIgnoringCase("ключ", "клюк"));
}

// The fold is the lookup key of names: equal folds exactly for the texts that
// compare the same.
TEST(Cp1251Test, TheFoldOfANameMatchesItsComparison) {
    const std::pair<std::string, std::string> pairs[] = {{"TMainForm.TestBtn", "tmainform.testbtn"},
                                                         {"Строки Ё", "сТРОКИ ё"},
                                                         {"abc", "abcd"},
                                                         {"ключ", "клюк"},
                                                         {"\xFF", "\xFE"},
                                                         {"a\xC3", "A\xC4"},
                                                         {"\xD0", "\xD0\x90"},
                                                         {"Ǆ", "ǆ"},
                                                         {"", ""}};
    // The pairs include malformed and lone bytes, so fold and comparison must agree on broken
    // input too.
    for (const auto& [a, b] : pairs)
        EXPECT_EQ(FoldTextCase(a) == FoldTextCase(b), SameTextIgnoringCase(a, b)) << a << " / " << b;
}

// A file name made on Windows reads as Windows-1251; a UTF-8 name stays.
TEST(Cp1251Test, AFileNameIsUtf8OrElseWindows1251) {
    EXPECT_EQ(FileNameToUtf8("Салют.txt"), "Салют.txt");
    EXPECT_EQ(FileNameToUtf8("\xD1\xE0\xEB\xFE\xF2.txt"), "Салют.txt");
    // The whole path is read, not only its last name; its ASCII parts stay as they are.
    EXPECT_EQ(FileNameToUtf8("/show/\xCF\xF0\xE0\xE7\xE4\xED\xE8\xEA/a.txt"), "/show/Праздник/a.txt");
    EXPECT_EQ(FileNameToUtf8(""), "");
}

}  // namespace

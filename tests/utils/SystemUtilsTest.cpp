/*
 * Checks that TDivStrings keeps every field as it stands, including empty and space-padded ones,
 * with quotes not honoured. It also checks that a default list splits on commas and that each
 * Split call appends.
 */
#include "utils/SystemUtils.h"

#include <gtest/gtest.h>

namespace {

using Items = std::vector<std::string>;

TEST(TDivStringsTest, SplitsKeepingEveryFieldAsItIs) {
    struct Case {
        std::string text;
        char delimiter;
        Items items;
    } cases[] = {
        {"a,,b", ',', {"a", "", "b"}},
        {"a,", ',', {"a", ""}},
        {",a", ',', {"", "a"}},
        {"", ',', {""}},
        {",", ',', {"", ""}},
        {" a ", ',', {" a "}},
        {"\"a,b\"", ',', {"\"a", "b\""}},  // no quoting
        {"1;2,3;", ';', {"1", "2,3", ""}},
        {"Пуск;канал", ';', {"Пуск", "канал"}},
        {std::string("a\0b", 3), '\0', {"a", "b"}},
    };
    for (const auto& c : cases) {
        const TDivStrings list(c.text, c.delimiter);
        // The list is compared as the vector of strings it casts to, so both the count and the
        // order of fields matter.
        EXPECT_EQ(static_cast<const Items&>(list), c.items) << "text: " << c.text;
        EXPECT_EQ(list.Delimiter, c.delimiter);
    }
}

TEST(TDivStringsTest, DefaultListSplitsOnCommaAndSplitAppends) {
    TDivStrings list;
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(list.Delimiter, ',');
    list.Split("a,b");
    list.Split("c");
    // Only later splits use the new delimiter, so "e,f" stays whole.
    list.Delimiter = '|';
    list.Split("d|e,f");
    EXPECT_EQ(static_cast<const Items&>(list), (Items{"a", "b", "c", "d", "e,f"}));
}

}  // namespace

/*
 * Checks the text forms of dates and of times of day, and that the current local time falls in
 * valid ranges.
 */
#include "utils/FormatSettings.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace {

// The time is dropped only when hour, minute, second and millisecond are all zero, so one
// millisecond past midnight already shows 0:00:00. Hours have no leading zero; day and month do.
TEST(FormatSettingsTest, DateTimeTextLeavesOutTheTimeAtExactMidnight) {
    struct Case {
        kv::TDateTimeParts when;
        const char* text;
    } cases[] = {
        {{2023, 12, 14, 9, 5, 3, 0}, "14.12.2023 9:05:03"}, {{2024, 1, 2, 23, 59, 59, 999}, "02.01.2024 23:59:59"},
        {{2023, 12, 14, 0, 0, 0, 0}, "14.12.2023"},         {{2023, 12, 14, 0, 0, 0, 1}, "14.12.2023 0:00:00"},
        {{2023, 12, 14, 0, 0, 1, 0}, "14.12.2023 0:00:01"},
    };
    for (const auto& c : cases) EXPECT_EQ(kv::DateTimeToStr(c.when), c.text);
}

// The magnitude is taken modulo 86400: 90061 less 86400 is 3661, or 1:01:01, and -1 gives 0:00:01.
// The int64 limits leave 55807 and 55808, which is 15:30:07 and 15:30:08, so even the minimum,
// which cannot be negated in int64, must come out right.
TEST(FormatSettingsTest, TimeOfDayWrapsWholeDays) {
    struct Case {
        int64_t seconds;
        const char* text;
    } cases[] = {
        {0, "0:00:00"},
        {3723, "1:02:03"},
        {86399, "23:59:59"},
        {86400, "0:00:00"},
        {90000 + 61, "1:01:01"},
        {-1, "0:00:01"},
        {std::numeric_limits<int64_t>::min(), "15:30:08"},
        {std::numeric_limits<int64_t>::max(), "15:30:07"},
    };
    for (const auto& c : cases) EXPECT_EQ(kv::TimeOfDayToStr(c.seconds), c.text) << c.seconds;
}

TEST(FormatSettingsTest, NowIsAPlausibleLocalTime) {
    const kv::TDateTimeParts now = kv::NowLocal();
    EXPECT_GE(now.Year, 2020);
    EXPECT_TRUE(now.Month >= 1 && now.Month <= 12 && now.Day >= 1 && now.Day <= 31);
    EXPECT_TRUE(now.Hour >= 0 && now.Hour < 24 && now.Minute >= 0 && now.Minute < 60);
    EXPECT_TRUE(now.Second >= 0 && now.Second <= 60 && now.MSec >= 0 && now.MSec < 1000);
}

}  // namespace

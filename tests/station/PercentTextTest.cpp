/*
 * Checks that TenthsPercentText rounds tenths of a percent to three significant digits and writes
 * them with a decimal comma.
 */
#include <gtest/gtest.h>

#include "station/PercentText.h"

TEST(TenthsPercentText, RoundsToThreeSignificantDigits) {
    // 1005 tenths is 100.5%, which rounds to 101 (-1005 gives -101,0); 12345 tenths is 1234.5%,
    // which keeps 123 and so reads 1230,0.
    const std::pair<int64_t, const char*> cases[] = {
        {1000, "100,0"}, {1004, "100,0"}, {1005, "101,0"},   {955, "95,5"},     {5, "0,5"},
        {0, "0,0"},      {-5, "-0,5"},    {-1005, "-101,0"}, {99949, "9990,0"}, {12345, "1230,0"},
    };
    for (const auto& [tenths, text] : cases) EXPECT_EQ(TenthsPercentText(tenths), text) << tenths;
}

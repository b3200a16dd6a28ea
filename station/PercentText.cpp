/*
 * Formats tenths of a percent rounded to three significant digits.
 */
#include "station/PercentText.h"

#include "utils/FormatSettings.h"

std::string TenthsPercentText(int64_t Tenths) {
    int64_t magnitude = Tenths < 0 ? -Tenths : Tenths;
    int64_t unit = 1;
    while (magnitude / unit >= 1000) unit *= 10;
    // Rounds to a multiple of unit: 1005 gives unit 10, then (1005 + 5) / 10 * 10 = 1010.
    magnitude = (magnitude + unit / 2) / unit * unit;
    return (Tenths < 0 ? "-" : "") + std::to_string(magnitude / 10) + kv::DecimalSeparator +
           std::to_string(magnitude % 10);
}

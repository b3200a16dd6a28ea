#pragma once
// Percentages in the launch view's labels and log lines.
#include <cstdint>
#include <string>

// Tenths of a percent (a tempo in per mille, for one) as the window writes a
// percentage: rounded to three significant digits (halves away from zero),
// then with one decimal and the system's decimal separator. 1000 and 1004
// give "100,0", 1005 "101,0", 955 "95,5", 5 "0,5", -5 "-0,5".
std::string TenthsPercentText(int64_t Tenths);

#pragma once
// The P-th fraction (0 to 1) of a set of figures, by the nearest rank; 0 for none.
#include <algorithm>
#include <vector>

namespace kvbench {

inline double Percentile(std::vector<double> Values, double P) {
    if (Values.empty()) return 0;
    std::sort(Values.begin(), Values.end());
    const size_t index = static_cast<size_t>(P * static_cast<double>(Values.size() - 1) + 0.5);
    return Values[std::min(index, Values.size() - 1)];
}

}  // namespace kvbench

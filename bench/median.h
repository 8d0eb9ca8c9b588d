// The median the benchmarks print.
#pragma once

#include <algorithm>
#include <vector>

namespace bench {

// The middle of the sorted values (of an even count, the upper middle one).
inline double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace bench

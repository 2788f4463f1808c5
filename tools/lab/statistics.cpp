#include "statistics.h"

#include <algorithm>
#include <cmath>

Interval wilson_interval(int64_t successes, int64_t trials) {
  const double z = 1.959963984540054;  // the normal distribution's 97.5 % point
  const double n = static_cast<double>(trials);
  const double p = static_cast<double>(successes) / n;
  const double z2 = z * z;
  const double centre = (p + z2 / (2 * n)) / (1 + z2 / n);
  const double half = z / (1 + z2 / n) * std::sqrt(p * (1 - p) / n + z2 / (4 * n * n));
  // Clamp the rounding at the ends: 0 of n has its low end at 0 exactly.
  return Interval{std::max(0.0, centre - half), std::min(1.0, centre + half)};
}

double percentile(const std::vector<int64_t>& sorted, int percent) {
  // The rank is percent / 100 * (count - 1): a whole part and hundredths.
  const uint64_t scaled = static_cast<uint64_t>(percent) * (sorted.size() - 1);
  const size_t below = static_cast<size_t>(scaled / 100);
  const uint64_t hundredths = scaled % 100;
  if (hundredths == 0) return static_cast<double>(sorted[below]);
  const int64_t step = sorted[below + 1] - sorted[below];
  return static_cast<double>(sorted[below]) + static_cast<double>(step) * static_cast<double>(hundredths) / 100.0;
}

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

int64_t histogram_total(const Histogram& histogram) {
  int64_t total = 0;
  for (const auto& [value, count] : histogram) total += count;
  return total;
}

namespace {

// The value of rank `rank` (0-based) among the values in ascending order.
int64_t value_at_rank(const Histogram& histogram, uint64_t rank) {
  uint64_t below = 0;  // values before the current entry
  for (const auto& [value, count] : histogram) {
    below += static_cast<uint64_t>(count);
    if (rank < below) return value;
  }
  return histogram.rbegin()->first;
}

}  // namespace

double percentile(const Histogram& histogram, int percent) {
  // The rank is percent / 100 * (count - 1): a whole part and hundredths.
  const uint64_t scaled = static_cast<uint64_t>(percent) * static_cast<uint64_t>(histogram_total(histogram) - 1);
  const uint64_t below = scaled / 100;
  const uint64_t hundredths = scaled % 100;
  const int64_t low = value_at_rank(histogram, below);
  if (hundredths == 0) return static_cast<double>(low);
  const int64_t step = value_at_rank(histogram, below + 1) - low;
  return static_cast<double>(low) + static_cast<double>(step) * static_cast<double>(hundredths) / 100.0;
}

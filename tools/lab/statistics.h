// The few statistics a batch summary needs.
#ifndef QUAVEL_TOOLS_LAB_STATISTICS_H_
#define QUAVEL_TOOLS_LAB_STATISTICS_H_

#include <cstdint>
#include <vector>

struct Interval {
  double low = 0;
  double high = 0;
};

// The 95 % Wilson score interval for a proportion of `successes` in
// `trials`. REQUIRES: 0 <= successes <= trials, trials > 0.
Interval wilson_interval(int64_t successes, int64_t trials);

// The percentile (0 ... 100) of ascending `sorted` values, interpolating
// linearly between the two nearest ranks: the definition R and pandas use
// by default, so the 50th of an even count is the mean of the middle two.
// The rank is found in integers, so whole results come out whole.
// REQUIRES: sorted is not empty.
double percentile(const std::vector<int64_t>& sorted, int percent);

#endif  // QUAVEL_TOOLS_LAB_STATISTICS_H_

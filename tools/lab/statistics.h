// The few statistics a batch summary needs.
#ifndef QUAVEL_TOOLS_LAB_STATISTICS_H_
#define QUAVEL_TOOLS_LAB_STATISTICS_H_

#include <cstdint>
#include <map>

struct Interval {
  double low = 0;
  double high = 0;
};

// The 95 % Wilson score interval for a proportion of `successes` in
// `trials`. REQUIRES: 0 <= successes <= trials, trials > 0.
Interval wilson_interval(int64_t successes, int64_t trials);

// Values and how often each occurred. Sweeps to settle take few distinct
// values (multiples of CHECKER, and CHECK_MAX), so a batch of any length
// keeps them exactly in little memory.
using Histogram = std::map<int64_t, int64_t>;  // value -> count, counts > 0

// The number of values counted in `histogram`.
int64_t histogram_total(const Histogram& histogram);

// The percentile (0 ... 100) of the values counted in `histogram`,
// interpolating linearly between the two nearest ranks: the definition R
// and pandas use by default, so the 50th of an even count is the mean of
// the middle two. The rank is found in integers, so whole results come out
// whole. REQUIRES: histogram is not empty.
double percentile(const Histogram& histogram, int percent);

#endif  // QUAVEL_TOOLS_LAB_STATISTICS_H_

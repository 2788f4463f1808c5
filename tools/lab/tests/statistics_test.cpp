#include "statistics.h"

#include <gtest/gtest.h>

namespace {

TEST(Statistics, WilsonInterval) {
  // Reference values computed separately (Python, the score interval's
  // closed form with z = 1.959963984540054), rounded to six places.
  struct Case {
    int64_t successes, trials;
    double low, high;
  };
  // Swapping successes and failures mirrors the interval: 0 of 10 ends at 0.277533, so 10 of 10
  // starts at 1 - 0.277533 = 0.722467.
  const Case cases[] = {
      {0, 10, 0.0, 0.277533},          {10, 10, 0.722467, 1.0}, {2, 10, 0.056682, 0.509838},
      {5, 10, 0.236593, 0.763407},     {1, 1, 0.206549, 1.0},   {43, 200, 0.163719, 0.277023},
      {500, 1000, 0.469070, 0.530930},
  };
  for (const Case& c : cases) {
    const Interval interval = wilson_interval(c.successes, c.trials);
    EXPECT_NEAR(interval.low, c.low, 1e-6) << c.successes << " of " << c.trials;
    EXPECT_NEAR(interval.high, c.high, 1e-6) << c.successes << " of " << c.trials;
  }
}

TEST(Statistics, PercentilesOfAHistogramInterpolateBetweenRanks) {
  struct Case {
    const char* name;
    std::vector<int64_t> sorted;
    int percent;
    double expected;
  };
  const std::vector<int64_t> ten = {20, 30, 30, 40, 40, 60, 60, 60, 70, 80};
  // The position is percent / 100 * (n - 1), counted from 0 in the sorted values, and a fraction
  // interpolates linearly. For {5, 5, 5, 5, 9} at 90 it is 0.9 * 4 = 3.6, which gives 5 + 0.6 * (9
  // - 5) = 7.4.
  const Case cases[] = {
      {"median of an even count: mean of the middle two", ten, 50, 50},
      {"90th of ten: nine tenths of the way from rank 9 to 10", ten, 90, 71},
      {"0th is the minimum", ten, 0, 20},
      {"100th is the maximum", ten, 100, 80},
      {"median of an odd count: the middle", {1, 2, 9}, 50, 2},
      {"a single value", {7}, 90, 7},
      {"ranks inside one value's count", {5, 5, 5, 5, 9}, 90, 7.4},
      {"the median between two values of large counts", {1, 1, 1, 2, 2, 2}, 50, 1.5},
      {"90th of 196 values: rank 175.5",
       [] {
         std::vector<int64_t> v;
         for (int64_t i = 0; i < 196; ++i) v.push_back(10 * i);
         return v;
       }(),
       90, 1755},
  };
  for (const Case& c : cases) {
    // The values as the batch keeps them: a count per value.
    Histogram histogram;
    for (int64_t value : c.sorted) ++histogram[value];
    EXPECT_DOUBLE_EQ(percentile(histogram, c.percent), c.expected) << c.name;
  }
}

}  // namespace

#include "study/statistics.h"

#include <gtest/gtest.h>

namespace {

TEST(Statistics, WilsonInterval) {
  // Reference values computed separately (Python, the score interval's
  // closed form with z = 1.959963984540054), rounded to six places.
  struct Case {
    int64_t successes, trials;
    double low, high;
  };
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

// Reference values from statsmodels' SurvfuncRight (summary, quantile and
// quantile_ci) on the same times, computed separately.
TEST(Statistics, KaplanMeierWithCensoredRunsAndTheMedianInterval) {
  struct Case {
    const char* name;
    Histogram events, censored;
    std::vector<double> survival, se;  // per event time
    bool reached;
    int64_t median;
    bool low_found;
    int64_t low;
    bool high_bounded;
    int64_t high;
  };
  const Case cases[] = {
      {"censorings tied with events stay at risk; the interval is unbounded above",
       {{10, 1}, {20, 2}, {30, 3}, {50, 1}, {60, 2}},
       {{20, 1}, {40, 2}, {60, 1}, {70, 3}},
       {0.937500, 0.812500, 0.609375, 0.522321, 0.348214},
       {0.060515, 0.097578, 0.125183, 0.134197, 0.134567},
       true, 60, true, 30, false, 0},
      {"coarse steps: the estimate jumps past one half",
       {{10, 40}, {20, 30}, {30, 10}},
       {{30, 20}},
       {0.6, 0.3, 0.2},
       {0.048990, 0.045826, 0.040000},
       true, 20, true, 10, true, 20},
  };
  for (const Case& c : cases) {
    const std::vector<SurvivalStep> steps = kaplan_meier(c.events, c.censored);
    ASSERT_EQ(steps.size(), c.survival.size()) << c.name;
    for (size_t i = 0; i < steps.size(); ++i) {
      EXPECT_NEAR(steps[i].survival, c.survival[i], 1e-6) << c.name << ", step " << i;
      EXPECT_NEAR(steps[i].se, c.se[i], 1e-6) << c.name << ", step " << i;
    }
    const SurvivalQuantile median = survival_quantile(steps, 0.5);
    EXPECT_EQ(median.reached, c.reached) << c.name;
    EXPECT_EQ(median.value, c.median) << c.name;
    EXPECT_EQ(median.low_found, c.low_found) << c.name;
    EXPECT_EQ(median.low, c.low) << c.name;
    EXPECT_EQ(median.high_bounded, c.high_bounded) << c.name;
    EXPECT_EQ(median.high, c.high) << c.name;
  }
  // Every run censored: no step, no median, no interval.
  const SurvivalQuantile none = survival_quantile(kaplan_meier({}, {{100, 5}}), 0.5);
  EXPECT_FALSE(none.reached);
  EXPECT_FALSE(none.low_found);
}

TEST(Statistics, McNemarExactTest) {
  // statsmodels' mcnemar(table, exact=True).pvalue for these discordant counts.
  struct Case {
    int64_t first_only, second_only;
    double p;
  };
  const Case cases[] = {{3, 0, 0.25}, {10, 4, 0.1795654296875}, {0, 0, 1.0}, {25, 40, 0.08168153394154003},
                        {1, 1, 1.0}};
  for (const Case& c : cases) {
    EXPECT_NEAR(mcnemar_exact_p(c.first_only, c.second_only), c.p, 1e-12 + 1e-9 * c.p)
        << c.first_only << " against " << c.second_only;
  }
}

TEST(Statistics, PairedDifferenceIntervalHoldsTheDifference) {
  const PairedTable tables[] = {{47, 18, 12, 123}, {0, 0, 0, 200}, {0, 30, 0, 0}, {5, 0, 9, 86}};
  for (const PairedTable& t : tables) {
    const double n = static_cast<double>(t.both + t.first_only + t.second_only + t.neither);
    const double difference = static_cast<double>(t.first_only - t.second_only) / n;
    const Interval interval = paired_difference_interval(t);
    EXPECT_LE(interval.low, difference);
    EXPECT_GE(interval.high, difference);
    EXPECT_GE(interval.low, -1.0);
    EXPECT_LE(interval.high, 1.0);
    // Never a single point: even no discordant pair leaves room both ways.
    EXPECT_LT(interval.low, interval.high);
  }
}

}  // namespace

TEST(Statistics, RareRatesKeepTwoSignificantDigits) {
  const struct {
    double rate;
    const char* text;
  } cases[] = {
      {0.0, "0.000"},          {1.0, "1.000"},           {0.25, "0.250"},
      {0.01, "0.010"},         {1.0 / 3000, "0.00033"},  {2999.0 / 3000, "0.99967"},
      {0.0057, "0.0057"},      {0.00999, "0.0100"},      {1e-7, "0.00000010"},
      {1 - 1e-16, "1.000"},    {1e-17, "0.000"},         {6.9e-10, "0.00000000069"},
      {2.5e-11, "0.000000000025"}, {1 - 1e-10, "0.99999999990"},
  };
  for (const auto& c : cases) EXPECT_EQ(rate_text(c.rate), c.text) << c.rate;
}

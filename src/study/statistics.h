// The few statistics a batch summary needs.
#ifndef QUAVEL_STUDY_STATISTICS_H_
#define QUAVEL_STUDY_STATISTICS_H_

#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct Interval {
  double low = 0;
  double high = 0;
};

// The 95 % Wilson score interval for a proportion of `successes` in
// `trials`. REQUIRES: 0 <= successes <= trials, trials > 0.
Interval wilson_interval(int64_t successes, int64_t trials);

// The exact (Clopper-Pearson) 95 % interval for a proportion of
// `successes` in `trials`: the rates p whose binomial tails P(X >= k) and
// P(X <= k) are each at least 2.5 %, found from the regularized incomplete
// beta function. REQUIRES: 0 <= successes <= trials, trials > 0.
Interval clopper_pearson_interval(int64_t successes, int64_t trials);

// A rate (0 ... 1) with three decimals, or with as many as show its first
// two significant digits when it, or its distance from 1, is smaller than
// 0.01: one tour in 3000 runs is "0.00033", not "0.000"; down to 1e-12,
// below which it is rounding. quavel-plot prints rates by the same rule.
std::string rate_text(double rate);

// A rate, or its distance from 1, below this is rounding (a Wilson bound
// of 10 in 10 is 0.9999999999999999), not a rate of any study.
constexpr double kRateRounding = 1e-12;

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

// --- Times to an event, some runs censored --------------------------------

// One step of the Kaplan-Meier estimate: at a time when events happened.
struct SurvivalStep {
  int64_t time = 0;
  int64_t at_risk = 0;   // runs whose time (event or censoring) is >= time
  int64_t events = 0;    // runs whose event came at time
  double survival = 1;   // the estimate of P(T > time)
  double se = 0;         // its standard error (Greenwood); NaN once every run at risk had its event
};

// The Kaplan-Meier estimate from the event times and the censoring times
// (a run censored at t counts as at risk at t), one step per event time,
// ascending. The products are taken as sums of logarithms, as statsmodels'
// SurvfuncRight does, so that the two agree to the last bits.
std::vector<SurvivalStep> kaplan_meier(const Histogram& events, const Histogram& censored);

// A quantile of the estimate with its confidence interval.
struct SurvivalQuantile {
  bool reached = false;  // the estimate fell below 1 - p: `value` holds
  int64_t value = 0;     // the first event time where the survival is below 1 - p
  bool low_found = false;  // the interval exists (some step's test accepts)
  int64_t low = 0;
  bool high_bounded = false;  // the upper end is a time; otherwise it is unbounded
  int64_t high = 0;
};

// The p-quantile (0.5: the median) and its 95 % interval, found by
// inverting tests on the log(-log) scale (Brookmeyer-Crowley, as SAS's
// LIFETEST and statsmodels' SurvfuncRight.quantile_ci with its default
// "cloglog" do): the interval runs from the first step whose test accepts
// to the step after the last that does (unbounded when that was the last).
SurvivalQuantile survival_quantile(const std::vector<SurvivalStep>& steps, double p);

// --- Paired outcomes -----------------------------------------------------

// Two runs per seed, one under each of two settings, each a success or not.
struct PairedTable {
  int64_t both = 0;
  int64_t first_only = 0;
  int64_t second_only = 0;
  int64_t neither = 0;
};

// McNemar's exact test: two-sided binomial p-value of the discordant pairs
// (as statsmodels' mcnemar with exact=True): min(1, 2 P(X <= min(b, c)))
// for X ~ Binomial(b + c, 1/2); 1 when there are none.
double mcnemar_exact_p(int64_t first_only, int64_t second_only);

// The 95 % interval of the difference of the success rates, first minus
// second, of paired runs: Newcombe's hybrid score interval (his method 10),
// built from the Wilson intervals of the two rates and the correlation of
// the pairs. REQUIRES: the table has a pair.
Interval paired_difference_interval(const PairedTable& table);

#endif  // QUAVEL_STUDY_STATISTICS_H_

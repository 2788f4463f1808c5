#include "study/statistics.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

std::string rate_text(double rate) {
  // Above kRateRounding lie the real rates of long studies and hunts (one
  // tour in 36 million runs has its exact interval's low end at 6.9e-10).
  const double rare = std::min(rate, 1 - rate);
  int decimals = 3;
  if (rare > kRateRounding && rare < 0.01) decimals = 1 - static_cast<int>(std::floor(std::log10(rare)));
  char text[32];
  std::snprintf(text, sizeof text, "%.*f", decimals, rate);
  return text;
}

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

namespace {

// The continued fraction of the incomplete beta function (modified
// Lentz's method), for x < (a + 1) / (a + b + 2), where it converges fast.
double beta_fraction(double a, double b, double x) {
  constexpr double kTiny = 1e-300;
  double c = 1;
  double d = 1 - (a + b) * x / (a + 1);
  if (std::fabs(d) < kTiny) d = kTiny;
  d = 1 / d;
  double h = d;
  for (int m = 1; m <= 10000; ++m) {
    const double m2 = 2.0 * m;
    double aa = m * (b - m) * x / ((a + m2 - 1) * (a + m2));
    d = 1 + aa * d;
    if (std::fabs(d) < kTiny) d = kTiny;
    c = 1 + aa / c;
    if (std::fabs(c) < kTiny) c = kTiny;
    d = 1 / d;
    h *= d * c;
    aa = -(a + m) * (a + b + m) * x / ((a + m2) * (a + m2 + 1));
    d = 1 + aa * d;
    if (std::fabs(d) < kTiny) d = kTiny;
    c = 1 + aa / c;
    if (std::fabs(c) < kTiny) c = kTiny;
    d = 1 / d;
    const double step = d * c;
    h *= step;
    if (std::fabs(step - 1) < 1e-15) break;
  }
  return h;
}

// The regularized incomplete beta function I_x(a, b), a, b > 0.
double incomplete_beta(double a, double b, double x) {
  if (x <= 0) return 0;
  if (x >= 1) return 1;
  const double front =
      std::exp(std::lgamma(a + b) - std::lgamma(a) - std::lgamma(b) + a * std::log(x) + b * std::log1p(-x));
  if (x < (a + 1) / (a + b + 2)) return front * beta_fraction(a, b, x) / a;
  return 1 - front * beta_fraction(b, a, 1 - x) / b;
}

// The p in [0, 1] where the increasing function f crosses `target`, by
// bisection to the last bits.
template <class F>
double crossing(F&& f, double target) {
  double low = 0, high = 1;
  for (int k = 0; k < 200 && high - low > 1e-17; ++k) {
    const double middle = (low + high) / 2;
    if (middle <= low || middle >= high) break;
    (f(middle) < target ? low : high) = middle;
  }
  return (low + high) / 2;
}

}  // namespace

Interval clopper_pearson_interval(int64_t successes, int64_t trials) {
  const double k = static_cast<double>(successes);
  const double n = static_cast<double>(trials);
  constexpr double kTail = 0.025;
  Interval interval{0, 1};
  // P(X >= k | p) = I_p(k, n - k + 1) grows with p; the low end is where it is 2.5 %.
  if (successes > 0) interval.low = crossing([&](double p) { return incomplete_beta(k, n - k + 1, p); }, kTail);
  // P(X <= k | p) = 1 - I_p(k + 1, n - k) falls with p; the high end is where it is 2.5 %.
  if (successes < trials) {
    interval.high = crossing([&](double p) { return incomplete_beta(k + 1, n - k, p); }, 1 - kTail);
  }
  return interval;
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

std::vector<SurvivalStep> kaplan_meier(const Histogram& events, const Histogram& censored) {
  int64_t at_risk = histogram_total(events) + histogram_total(censored);
  std::vector<SurvivalStep> steps;
  double log_survival = 0;
  double greenwood = 0;  // the sum of d / (n (n - d)); NaN once d = n
  auto censored_at = censored.begin();
  for (const auto& [time, count] : events) {
    // Runs censored before this time have left the risk set.
    while (censored_at != censored.end() && censored_at->first < time) {
      at_risk -= censored_at->second;
      ++censored_at;
    }
    SurvivalStep step;
    step.time = time;
    step.at_risk = at_risk;
    step.events = count;
    const double n = static_cast<double>(at_risk);
    const double d = static_cast<double>(count);
    const double kept = 1 - d / n;
    if (kept < 1e-16) {
      step.survival = 0;
      log_survival = -INFINITY;
    } else {
      log_survival += std::log(kept);
      step.survival = std::exp(log_survival);
    }
    greenwood = count == at_risk ? NAN : greenwood + d / (n * (n - d));
    step.se = std::sqrt(greenwood) * step.survival;
    steps.push_back(step);
    at_risk -= count;
  }
  return steps;
}

SurvivalQuantile survival_quantile(const std::vector<SurvivalStep>& steps, double p) {
  SurvivalQuantile q;
  for (const SurvivalStep& step : steps) {
    if (step.survival < 1 - p) {
      q.reached = true;
      q.value = step.time;
      break;
    }
  }
  const double z = 1.959963984540054;
  const double target = std::log(-std::log(1 - p));
  size_t first = steps.size(), last = 0;
  for (size_t i = 0; i < steps.size(); ++i) {
    const double s = steps[i].survival;
    // log(-log S) and its slope -1 / (S log S); a step with S = 0 or no
    // standard error tests nothing (NaN compares false, as in numpy).
    const double r = (std::log(-std::log(s)) - target) / (-1 / (s * std::log(s)) * steps[i].se);
    if (std::fabs(r) <= z) {
      if (first == steps.size()) first = i;
      last = i;
    }
  }
  if (first == steps.size()) return q;
  q.low_found = true;
  q.low = steps[first].time;
  q.high_bounded = last + 1 < steps.size();
  if (q.high_bounded) q.high = steps[last + 1].time;
  return q;
}

double mcnemar_exact_p(int64_t first_only, int64_t second_only) {
  const int64_t n = first_only + second_only;
  const int64_t k = std::min(first_only, second_only);
  if (n == 0) return 1;
  // P(X <= k), term by term from the logarithms of the binomial weights.
  const double log_half_n = static_cast<double>(n) * std::log(0.5);
  const double ln = std::lgamma(static_cast<double>(n) + 1);
  double tail = 0;
  for (int64_t j = 0; j <= k; ++j) {
    tail += std::exp(ln - std::lgamma(static_cast<double>(j) + 1) - std::lgamma(static_cast<double>(n - j) + 1) +
                     log_half_n);
  }
  return std::min(1.0, 2 * tail);
}

Interval paired_difference_interval(const PairedTable& t) {
  const double a = static_cast<double>(t.both), b = static_cast<double>(t.first_only);
  const double c = static_cast<double>(t.second_only), d = static_cast<double>(t.neither);
  const double n = a + b + c + d;
  const double p1 = (a + b) / n, p2 = (a + c) / n;
  const Interval w1 = wilson_interval(t.both + t.first_only, t.both + t.first_only + t.second_only + t.neither);
  const Interval w2 = wilson_interval(t.both + t.second_only, t.both + t.first_only + t.second_only + t.neither);
  // The correlation of the pairs' outcomes; 0 where a margin is empty.
  const double margins = (a + b) * (c + d) * (a + c) * (b + d);
  const double phi = margins > 0 ? (a * d - b * c) / std::sqrt(margins) : 0;
  const double delta = p1 - p2;
  const double down = std::sqrt(std::max(0.0, (p1 - w1.low) * (p1 - w1.low) -
                                                  2 * phi * (p1 - w1.low) * (w2.high - p2) +
                                                  (w2.high - p2) * (w2.high - p2)));
  const double up = std::sqrt(std::max(0.0, (w1.high - p1) * (w1.high - p1) -
                                                2 * phi * (w1.high - p1) * (p2 - w2.low) +
                                                (p2 - w2.low) * (p2 - w2.low)));
  return Interval{std::max(-1.0, delta - down), std::min(1.0, delta + up)};
}

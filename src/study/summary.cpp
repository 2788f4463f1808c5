#include "study/summary.h"

#include <array>
#include <cmath>
#include <map>
#include <cstdio>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "study/grid.h"
#include "study/paired_comparison.h"
#include "study/protocol_options.h"
#include "study/values.h"

namespace {

constexpr Outcome kOutcomes[3] = {Outcome::kTour, Outcome::kLocalMinimum, Outcome::kNoSolution};

std::string fixed(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

// A percentile as the table shows it: whole numbers without decimals.
std::string sweeps_text(double value) { return value == std::floor(value) ? fixed(value, 0) : fixed(value, 1); }

// The keys whose values differ between combinations: NROW and NCOLUMN as
// one "board" when several boards are given, then the grid's keys.
std::string combination_label(const BatchPlan& plan, const Parameters& p) {
  std::string label = "board " + board_text(p.NROW, p.NCOLUMN);
  for (const GridAxis& axis : plan.axes) {
    label += std::string(", ") + kParameterKeys[axis.key].name + " " + std::to_string(parameter_value(p, axis.key));
  }
  return label;
}

nlohmann::json histogram_json(const Histogram& histogram) {
  nlohmann::json pairs = nlohmann::json::array();
  for (const auto& [value, count] : histogram) pairs.push_back({value, count});
  return pairs;
}

nlohmann::json parameters_json(const Parameters& p) {
  nlohmann::json values;
  for (int k = 0; k < kParameterKeyCount; ++k) values[kParameterKeys[k].name] = parameter_value(p, k);
  return values;
}


// "median M, maximum X" of a histogram that is not empty.
std::string median_and_maximum(const Histogram& histogram) {
  return "median " + sweeps_text(percentile(histogram, 50)) + ", maximum " +
         std::to_string(histogram.rbegin()->first);
}

// "  NAME  COUNT  RATE  LOW .. HIGH" of the outcome table.
std::string outcome_line(const char* name, int64_t count, int64_t runs) {
  const Interval interval = wilson_interval(count, runs);
  char line[128];
  std::snprintf(line, sizeof line, "  %-14s %7lld   %s   %s .. %s\n", name, static_cast<long long>(count),
                rate_text(static_cast<double>(count) / static_cast<double>(runs)).c_str(),
                rate_text(interval.low).c_str(), rate_text(interval.high).c_str());
  return line;
}

// The lab's lines of a summary, after the network's outcomes.
std::string lab_summary_text(const CombinationSummary& s) {
  std::string text = outcome_line("lab: tour after repair and join", s.lab_tours, s.runs);
  text += "  lab: moves changed by the repair: " + median_and_maximum(s.lab_moves_changed);
  text += s.lab_joins.empty() ? std::string("; no 2-factor, nothing joined\n")
                              : "; joins: " + median_and_maximum(s.lab_joins) + "\n";
  return text;
}

// The median of the sweeps to settle, runs that never settled counted as
// censored at their last sweep.
SurvivalQuantile settle_median(const CombinationSummary& s) {
  return survival_quantile(kaplan_meier(s.settled_at, s.unsettled_sweeps), 0.5);
}

std::string survival_text(const CombinationSummary& s) {
  const SurvivalQuantile median = settle_median(s);
  std::string text = "  sweeps to settle, unsettled runs censored (Kaplan-Meier): median ";
  text += median.reached ? std::to_string(median.value) : std::string("not reached");
  text += ", 95% interval ";
  if (median.low_found) {
    text += std::to_string(median.low) + " .. " + (median.high_bounded ? std::to_string(median.high) : "unbounded");
  } else {
    text += "none (the estimate jumps across 1/2 between two tests)";
  }
  const int64_t censored = histogram_total(s.unsettled_sweeps);
  text += " (" + std::to_string(histogram_total(s.settled_at)) + " settled, " + std::to_string(censored) +
          " censored";
  if (censored > 0) text += " at " + std::to_string(s.unsettled_sweeps.rbegin()->first);
  return text + ")\n";
}

// How near the runs came to a tour.
std::string near_miss_text(const CombinationSummary& s) {
  std::string text;
  if (!s.longest_cycle.empty() && s.parameters.N > 0) {
    const double n = s.parameters.N;
    text += "  longest cycle: median " + fixed(percentile(s.longest_cycle, 50) / n, 3) + " of the squares, minimum " +
            fixed(static_cast<double>(s.longest_cycle.begin()->first) / n, 3) + " (" +
            std::to_string(histogram_total(s.longest_cycle)) + " runs of cycles)\n";
  }
  text += "  unsettled squares at the end: median " + sweeps_text(percentile(s.unsettled_squares, 50)) +
          ", maximum " + std::to_string(s.unsettled_squares.rbegin()->first) + "\n";
  return text;
}

nlohmann::json rate_json(int64_t count, int64_t runs) {
  const Interval interval = wilson_interval(count, runs);
  return {{"count", count},
          {"rate", static_cast<double>(count) / static_cast<double>(runs)},
          {"interval95", {interval.low, interval.high}}};
}

// The Kaplan-Meier estimate: its steps and the median with its interval
// (null where it does not exist or is unbounded).
nlohmann::json survival_json(const CombinationSummary& s) {
  const std::vector<SurvivalStep> steps = kaplan_meier(s.settled_at, s.unsettled_sweeps);
  const SurvivalQuantile median = survival_quantile(steps, 0.5);
  nlohmann::json curve = nlohmann::json::array();
  for (const SurvivalStep& step : steps) {
    curve.push_back({step.time, step.at_risk, step.events, step.survival,
                     std::isnan(step.se) ? nlohmann::json(nullptr) : nlohmann::json(step.se)});
  }
  auto or_null = [](bool present, int64_t value) { return present ? nlohmann::json(value) : nlohmann::json(nullptr); };
  return {{"settled", histogram_total(s.settled_at)},
          {"censored", histogram_total(s.unsettled_sweeps)},
          {"censored_at", histogram_json(s.unsettled_sweeps)},
          {"median", or_null(median.reached, median.value)},
          {"interval95", {or_null(median.low_found, median.low), or_null(median.high_bounded, median.high)}},
          {"curve", curve}};
}

// The paired comparisons after all combinations.
std::string paired_text(const BatchPlan& plan, const std::vector<CombinationSummary>& summaries) {
  std::string text;
  for (const PairedComparison& c : paired_comparisons(plan, summaries)) {
    const CombinationSummary& x = summaries[c.first];
    const CombinationSummary& y = summaries[c.second];
    const double n = static_cast<double>(x.runs);
    text += "paired, same seeds: " + combination_label(plan, x.parameters) + " against " + c.varied + " " +
            (c.key < 0 ? board_text(y.parameters.NROW, y.parameters.NCOLUMN)
                         : std::to_string(parameter_value(y.parameters, c.key))) +
            "\n";
    char line[256];
    std::snprintf(line, sizeof line,
                  "  tours in both %lld, first only %lld, second only %lld, neither %lld\n"
                  "  tour rate difference %+.3f, 95%% interval %+.3f .. %+.3f (Newcombe); McNemar exact p = %.4g\n",
                  static_cast<long long>(c.table.both), static_cast<long long>(c.table.first_only),
                  static_cast<long long>(c.table.second_only), static_cast<long long>(c.table.neither),
                  static_cast<double>(c.table.first_only - c.table.second_only) / n, c.difference.low,
                  c.difference.high, c.p_value);
    text += line;
  }
  return text;
}

nlohmann::json lab_summary_json(const CombinationSummary& s) {
  nlohmann::json lab;
  lab["tour"] = rate_json(s.lab_tours, s.runs);
  for (const auto& [key, histogram] : {std::pair<const char*, const Histogram*>{"moves_changed", &s.lab_moves_changed},
                                       std::pair<const char*, const Histogram*>{"joins", &s.lab_joins}}) {
    nlohmann::json figure = {{"runs", histogram_total(*histogram)}, {"histogram", histogram_json(*histogram)}};
    if (!histogram->empty()) {
      figure["median"] = percentile(*histogram, 50);
      figure["max"] = histogram->rbegin()->first;
    }
    lab[key] = figure;
  }
  return lab;
}

}  // namespace

void tally_run(const RunRow& row, uint32_t first_seed, CombinationSummary* summary) {
  ++summary->runs;
  ++summary->outcomes[static_cast<int>(row.outcome)];
  if (row.settled_at >= 0) {
    ++summary->settled_at[row.settled_at];
  } else {
    ++summary->unsettled_sweeps[row.sweeps];
  }
  if (row.end == End::kRepeats) {
    ++summary->repeats;
    ++summary->repeat_periods[row.period];
  }
  ++summary->unsettled_squares[row.unsettled_squares];
  if (row.form == Form::kCycles && !row.cycle_lengths.empty()) ++summary->longest_cycle[row.cycle_lengths.back()];
  if (!summary->tours.empty()) summary->tours[row.seed - first_seed] = row.outcome == Outcome::kTour;
  if (row.outcome == Outcome::kLocalMinimum && row.form == Form::kCycles) {
    ++summary->minimum_cycles[static_cast<int64_t>(row.cycle_lengths.size())];
    for (int32_t length : row.cycle_lengths) ++summary->minimum_lengths[length];
  }
  if (row.joined) {
    summary->lab_tours += row.closing.verified;
    ++summary->lab_moves_changed[row.closing.moves_changed];
    if (row.closing.cycles_before >= 0) ++summary->lab_joins[row.closing.joins];
  }
}

namespace {

void add_histogram(const Histogram& from, Histogram* to) {
  auto hint = to->begin();
  for (const auto& [value, count] : from) {
    hint = to->lower_bound(value);
    if (hint != to->end() && hint->first == value) {
      hint->second += count;
    } else {
      hint = to->emplace_hint(hint, value, count);
    }
  }
}

}  // namespace

void merge_summary(const CombinationSummary& part, CombinationSummary* summary) {
  summary->runs += part.runs;
  for (int k = 0; k < 3; ++k) summary->outcomes[k] += part.outcomes[k];
  add_histogram(part.settled_at, &summary->settled_at);
  add_histogram(part.unsettled_sweeps, &summary->unsettled_sweeps);
  summary->repeats += part.repeats;
  add_histogram(part.repeat_periods, &summary->repeat_periods);
  add_histogram(part.unsettled_squares, &summary->unsettled_squares);
  add_histogram(part.longest_cycle, &summary->longest_cycle);
  add_histogram(part.minimum_cycles, &summary->minimum_cycles);
  add_histogram(part.minimum_lengths, &summary->minimum_lengths);
  summary->lab_tours += part.lab_tours;
  add_histogram(part.lab_moves_changed, &summary->lab_moves_changed);
  add_histogram(part.lab_joins, &summary->lab_joins);
}

std::string summarize_rows(const BatchPlan& plan, uint64_t count,
                           const std::function<std::string(uint64_t, RunRow*)>& row_at,
                           std::vector<CombinationSummary>* summaries) {
  summaries->clear();
  const RunSpan part = part_combinations(plan);
  // The combinations by their nine values: a grid may have millions.
  std::map<std::array<int32_t, kParameterKeyCount>, size_t> index;
  const auto values_of = [](const Parameters& p) {
    std::array<int32_t, kParameterKeyCount> values{};
    for (int k = 0; k < kParameterKeyCount; ++k) values[static_cast<size_t>(k)] = parameter_value(p, k);
    return values;
  };
  std::vector<CombinationSummary> all(static_cast<size_t>(part.end - part.first));
  const uint64_t per_combination = static_cast<uint64_t>(plan.last_seed) - plan.first_seed + 1;
  for (size_t i = 0; i < all.size(); ++i) {
    all[i].parameters = plan_combination(plan, part.first + i);
    index.emplace(values_of(all[i].parameters), i);
    if (pairs_anything(plan)) all[i].tours.assign(static_cast<size_t>(per_combination), false);
  }
  RunRow row;
  size_t last = 0;
  for (uint64_t k = 0; k < count; ++k) {
    std::string problem = row_at(k, &row);
    if (!problem.empty()) return problem;
    const auto values = values_of(row.parameters);
    if (all.empty() || values != values_of(all[last].parameters)) {
      const auto found = index.find(values);
      if (found == index.end()) {
        return "row " + std::to_string(k) + " ran parameters that are not a combination of the study";
      }
      last = found->second;
    }
    if (row.seed < plan.first_seed || row.seed > plan.last_seed) {
      return "row " + std::to_string(k) + " ran seed " + std::to_string(row.seed) + ", not one of the study's " +
             std::to_string(plan.first_seed) + ".." + std::to_string(plan.last_seed);
    }
    tally_run(row, plan.first_seed, &all[last]);
  }
  for (CombinationSummary& summary : all) {
    if (summary.runs > 0) summaries->push_back(std::move(summary));
  }
  return "";
}

std::string summary_text(const BatchPlan& plan, const std::vector<CombinationSummary>& summaries) {
  std::string text = plan.protocol.is_programs() ? "" : protocol_line(plan.protocol);
  for (const CombinationSummary& s : summaries) {
    text += combination_label(plan, s.parameters) + ": " + std::to_string(s.runs) + " runs in " +
            fixed(s.seconds, 3) + " s, " + fixed(s.seconds > 0 ? static_cast<double>(s.runs) / s.seconds : 0, 1) +
            " runs/s\n";
    text += "  outcome          count    rate   95% interval\n";
    for (Outcome outcome : kOutcomes) {
      text += outcome_line(outcome_name(outcome), s.outcomes[static_cast<int>(outcome)], s.runs);
    }
    // No solution, split by how the runs ended.
    const int64_t drifting = s.outcomes[static_cast<int>(Outcome::kNoSolution)] - s.repeats;
    text += outcome_line("  repeats", s.repeats, s.runs);
    text += outcome_line("  drifting", drifting, s.runs);
    if (s.repeats > 0) {
      text += "  repeating runs: period median " + sweeps_text(percentile(s.repeat_periods, 50)) + ", maximum " +
              std::to_string(s.repeat_periods.rbegin()->first) + " sweeps\n";
    }
    if (s.settled_at.empty()) {
      text += "  sweeps to settle: no run settled\n";
    } else {
      text += "  sweeps to settle: median " + sweeps_text(percentile(s.settled_at, 50)) + ", 90th percentile " +
              sweeps_text(percentile(s.settled_at, 90)) + ", maximum " + std::to_string(s.settled_at.rbegin()->first) +
              " (" + std::to_string(histogram_total(s.settled_at)) + " settled runs)\n";
    }
    text += survival_text(s);
    text += near_miss_text(s);
    if (plan.join) text += lab_summary_text(s);
  }
  text += paired_text(plan, summaries);
  return text;
}

nlohmann::json summary_json(const BatchPlan& plan, const std::vector<CombinationSummary>& summaries) {
  nlohmann::json document;
  document["parameters"] = parameters_json(plan.parameters);
  // The keys whose values differ between combinations, in file order.
  document["varied"] = nlohmann::json::array();
  for (int k = 0; k < kParameterKeyCount; ++k) {
    bool varied = false;
    for (const CombinationSummary& s : summaries) {
      varied = varied || parameter_value(s.parameters, k) != parameter_value(summaries.front().parameters, k);
    }
    if (varied) document["varied"].push_back(kParameterKeys[k].name);
  }
  document["seeds"] = {{"first", plan.first_seed}, {"last", plan.last_seed}};
  if (!plan.protocol.is_programs()) document["protocol"] = protocol_json(plan.protocol);
  document["part"] = {{"index", plan.part}, {"count", plan.part_count}};
  document["threads"] = plan.threads;
  document["combinations"] = nlohmann::json::array();
  for (const CombinationSummary& s : summaries) {
    nlohmann::json entry;
    entry["board"] = board_text(s.parameters.NROW, s.parameters.NCOLUMN);
    entry["nrow"] = s.parameters.NROW;
    entry["ncolumn"] = s.parameters.NCOLUMN;
    entry["parameters"] = parameters_json(s.parameters);
    entry["runs"] = s.runs;
    for (Outcome outcome : kOutcomes) {
      entry["outcomes"][outcome_name(outcome)] = rate_json(s.outcomes[static_cast<int>(outcome)], s.runs);
    }
    nlohmann::json settle = {{"runs", histogram_total(s.settled_at)}, {"histogram", histogram_json(s.settled_at)}};
    if (!s.settled_at.empty()) {
      settle["median"] = percentile(s.settled_at, 50);
      settle["p90"] = percentile(s.settled_at, 90);
      settle["max"] = s.settled_at.rbegin()->first;
    }
    entry["settled_at"] = settle;
    entry["settle_survival"] = survival_json(s);
    const int64_t repeats = s.repeats;
    const int64_t drifting = s.outcomes[static_cast<int>(Outcome::kNoSolution)] - s.repeats;
    entry["no_solution_ends"]["repeats"] = rate_json(repeats, s.runs);
    entry["no_solution_ends"]["repeats"]["periods"] = histogram_json(s.repeat_periods);
    entry["no_solution_ends"]["drifting"] = rate_json(drifting, s.runs);
    nlohmann::json longest = {{"runs", histogram_total(s.longest_cycle)},
                              {"histogram", histogram_json(s.longest_cycle)}};
    if (!s.longest_cycle.empty() && s.parameters.N > 0) {
      longest["median_share"] = percentile(s.longest_cycle, 50) / static_cast<double>(s.parameters.N);
    }
    entry["near_miss"] = {{"longest_cycle", longest},
                          {"unsettled_squares",
                           {{"runs", histogram_total(s.unsettled_squares)},
                            {"median", percentile(s.unsettled_squares, 50)},
                            {"max", s.unsettled_squares.rbegin()->first},
                            {"histogram", histogram_json(s.unsettled_squares)}}}};
    entry["local_minima"] = {{"runs", histogram_total(s.minimum_cycles)},
                             {"cycles", histogram_json(s.minimum_cycles)},
                             {"cycle_lengths", histogram_json(s.minimum_lengths)}};
    if (plan.join) entry["lab_join"] = lab_summary_json(s);
    entry["seconds"] = s.seconds;
    entry["runs_per_second"] = s.seconds > 0 ? static_cast<double>(s.runs) / s.seconds : 0.0;
    document["combinations"].push_back(entry);
  }
  document["paired"] = nlohmann::json::array();
  for (const PairedComparison& c : paired_comparisons(plan, summaries)) {
    const double n = static_cast<double>(summaries[c.first].runs);
    document["paired"].push_back(
        {{"first", c.first},
         {"second", c.second},
         {"varied", c.varied},
         {"table",
          {{"both", c.table.both},
           {"first_only", c.table.first_only},
           {"second_only", c.table.second_only},
           {"neither", c.table.neither}}},
         {"difference", static_cast<double>(c.table.first_only - c.table.second_only) / n},
         {"interval95", {c.difference.low, c.difference.high}},
         {"mcnemar_exact_p", c.p_value}});
  }
  return document;
}

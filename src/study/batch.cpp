#include "batch.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <functional>
#include <iostream>
#include <map>
#include <stdexcept>
#include <mutex>
#include <new>
#include <system_error>
#include <string_view>
#include <thread>

#include <nlohmann/json.hpp>

#include "arguments.h"
#include "control/console.h"
#include "control/run.h"
#include "move_shape.h"
#include "platform/memory.h"
#include "statistics.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr Outcome kOutcomes[3] = {Outcome::kTour, Outcome::kLocalMinimum, Outcome::kNoSolution};

const char* form_name(Form form) {
  switch (form) {
    case Form::kUnsettled:
      return "";
    case Form::kCycles:
      return "cycles";
    case Form::kOther:
      return "other";
  }
  return "";
}

// Whether two boards of as many squares are compared.
bool pairs_boards(const BatchPlan& plan) {
  return plan.boards.size() == 2 &&
         square_count(plan.boards[0].nrow, plan.boards[0].ncolumn) ==
             square_count(plan.boards[1].nrow, plan.boards[1].ncolumn);
}

// Whether the plan has anything to compare in pairs: a key of two values,
// or two boards of as many squares.
bool pairs_anything(const BatchPlan& plan) {
  if (pairs_boards(plan)) return true;
  for (const GridAxis& axis : plan.axes) {
    if (axis.values.size() == 2) return true;
  }
  return false;
}

// A finished run and when it ran, in seconds since the batch began.
struct Timed {
  RunRow row;
  size_t combination = 0;  // index into the plan's combinations
  double started = 0;
  double finished = 0;
};

double since(Clock::time_point begin) { return std::chrono::duration<double>(Clock::now() - begin).count(); }

void show_progress(uint64_t done, uint64_t total, double seconds) {
  std::fprintf(stderr, "\rquavel-lab: %llu of %llu runs, %.1f runs/s ", static_cast<unsigned long long>(done),
               static_cast<unsigned long long>(total), seconds > 0 ? static_cast<double>(done) / seconds : 0.0);
  std::fflush(stderr);
}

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

// True once `stream` has lost text. std::cout writes through C's stdout,
// whose buffer takes the next text after a failed write as if all were
// well: only stdout's error flag tells.
bool output_lost(const std::ostream& stream) { return !stream || (&stream == &std::cout && std::ferror(stdout)); }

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

const char* end_name(End end) {
  switch (end) {
    case End::kSettled:
      return "";
    case End::kRepeats:
      return "repeats";
    case End::kDrifting:
      return "drifting";
  }
  return "";
}

Parameters on_board(Parameters p, BoardSize board) {
  p.NROW = board.nrow;
  p.NCOLUMN = board.ncolumn;
  p.N = square_count(board.nrow, board.ncolumn);
  return p;
}

std::string plan_grid(const std::vector<std::string>& sets, bool boards_given, bool confirmed,
                      const std::string& part, BatchPlan* plan) {
  plan->axes.clear();
  for (const std::string& text : sets) {
    GridAxis axis;
    // Without confirmation no axis may pass the limit on its own; with it,
    // an axis still stops at ten million values, a week of the quickest runs.
    const std::string problem = read_grid_axis(text, &axis, confirmed ? 10'000'000 : kGridLimit);
    if (!problem.empty()) {
      // Only the count of values is what --large-grid changes.
      const bool too_many = !confirmed && problem.ends_with(" values");
      return problem + (too_many ? " (--large-grid allows more)" : "");
    }
    for (const GridAxis& earlier : plan->axes) {
      if (earlier.key == axis.key) return std::string(kParameterKeys[axis.key].name) + " is set twice by --set";
    }
    if (boards_given && (axis.key == kKeyNrow || axis.key == kKeyNcolumn)) {
      return std::string("--set ") + kParameterKeys[axis.key].name + " and --board both choose the board: use one of them";
    }
    plan->axes.push_back(std::move(axis));
  }
  const uint64_t per_board = combination_count(plan->axes);
  const uint64_t boards = plan->boards.size();
  const uint64_t count = per_board > UINT64_MAX / boards ? UINT64_MAX : per_board * boards;
  if (count > kGridLimit && !confirmed) {
    return "the grid has " + (count == UINT64_MAX ? std::string("too many") : std::to_string(count)) +
           " combinations; give --large-grid to run more than " + std::to_string(kGridLimit);
  }
  // The largest extents of any combination make the largest board.
  for (const BoardSize& board : plan->boards) {
    int64_t nrow = board.nrow, ncolumn = board.ncolumn;
    for (const GridAxis& axis : plan->axes) {
      if (axis.key == kKeyNrow) nrow = *std::max_element(axis.values.begin(), axis.values.end());
      if (axis.key == kKeyNcolumn) ncolumn = *std::max_element(axis.values.begin(), axis.values.end());
    }
    if (nrow * ncolumn > 2147483647) return "a board of the grid has more than 2147483647 squares";
  }
  if (!part.empty()) {
    const size_t slash = part.find('/');
    const std::string problem = "bad --part '" + part + "': expected K/M with 1 <= K <= M, such as 3/8";
    try {
      size_t used = 0;
      if (slash == std::string::npos || slash == 0 || part[0] < '0' || part[0] > '9') return problem;
      plan->part = std::stoull(part.substr(0, slash), &used);
      if (used != slash || slash + 1 >= part.size() || part[slash + 1] < '0' || part[slash + 1] > '9') return problem;
      plan->part_count = std::stoull(part.substr(slash + 1), &used);
      if (used != part.size() - slash - 1) return problem;
    } catch (const std::exception&) {
      return problem;
    }
    if (plan->part < 1 || plan->part > plan->part_count) return problem;
  }
  return "";
}

Parameters plan_combination(const BatchPlan& plan, uint64_t index) {
  const uint64_t per_board = combination_count(plan.axes);
  return combination(on_board(plan.parameters, plan.boards[index / per_board]), plan.axes, index % per_board);
}

RunSpan part_combinations(const BatchPlan& plan) {
  const uint64_t per_combination = static_cast<uint64_t>(plan.last_seed) - plan.first_seed + 1;
  const uint64_t combinations = combination_count(plan.axes) * plan.boards.size();
  const RunSpan runs = part_span(per_combination * combinations, plan.part, plan.part_count);
  if (runs.end == runs.first) return RunSpan{0, 0};
  return RunSpan{runs.first / per_combination, (runs.end - 1) / per_combination + 1};
}

std::string part_fits(const BatchPlan& plan, bool json) {
  // Measured peaks per combination of a batch of one run each (a grid of a
  // million), rounded up: the parameters, the summary with its histograms,
  // the summary text or the JSON document.
  uint64_t per_combination = json ? 4096 : 1536;
  // Paired comparisons keep a bit per run of each combination.
  if (pairs_anything(plan)) per_combination += (static_cast<uint64_t>(plan.last_seed) - plan.first_seed + 8) / 8;
  const RunSpan part = part_combinations(plan);
  const uint64_t count = part.end - part.first;
  const uint64_t budget = memory_budget();
  if (count <= budget / per_combination) return "";
  auto megabytes = [](uint64_t bytes) { return std::to_string((bytes + (1u << 20) - 1) >> 20); };
  return "the batch keeps a summary of each of its " + std::to_string(count) + " combinations, about " +
         megabytes(count * per_combination) + " MB, more than the " + megabytes(budget) +
         " MB this machine can give: run it in parts with --part K/M";
}

std::string fit_batch_plan(BatchPlan* plan, bool json) {
  std::string problem = part_fits(*plan, json);
  if (!problem.empty()) return problem;
  const RunSpan part = part_combinations(*plan);
  for (uint64_t i = part.first; i < part.end; ++i) {
    const Parameters combination = plan_combination(*plan, i);
    problem = state_fits(combination, 1);
    if (!problem.empty()) return problem;
    while (plan->threads > 1 && !state_fits(combination, plan->threads).empty()) --plan->threads;
  }
  return "";
}

RunSpan part_span(uint64_t total, uint64_t part, uint64_t part_count) {
  // total * part fits in 128 bits; parts differ in size by one run at most.
  const auto bound = [&](uint64_t k) {
    return static_cast<uint64_t>(static_cast<unsigned __int128>(total) * k / part_count);
  };
  return RunSpan{bound(part - 1), bound(part)};
}

RunRow study_run(const Parameters& p, uint32_t seed, bool join, ShapeScratch* scratch) {
  console_silence(true);
  // The moves as a list only for the join; the rest reads them square by
  // square off the network.
  const SeededRun run = run_seeded(p, seed, join);
  console_silence(false);
  RunRow row;
  row.parameters = p;
  row.board = BoardSize{p.NROW, p.NCOLUMN};
  row.seed = seed;
  row.sweeps = run.sweeps;
  row.settled_at = run.settled_at;
  row.outcome = run.outcome;
  row.last_flip = run.last_flip;
  const bool settled = run.settled_at >= 0;
  const ChosenShape shape = chosen_shape(p.N, settled ? &row.cycle_lengths : nullptr, scratch);
  row.unsettled_squares = shape.squares_off_two;
  if (settled) row.form = shape.cycles ? Form::kCycles : Form::kOther;
  if (join) {
    row.joined = true;
    row.closing = close_tour(p.NROW, p.NCOLUMN, run.moves, false);
  }
  if (run.settled_at < 0) {
    // The run loop found most repeats while it ran; the rest show when the
    // network sweeps on from where the run left it.
    row.period = run.period != 0 ? run.period : period_after_end(p.CHECK_MAX);
    row.end = row.period != 0 ? End::kRepeats : End::kDrifting;
  }
  return row;
}

namespace {

CsvCell number_cell(int64_t value, bool empty = false) {
  CsvCell cell;
  cell.number = value;
  cell.empty = empty;
  return cell;
}

CsvCell text_cell(std::string text) {
  CsvCell cell;
  cell.empty = text.empty();
  cell.text = std::move(text);
  return cell;
}

CsvCell real_cell(double value, bool empty = false) {
  CsvCell cell;
  cell.real = value;
  cell.empty = empty;
  return cell;
}

// How the runs ended, after the parameters.
const std::vector<CsvColumn>& end_columns() {
  using Row = const RunRow&;
  static const std::vector<CsvColumn> columns = {
      {"last_flip", false, false, [](Row r, int) { return number_cell(r.last_flip); }},
      {"end", true, true, [](Row r, int) { return text_cell(end_name(r.end)); }},
      {"period", false, true, [](Row r, int) { return number_cell(r.period, r.end != End::kRepeats); }},
      {"longest_cycle_share", false, true,
       [](Row r, int) {
         const bool cycles = r.form == Form::kCycles && !r.cycle_lengths.empty() && r.parameters.N > 0;
         return real_cell(cycles ? static_cast<double>(r.cycle_lengths.back()) / r.parameters.N : 0, !cycles);
       },
       -1, true},
      {"unsettled_squares", false, false, [](Row r, int) { return number_cell(r.unsettled_squares); }},
  };
  return columns;
}

}  // namespace

const std::vector<CsvColumn>& csv_columns(bool join) {
  using Row = const RunRow&;
  static const std::vector<CsvColumn> columns = [] {
    std::vector<CsvColumn> list = {
        {"board", true, false, [](Row r, int) { return text_cell(board_text(r.board.nrow, r.board.ncolumn)); }},
        {"nrow", false, false, [](Row r, int) { return number_cell(r.board.nrow); }},
        {"ncolumn", false, false, [](Row r, int) { return number_cell(r.board.ncolumn); }},
        {"seed", false, false, [](Row r, int) { return number_cell(r.seed); }},
        {"settled_at", false, true, [](Row r, int) { return number_cell(r.settled_at, r.settled_at < 0); }},
        {"sweeps", false, false, [](Row r, int) { return number_cell(r.sweeps); }},
        {"outcome", true, false, [](Row r, int) { return text_cell(outcome_name(r.outcome)); }},
        {"form", true, true, [](Row r, int) { return text_cell(form_name(r.form)); }},
        {"cycles", false, true,
         [](Row r, int) {
           return number_cell(static_cast<int64_t>(r.cycle_lengths.size()), r.form != Form::kCycles);
         }},
        {"cycle_lengths", true, true, [](Row r, int) { return text_cell(lengths_text(r.cycle_lengths)); }},
    };
    // The nine parameters of the run, then how it ended (end_columns).
    for (int k = 0; k < kParameterKeyCount; ++k) {
      list.push_back({kParameterKeys[k].name, false, false,
                      [](Row r, int key) { return number_cell(parameter_value(r.parameters, key)); }, k});
    }
    return list;
  }();
  static const std::vector<CsvColumn> plain = [] {
    std::vector<CsvColumn> list = columns;
    list.insert(list.end(), end_columns().begin(), end_columns().end());
    return list;
  }();
  // With --join, the lab's figures after the network's.
  static const std::vector<CsvColumn> joined = [] {
    std::vector<CsvColumn> list = plain;
    const std::vector<CsvColumn> lab = {
        {"lab_squares_repaired", false, false, [](Row r, int) { return number_cell(r.closing.squares_repaired); }},
        {"lab_moves_changed", false, false, [](Row r, int) { return number_cell(r.closing.moves_changed); }},
        {"lab_cycles", false, true,
         [](Row r, int) { return number_cell(r.closing.cycles_before, r.closing.cycles_before < 0); }},
        {"lab_joins", false, true,
         [](Row r, int) { return number_cell(r.closing.joins, r.closing.cycles_before < 0); }},
        {"lab_tour", true, false, [](Row r, int) { return text_cell(r.closing.verified ? "true" : "false"); }},
    };
    list.insert(list.end(), lab.begin(), lab.end());
    return list;
  }();
  return join ? joined : plain;
}

CsvCell csv_cell(const RunRow& row, size_t column) {
  const CsvColumn& c = csv_columns(row.joined)[column];
  return c.cell(row, c.key);
}

std::string csv_header(bool join) {
  std::string header;
  for (const CsvColumn& column : csv_columns(join)) {
    if (!header.empty()) header += ',';
    header += column.name;
  }
  return header + "\n";
}

std::string csv_row(const RunRow& row) {
  std::string line;
  const std::vector<CsvColumn>& columns = csv_columns(row.joined);
  for (size_t i = 0; i < columns.size(); ++i) {
    if (i > 0) line += ',';
    const CsvCell cell = csv_cell(row, i);
    if (cell.empty) continue;
    if (columns[i].real) {
      // The shortest text that reads back as the same double, with a
      // decimal point also when whole ("1.0"), as pandas writes it back.
      char text[32];
      const std::string_view number(text, static_cast<size_t>(
                                              std::to_chars(text, text + sizeof text, cell.real).ptr - text));
      line += number;
      if (number.find_first_of(".en") == std::string_view::npos) line += ".0";
    } else {
      line += columns[i].text ? cell.text : std::to_string(cell.number);
    }
  }
  line += '\n';
  return line;
}

namespace {

// What the threads of one batch share: the runs to do, handed out in
// chunks, and the chunks done, until the merging thread writes them out.
// Run j of the part's span is combination j / per_combination with seed
// first_seed + j % per_combination, so run order is output order.
struct BatchWork {
  BatchWork(const BatchPlan& batch_plan, const std::vector<Parameters>& part_combinations, uint64_t first,
            uint64_t seeds, RunSpan runs)
      : plan(batch_plan), combinations(part_combinations), first_combination(first), per_combination(seeds),
        span(runs) {}

  const BatchPlan& plan;
  const std::vector<Parameters>& combinations;  // the part's, from combination `first_combination` on
  uint64_t first_combination = 0;
  uint64_t per_combination = 0;  // seeds per combination
  RunSpan span;                  // the part's runs
  uint64_t chunk = 1;            // runs a thread takes at a time
  uint64_t chunk_count = 0;
  Clock::time_point begin;

  std::atomic<uint64_t> next_chunk{0};
  std::mutex mutex;
  std::condition_variable finished_one;
  std::map<uint64_t, std::vector<Timed>> finished;  // by chunk number, until written out
  // Chunks written out so far, and how far past them a thread may run: the
  // results waiting to be written stay a few chunks per thread however far
  // the writing lags (a slow reader of --csv -, a thread descheduled while
  // holding the next chunk in order). The thread holding chunk `written`
  // never waits, so the batch always moves on.
  uint64_t written = 0;
  uint64_t ahead = 1;
  std::condition_variable room;
  // A failure on any thread (memory refused) stops every thread after its
  // current run; the first one is thrown again by the merging thread once
  // all have ended, so the batch fails as a whole instead of ending the
  // process mid-way.
  std::atomic<bool> stop{false};
  std::exception_ptr failure;
};

// A worker thread: takes chunk after chunk and runs it on a record of its
// own, until there are none left or the batch stops.
void run_chunks(BatchWork& work) {
  Run record;
  const RunScope scope(&record);
  ShapeScratch scratch;
  try {
    while (!work.stop.load()) {
      const uint64_t c = work.next_chunk.fetch_add(1);
      if (c >= work.chunk_count) break;
      {
        std::unique_lock<std::mutex> lock(work.mutex);
        work.room.wait(lock, [&] { return work.stop.load() || c < work.written + work.ahead; });
      }
      if (work.stop.load()) break;
      std::vector<Timed> results;
      const uint64_t end = std::min(work.span.end, work.span.first + (c + 1) * work.chunk);
      results.reserve(static_cast<size_t>(end - std::min(end, work.span.first + c * work.chunk)));
      for (uint64_t job = work.span.first + c * work.chunk; job < end && !work.stop.load(); ++job) {
        Timed timed;
        timed.combination = static_cast<size_t>(job / work.per_combination - work.first_combination);
        const uint32_t seed = work.plan.first_seed + static_cast<uint32_t>(job % work.per_combination);
        timed.started = since(work.begin);
        timed.row = study_run(work.combinations[timed.combination], seed, work.plan.join, &scratch);
        timed.finished = since(work.begin);
        results.push_back(std::move(timed));
      }
      {
        std::lock_guard<std::mutex> lock(work.mutex);
        work.finished.emplace(c, std::move(results));
      }
      work.finished_one.notify_one();
    }
  } catch (...) {
    std::lock_guard<std::mutex> lock(work.mutex);
    if (!work.failure) work.failure = std::current_exception();
    work.stop = true;
  }
  work.finished_one.notify_one();
  work.room.notify_all();
}

// Stops the batch's threads after their current run, waking those that
// wait for room.
void stop_threads(BatchWork& work) {
  {
    std::lock_guard<std::mutex> lock(work.mutex);
    work.stop = true;
  }
  work.room.notify_all();
}

// Counts one run into its combination's summary.
void tally(const RunRow& row, uint32_t first_seed, CombinationSummary* summary) {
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

}  // namespace

std::vector<CombinationSummary> run_batch(const BatchPlan& plan, std::ostream* csv, std::vector<RunRow>* rows) {
  // Only the combinations of this part are built: a grid may have millions.
  const RunSpan part = part_combinations(plan);
  std::vector<Parameters> combinations;
  combinations.reserve(part.end - part.first);
  for (uint64_t i = part.first; i < part.end; ++i) combinations.push_back(plan_combination(plan, i));
  const uint64_t per_combination = static_cast<uint64_t>(plan.last_seed) - plan.first_seed + 1;
  BatchWork work(plan, combinations, part.first, per_combination,
                 part_span(per_combination * combination_count(plan.axes) * plan.boards.size(), plan.part,
                           plan.part_count));
  const uint64_t total = work.span.end - work.span.first;
  const uint64_t thread_count =
      std::max<uint64_t>(1, std::min<uint64_t>(static_cast<uint64_t>(std::max(plan.threads, 1)), total));
  // Threads take runs in chunks, so that handing results over costs little
  // beside runs that take microseconds; chunks stay small against each
  // thread's share, so that all threads finish at nearly the same time.
  work.chunk = std::clamp<uint64_t>(total / (thread_count * 64), 1, 256);
  work.chunk_count = (total + work.chunk - 1) / work.chunk;
  work.ahead = 4 * thread_count;
  work.begin = Clock::now();

  std::vector<std::thread> threads;
  // Joins the threads however this function is left, so that a failure
  // here or in a thread never leaves one running (std::terminate).
  struct Joiner {
    std::vector<std::thread>& threads;
    BatchWork& work;
    ~Joiner() {
      stop_threads(work);
      for (std::thread& thread : threads) {
        if (thread.joinable()) thread.join();
      }
    }
  } joiner{threads, work};
  for (uint64_t t = 0; t < thread_count; ++t) {
    // A thread that cannot be started (memory refused) leaves the work to
    // those that did start: the rows do not depend on how many there are.
    try {
      threads.emplace_back(run_chunks, std::ref(work));
    } catch (const std::system_error&) {
      if (threads.empty()) throw std::bad_alloc();
      break;
    } catch (const std::bad_alloc&) {
      if (threads.empty()) throw;
      break;
    }
  }

  std::vector<CombinationSummary> summaries(combinations.size());
  std::vector<double> earliest_start(combinations.size(), 0);
  std::vector<double> latest_finish(combinations.size(), 0);
  for (size_t i = 0; i < summaries.size(); ++i) summaries[i].parameters = combinations[i];
  // Paired comparisons need each run's tour by seed: a bit per run.
  if (pairs_anything(plan)) {
    for (CombinationSummary& summary : summaries) summary.tours.assign(per_combination, false);
  }

  // This thread writes the rows out in order as the chunks come in.
  uint64_t written = 0;  // chunks
  uint64_t runs_done = 0;
  double last_progress = -1;  // the line shows at once, then every half second
  std::vector<std::vector<Timed>> ready;
  while (written < work.chunk_count) {
    {
      std::unique_lock<std::mutex> lock(work.mutex);
      work.finished_one.wait_for(lock, std::chrono::milliseconds(250), [&] {
        return work.stop.load() || (!work.finished.empty() && work.finished.begin()->first == written);
      });
      if (work.failure) break;
      while (!work.finished.empty() && work.finished.begin()->first == written + ready.size()) {
        ready.push_back(std::move(work.finished.begin()->second));
        work.finished.erase(work.finished.begin());
      }
    }
    for (const std::vector<Timed>& results : ready) {
      for (const Timed& timed : results) {
        const size_t i = timed.combination;
        earliest_start[i] = summaries[i].runs == 0 ? timed.started : std::min(earliest_start[i], timed.started);
        latest_finish[i] = std::max(latest_finish[i], timed.finished);
        tally(timed.row, plan.first_seed, &summaries[i]);
        if (csv != nullptr) *csv << csv_row(timed.row);
        if (rows != nullptr) rows->push_back(timed.row);
      }
      runs_done += results.size();
    }
    written += ready.size();
    if (!ready.empty()) {
      {
        std::lock_guard<std::mutex> lock(work.mutex);
        work.written = written;
      }
      work.room.notify_all();
    }
    ready.clear();
    // Rows that cannot be written (a full disk, a reader that went away)
    // make the rest of the batch pointless: stop, and let the caller report.
    if (csv != nullptr && output_lost(*csv)) break;
    if (plan.progress && since(work.begin) - last_progress >= 0.5) {
      last_progress = since(work.begin);
      show_progress(runs_done, total, last_progress);
    }
  }
  stop_threads(work);  // all done, or the output is lost: no thread starts another run
  for (std::thread& thread : threads) thread.join();
  if (work.failure) std::rethrow_exception(work.failure);
  if (plan.progress) std::fprintf(stderr, "\r%60s\r", "");
  std::vector<CombinationSummary> with_runs;
  for (size_t i = 0; i < summaries.size(); ++i) {
    if (summaries[i].runs == 0) continue;  // outside this part
    summaries[i].seconds = latest_finish[i] - earliest_start[i];
    with_runs.push_back(std::move(summaries[i]));
  }
  return with_runs;
}

std::vector<PairedComparison> paired_comparisons(const BatchPlan& plan,
                                                 const std::vector<CombinationSummary>& summaries) {
  std::vector<PairedComparison> pairs;
  if (!pairs_anything(plan)) return pairs;
  const uint64_t seeds = static_cast<uint64_t>(plan.last_seed) - plan.first_seed + 1;
  for (size_t i = 0; i < summaries.size(); ++i) {
    for (size_t j = i + 1; j < summaries.size(); ++j) {
      const CombinationSummary& x = summaries[i];
      const CombinationSummary& y = summaries[j];
      // Both with every seed (a part may hold some of a combination's runs).
      if (static_cast<uint64_t>(x.runs) != seeds || static_cast<uint64_t>(y.runs) != seeds) continue;
      int differences = 0;
      std::string varied;
      int key = -1;
      bool comparable = true;
      if (x.parameters.NROW != y.parameters.NROW || x.parameters.NCOLUMN != y.parameters.NCOLUMN) {
        bool by_axis = false;
        for (const GridAxis& axis : plan.axes) by_axis = by_axis || axis.key == kKeyNrow || axis.key == kKeyNcolumn;
        if (!by_axis) {
          ++differences;
          varied = "board";
          comparable = pairs_boards(plan);
        }
      }
      for (const GridAxis& axis : plan.axes) {
        if (parameter_value(x.parameters, axis.key) == parameter_value(y.parameters, axis.key)) continue;
        ++differences;
        varied = kParameterKeys[axis.key].name;
        key = axis.key;
        comparable = comparable && axis.values.size() == 2;
      }
      if (differences != 1 || !comparable) continue;
      PairedComparison c;
      c.first = i;
      c.second = j;
      c.varied = varied;
      c.key = key;
      for (size_t k = 0; k < x.tours.size(); ++k) {
        const bool a = x.tours[k], b = y.tours[k];
        ++(a && b ? c.table.both : a ? c.table.first_only : b ? c.table.second_only : c.table.neither);
      }
      c.p_value = mcnemar_exact_p(c.table.first_only, c.table.second_only);
      c.difference = paired_difference_interval(c.table);
      pairs.push_back(c);
    }
  }
  return pairs;
}

std::string summary_text(const BatchPlan& plan, const std::vector<CombinationSummary>& summaries) {
  std::string text;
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

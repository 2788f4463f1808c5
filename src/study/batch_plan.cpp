#include "study/batch_plan.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstdint>
#include <exception>
#include <string>
#include <thread>

#include "platform/memory.h"
#include "study/seeded_run.h"
#include "study/values.h"

namespace {

// The product of `factors` in decimal, however large: the true counts of a
// study too large to run, for the sentence that refuses it.
std::string product_text(const std::vector<uint64_t>& factors) {
  constexpr uint32_t kBase = 1'000'000'000;
  std::vector<uint32_t> limbs = {1};  // base 10^9, the lowest first
  for (uint64_t factor : factors) {
    unsigned __int128 carry = 0;
    for (uint32_t& limb : limbs) {
      const unsigned __int128 value = static_cast<unsigned __int128>(limb) * factor + carry;
      limb = static_cast<uint32_t>(value % kBase);
      carry = value / kBase;
    }
    for (; carry != 0; carry /= kBase) limbs.push_back(static_cast<uint32_t>(carry % kBase));
  }
  while (limbs.size() > 1 && limbs.back() == 0) limbs.pop_back();
  std::string text = std::to_string(limbs.back());
  for (size_t i = limbs.size() - 1; i-- > 0;) {
    const std::string digits = std::to_string(limbs[i]);
    text += std::string(9 - digits.size(), '0') + digits;
  }
  return text;
}

// The product of `factors`, or false when it is past UINT64_MAX.
bool product_fits(const std::vector<uint64_t>& factors, uint64_t* product) {
  uint64_t value = 1;
  for (uint64_t factor : factors) {
    if (__builtin_mul_overflow(value, factor, &value)) return false;
  }
  *product = value;
  return true;
}

}  // namespace

// Whether two boards of as many squares are compared.
bool pairs_boards(const BatchPlan& plan) {
  return plan.boards.size() == 2 &&
         square_count(plan.boards[0].nrow, plan.boards[0].ncolumn) ==
             square_count(plan.boards[1].nrow, plan.boards[1].ncolumn);
}

// Whether the plan has anything to compare in pairs: a key of two values,
// or two boards of as many squares.
bool pairs_anything(const BatchPlan& plan) {
  if (plan.summary_only) return false;
  if (pairs_boards(plan)) return true;
  for (const GridAxis& axis : plan.axes) {
    if (axis.values.size() == 2) return true;
  }
  return false;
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
  // Every count is exact, so that a run index never wraps: the boards,
  // each axis's values and the seeds, multiplied.
  std::vector<uint64_t> factors = {plan->boards.size()};
  for (const GridAxis& axis : plan->axes) factors.push_back(axis.values.size());
  uint64_t count = 0;
  const bool counted = product_fits(factors, &count);
  if ((!counted || count > kGridLimit) && !confirmed) {
    return "the grid has " + product_text(factors) + " combinations; give --large-grid to run more than " +
           std::to_string(kGridLimit);
  }
  const uint64_t seeds = static_cast<uint64_t>(plan->last_seed) - plan->first_seed + 1;
  std::vector<uint64_t> runs = factors;
  runs.push_back(seeds);
  uint64_t total = 0;
  if (!product_fits(runs, &total)) {
    return "the study has " + product_text(runs) + " runs (" + std::to_string(seeds) +
           (seeds == 1 ? " seed" : " seeds") + " x " + product_text(factors) +
           (counted && count == 1 ? " combination" : " combinations") + "), more than the " +
           std::to_string(UINT64_MAX) + " a batch can count: give fewer seeds or values";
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
  if (!part.empty()) return read_part(part, &plan->part, &plan->part_count);
  return "";
}

std::string read_part(const std::string& text, uint64_t* part, uint64_t* part_count) {
  const size_t slash = text.find('/');
  const std::string problem = "bad --part '" + text + "': expected K/M with 1 <= K <= M, such as 3/8";
  uint64_t k = 0, m = 0;
  try {
    size_t used = 0;
    if (slash == std::string::npos || slash == 0 || text[0] < '0' || text[0] > '9') return problem;
    k = std::stoull(text.substr(0, slash), &used);
    if (used != slash || slash + 1 >= text.size() || text[slash + 1] < '0' || text[slash + 1] > '9') return problem;
    m = std::stoull(text.substr(slash + 1), &used);
    if (used != text.size() - slash - 1) return problem;
  } catch (const std::exception&) {
    return problem;
  }
  if (k < 1 || k > m) return problem;
  *part = k;
  *part_count = m;
  return "";
}

std::string read_part_option(const std::string& text, uint64_t* part, uint64_t* part_count) {
  std::string given = text;
  const std::string problem = array_task_part(text, &given);
  return problem.empty() ? read_part(given, part, part_count) : problem;
}

Parameters plan_combination(const BatchPlan& plan, uint64_t index) {
  const uint64_t per_board = combination_count(plan.axes);
  return combination(on_board(plan.parameters, plan.boards[static_cast<size_t>(index / per_board)]), plan.axes, index % per_board);
}

RunSpan part_runs(const BatchPlan& plan) {
  const uint64_t per_combination = static_cast<uint64_t>(plan.last_seed) - plan.first_seed + 1;
  return part_span(per_combination * combination_count(plan.axes) * plan.boards.size(), plan.part, plan.part_count);
}

RunSpan part_combinations(const BatchPlan& plan) {
  const uint64_t per_combination = static_cast<uint64_t>(plan.last_seed) - plan.first_seed + 1;
  const RunSpan runs = part_runs(plan);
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

PlannedBatch make_batch_plan(const BatchOptions& options) {
  PlannedBatch planned;
  BatchPlan& plan = planned.plan;
  plan.parameters = options.parameters;
  planned.problem = read_seed_range(options.seeds, &plan.first_seed, &plan.last_seed);
  if (!planned.problem.empty()) return planned;
  for (const std::string& text : options.boards) {
    BoardSize board;
    planned.problem = read_board(text, &board.nrow, &board.ncolumn);
    if (!planned.problem.empty()) return planned;
    plan.boards.push_back(board);
  }
  if (plan.boards.empty()) plan.boards.push_back(BoardSize{plan.parameters.NROW, plan.parameters.NCOLUMN});
  // The protocol's parameters come before the grid's, which may vary them.
  planned.problem = read_protocol(options.protocol, &plan.protocol, &plan.parameters);
  if (!planned.problem.empty()) return planned;
  std::string part = options.part;
  planned.problem = array_task_part(options.part, &part);
  if (!planned.problem.empty()) return planned;
  planned.problem = plan_grid(options.sets, !options.boards.empty(), options.large_grid, part, &plan);
  if (!planned.problem.empty()) return planned;
  if (options.threads < 0 || options.threads > 4096) {
    planned.problem = "threads needs 0 to 4096 (0: one per processor)";
    return planned;
  }
  plan.threads = options.threads > 0 ? options.threads
                                     : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  plan.join = options.join;
  plan.summary_only = options.summary_only;
  // A board that one network cannot take is refused; otherwise fewer
  // threads run, so that the thread count never changes what comes out.
  planned.problem = fit_batch_plan(&plan, options.json);
  planned.memory = !planned.problem.empty();
  return planned;
}

namespace {

// A whole number from a variable's text, or false.
bool whole_variable(const char* text, int64_t* value) {
  if (text == nullptr || *text == '\0') return false;
  char* end = nullptr;
  errno = 0;
  const long long number = std::strtoll(text, &end, 10);
  if (errno != 0 || *end != '\0') return false;
  *value = number;
  return true;
}

}  // namespace

std::string array_task_part(const std::string& text, const char* (*environment)(const char*), std::string* part) {
  if (text != "slurm" && !text.starts_with("slurm/")) return "";
  const std::string needs = "--part " + text + " needs the array task's SLURM_ARRAY_TASK_ID, SLURM_ARRAY_TASK_MIN and "
                            "SLURM_ARRAY_TASK_COUNT: run it as a task of an array job (sbatch --array=...)";
  int64_t id = 0, first = 0, count = 0, step = 1;
  if (!whole_variable(environment("SLURM_ARRAY_TASK_ID"), &id) ||
      !whole_variable(environment("SLURM_ARRAY_TASK_MIN"), &first) ||
      !whole_variable(environment("SLURM_ARRAY_TASK_COUNT"), &count) || count < 1) {
    return needs;
  }
  const char* step_text = environment("SLURM_ARRAY_TASK_STEP");
  if (step_text != nullptr && (!whole_variable(step_text, &step) || step < 1)) return needs;
  if (id < first || (id - first) % step != 0) {
    return "--part " + text + ": array task " + std::to_string(id) + " is not one of a range from " +
           std::to_string(first) + " in steps of " + std::to_string(step) +
           " (give the array as one range, such as --array=0-99)";
  }
  const int64_t k = (id - first) / step + 1;
  int64_t m = count;
  if (text != "slurm") {
    const std::string given = text.substr(6);
    if (!whole_variable(given.c_str(), &m) || m < 1) {
      return "bad --part '" + text + "': expected slurm or slurm/M with M a whole number from 1 up";
    }
  }
  if (k > m) {
    return "--part " + text + ": array task " + std::to_string(id) + " is task " + std::to_string(k) +
           " of the array, past the " + std::to_string(m) + " parts";
  }
  *part = std::to_string(k) + "/" + std::to_string(m);
  return "";
}

std::string array_task_part(const std::string& text, std::string* part) {
  return array_task_part(text, [](const char* name) -> const char* { return std::getenv(name); }, part);
}

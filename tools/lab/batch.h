// Many seeded runs, on several threads, with one CSV row per run and a
// summary per combination of board and parameter values.
//
// Every run is independent: its result depends on the parameters, the board
// and the seed only, so rows are the same whatever the number of threads.
// They come out ordered by board (in the order given), then by combination
// of the grid's values (grid.h), then by seed. A batch may run one part of
// that order only (`--part K/M`): the parts of a study, concatenated in
// order, are its rows exactly.
#ifndef QUAVEL_TOOLS_LAB_BATCH_H_
#define QUAVEL_TOOLS_LAB_BATCH_H_

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "grid.h"
#include "params/parameters.h"
#include "seeded_run.h"
#include "statistics.h"

struct BoardSize {
  int32_t nrow = 0;     // NROW: squares along x
  int32_t ncolumn = 0;  // NCOLUMN: squares along y
};

struct BatchPlan {
  Parameters parameters;          // from the file; each board replaces NROW, NCOLUMN and N
  std::vector<BoardSize> boards;  // in output order
  std::vector<GridAxis> axes;     // the grid's axes (none: the file's values)
  uint32_t first_seed = 0;        // seeds first_seed ... last_seed, both included
  uint32_t last_seed = 0;
  uint64_t part = 1;        // this batch runs part `part` of `part_count` (1-based)
  uint64_t part_count = 1;  // of the runs in output order, as equal as whole runs allow
  int threads = 1;          // networks run at once, at least 1
  bool progress = false;    // keep a progress line on standard error
};

// The runs of part `part` of `part_count` among `total`: [first, end).
struct RunSpan {
  uint64_t first = 0;
  uint64_t end = 0;
};
RunSpan part_span(uint64_t total, uint64_t part, uint64_t part_count);

// The combinations (numbered in output order: the boards outermost, then
// the grid, grid.h) that the plan's part has runs of: [first, end).
RunSpan part_combinations(const BatchPlan& plan);

// The parameters of combination `index` of the plan.
Parameters plan_combination(const BatchPlan& plan, uint64_t index);

// "" when the bookkeeping of the part's combinations (their summaries, and
// with `json` the document) fits in the memory the machine can give;
// otherwise a sentence that says what it takes.
std::string part_fits(const BatchPlan& plan, bool json);

// What the chosen moves of a run form (move_shape.h).
enum class Form {
  kUnsettled,  // no test passed: not described
  kCycles,     // every square on two moves: disjoint cycles
  kOther,      // N moves, but not every square on two (possible with A = 0)
};

struct RunRow {
  Parameters parameters;  // of the run, N included
  BoardSize board;
  uint32_t seed = 0;
  int64_t sweeps = 0;
  int64_t settled_at = -1;  // -1: no test passed
  Outcome outcome = Outcome::kNoSolution;
  Form form = Form::kUnsettled;
  std::vector<int32_t> cycle_lengths;  // ascending, when form is kCycles
};

// What the runs of one combination did. Its memory does not grow with the
// number of runs.
struct CombinationSummary {
  Parameters parameters;            // of the combination, N included
  int64_t runs = 0;
  int64_t outcomes[3] = {0, 0, 0};  // by Outcome: tour, local minimum, no solution
  Histogram settled_at;             // sweep after which the test passed -> runs
  Histogram minimum_cycles;         // local minima made of cycles: cycle count -> runs
  Histogram minimum_lengths;        // their cycles: length in moves -> cycles
  double seconds = 0;               // from the first run starting to the last ending
};

// The most combinations a batch runs without `confirmed` (--large-grid).
constexpr uint64_t kGridLimit = 1000;

// Fills plan->axes from the `--set` texts and plan->part, part_count from
// the `--part K/M` text ("" for the whole study), after plan->boards and
// plan->parameters. Returns "" or a message for the user: a bad axis, a key
// set twice, NROW or NCOLUMN set beside several boards' --board
// (`boards_given`), a board above 2147483647 squares, more than kGridLimit
// combinations unless `confirmed`, or a bad part.
std::string plan_grid(const std::vector<std::string>& sets, bool boards_given, bool confirmed,
                      const std::string& part, BatchPlan* plan);

// `p` with the board replaced and N derived again.
Parameters on_board(Parameters p, BoardSize board);

// One silent run (the calling thread's console is silenced for it) and the
// form of its chosen moves. Like run_seeded, it leaves the thread's
// matrices for the next run: release_run_state when done.
RunRow study_run(const Parameters& p, uint32_t seed);

// "board,nrow,ncolumn,seed,settled_at,sweeps,outcome,form,cycles,cycle_lengths,"
// "NROW,NCOLUMN,A,UTP,LTP,UMAX,UMIN,CHECKER,CHECK_MAX\n"
std::string csv_header();

// One row: settled_at, form, cycles and cycle_lengths are empty where they
// do not apply; cycle_lengths reads like "12+24". The nine parameters of
// the run close the row.
std::string csv_row(const RunRow& row);

// Runs every combination with every seed of the plan (those of its part).
// Rows go to *csv (when not null) as they are complete, in order; no
// header is written. One summary per combination that has runs in the part.
// When *csv fails, the batch stops early and the summaries are incomplete:
// the caller checks the stream.
std::vector<CombinationSummary> run_batch(const BatchPlan& plan, std::ostream* csv);

// The summaries as a table for people; each is headed by its board and the
// values of the grid's keys.
std::string summary_text(const BatchPlan& plan, const std::vector<CombinationSummary>& summaries);

// The plan and the summaries as one JSON document.
nlohmann::json summary_json(const BatchPlan& plan, const std::vector<CombinationSummary>& summaries);

#endif  // QUAVEL_TOOLS_LAB_BATCH_H_

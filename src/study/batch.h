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

#include <nlohmann/json_fwd.hpp>

#include "grid.h"
#include "move_shape.h"
#include "params/parameters.h"
#include "seeded_run.h"
#include "statistics.h"
#include "report/tour_closing.h"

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
  bool join = false;        // after each run, the lab's repair and join (--join)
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

// "" when the plan's part fits in the memory the machine can give: its
// bookkeeping (part_fits) and one network of each of its combinations,
// with plan->threads lowered where that many networks at once would not
// fit (the thread count never changes the rows). Otherwise the sentence of
// the first refusal.
std::string fit_batch_plan(BatchPlan* plan, bool json);

// What the chosen moves of a run form (move_shape.h).
enum class Form {
  kUnsettled,  // no test passed: not described
  kCycles,     // every square on two moves: disjoint cycles
  kOther,      // N moves, but not every square on two (possible with A = 0)
};

// How a run that never settled ended.
enum class End {
  kSettled,   // a test passed: not an end of this kind
  kRepeats,   // caught in a cycle of states: it would never settle
  kDrifting,  // no state came back within CHECK_MAX sweeps past the end
};

// "", "repeats", "drifting".
const char* end_name(End end);

struct RunRow {
  Parameters parameters;  // of the run, N included
  BoardSize board;
  uint32_t seed = 0;
  int64_t sweeps = 0;
  int64_t settled_at = -1;  // -1: no test passed
  Outcome outcome = Outcome::kNoSolution;
  Form form = Form::kUnsettled;
  std::vector<int32_t> cycle_lengths;  // ascending, when form is kCycles
  int64_t last_flip = 0;               // the last sweep that flipped an output; 0: none
  End end = End::kSettled;
  int64_t period = 0;                  // of the cycle of states, when end is kRepeats
  int64_t unsettled_squares = 0;       // squares not on exactly two chosen moves at the end
  bool joined = false;                 // the lab's repair and join ran: `closing` holds its figures
  TourClosing closing;                 // without the tour itself
};

// What the runs of one combination did. Its memory does not grow with the
// number of runs.
struct CombinationSummary {
  Parameters parameters;            // of the combination, N included
  int64_t runs = 0;
  int64_t outcomes[3] = {0, 0, 0};  // by Outcome: tour, local minimum, no solution
  Histogram settled_at;             // sweep after which the test passed -> runs
  Histogram unsettled_sweeps;       // runs no test passed in: sweeps run -> runs (censored)
  int64_t repeats = 0;              // no-solution runs caught in a cycle of states
  Histogram repeat_periods;         // their periods -> runs
  Histogram unsettled_squares;      // squares not on two moves at the end -> runs
  Histogram longest_cycle;          // settled runs made of cycles: squares on the longest -> runs
  std::vector<bool> tours;          // by seed, whether the run was a tour, when the plan pairs
                                    // combinations (paired_comparisons); else empty
  Histogram minimum_cycles;         // local minima made of cycles: cycle count -> runs
  Histogram minimum_lengths;        // their cycles: length in moves -> cycles
  double seconds = 0;               // from the first run starting to the last ending
  // With --join, the lab's figures after the network's.
  int64_t lab_tours = 0;            // runs that ended in a verified tour after repair and join
  Histogram lab_moves_changed;      // moves changed by the repair -> runs
  Histogram lab_joins;              // joins -> runs whose repair succeeded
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
// form of its chosen moves; with `join`, then the lab's repair and join of
// them (tour_closing.h). Like run_seeded, it leaves the record's state for
// the next run: release_run_state when done. `scratch` holds the working
// arrays of the cycles' walk from run to run.
RunRow study_run(const Parameters& p, uint32_t seed, bool join, ShapeScratch* scratch);

// One cell of a run's row: a whole number, a text, or nothing.
struct CsvCell {
  bool empty = false;  // the value does not apply to the run
  int64_t number = 0;  // for a column of numbers
  std::string text;    // for a column of texts
  double real = 0;     // for a column of numbers with a fraction
};

// The columns of a run's row, in order (the network's, how its run ended
// after the parameters, and with `join` the lab's repair and join columns
// after them): the one list that csv_header, csv_row
// and readers of rows as data (the Python module's data frames) share, so
// that they cannot differ.
struct CsvColumn {
  const char* name;
  bool text;          // the cells are texts; otherwise whole numbers
  bool may_be_empty;  // a cell is empty where its value does not apply to the run
  CsvCell (*cell)(const RunRow& row, int key);  // the row's cell, given `key`
  int key = -1;       // for the parameters' columns: the index into kParameterKeys
  bool real = false;  // the cells are numbers with a fraction (CsvCell::real)
};
const std::vector<CsvColumn>& csv_columns(bool join = false);

// The cell of column `column` (an index into csv_columns(row.joined)) for
// `row`.
CsvCell csv_cell(const RunRow& row, size_t column);

// "board,nrow,ncolumn,seed,settled_at,sweeps,outcome,form,cycles,cycle_lengths,"
// "NROW,NCOLUMN,A,UTP,LTP,UMAX,UMIN,CHECKER,CHECK_MAX,"
// "last_flip,end,period,longest_cycle_share,unsettled_squares\n"; with
// `join`, the lab's columns after them:
// ",lab_squares_repaired,lab_moves_changed,lab_cycles,lab_joins,lab_tour".
std::string csv_header(bool join = false);

// One row: settled_at, form, cycles and cycle_lengths are empty where they
// do not apply; cycle_lengths reads like "12+24". The nine parameters of
// the run and how it ended (end and period empty for settled runs,
// longest_cycle_share for runs not made of cycles, in the shortest decimal
// that reads back exactly) close the network's part of the row; a row with the lab's
// figures (row.joined) goes on with them: lab_cycles and lab_joins are
// empty when the repair found no 2-factor, lab_tour is true or false.
std::string csv_row(const RunRow& row);

// Runs every combination with every seed of the plan (those of its part).
// Rows go to *csv (when not null) as they are complete, in order; no
// header is written. One summary per combination that has runs in the part.
// When *csv fails, the batch stops early and the summaries are incomplete:
// the caller checks the stream.
// When `rows` is not null, every row is also appended to *rows, in order.
std::vector<CombinationSummary> run_batch(const BatchPlan& plan, std::ostream* csv,
                                          std::vector<RunRow>* rows = nullptr);

// A paired comparison of the tour rate between two combinations that ran
// the same seeds and differ in one key (or in the board, between two boards
// of as many squares): McNemar's exact test and the difference of the
// rates with its 95 % interval.
struct PairedComparison {
  size_t first = 0;   // indices into the summaries
  size_t second = 0;
  std::string varied; // the key that differs ("board" for two boards)
  int key = -1;       // its index into kParameterKeys; -1 for the board
  PairedTable table;  // tour in both, only the first, only the second, neither
  double p_value = 1; // McNemar's exact (binomial) test, two-sided
  Interval difference;  // of first's rate minus second's, 95 % (Newcombe)
};

// The pairs of the summaries that differ in exactly one key that takes two
// values in the plan (or in the board, when the plan has two boards of as
// many squares and no key varies), both with every seed of the plan.
std::vector<PairedComparison> paired_comparisons(const BatchPlan& plan,
                                                 const std::vector<CombinationSummary>& summaries);

// The summaries as a table for people; each is headed by its board and the
// values of the grid's keys.
std::string summary_text(const BatchPlan& plan, const std::vector<CombinationSummary>& summaries);

// The plan and the summaries as one JSON document.
nlohmann::json summary_json(const BatchPlan& plan, const std::vector<CombinationSummary>& summaries);

#endif  // QUAVEL_TOOLS_LAB_BATCH_H_

// Many seeded runs, on several threads, with one CSV row per run and a
// summary per board.
//
// Every run is independent: its result depends on the parameters, the board
// and the seed only, so rows are the same whatever the number of threads.
// They come out ordered by board (in the order given) and then by seed.
#ifndef QUAVEL_TOOLS_LAB_BATCH_H_
#define QUAVEL_TOOLS_LAB_BATCH_H_

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "params/parameters.h"
#include "seeded_run.h"

struct BoardSize {
  int32_t nrow = 0;     // NROW: squares along x
  int32_t ncolumn = 0;  // NCOLUMN: squares along y
};

struct BatchPlan {
  Parameters parameters;          // from the file; each board replaces NROW, NCOLUMN and N
  std::vector<BoardSize> boards;  // in output order
  uint32_t first_seed = 0;        // seeds first_seed ... last_seed, both included
  uint32_t last_seed = 0;
  int threads = 1;        // networks run at once, at least 1
  bool progress = false;  // keep a progress line on standard error
};

// What the chosen moves of a run form (move_shape.h).
enum class Form {
  kUnsettled,  // no test passed: not described
  kCycles,     // every square on two moves: disjoint cycles
  kOther,      // N moves, but not every square on two (possible with A = 0)
};

struct RunRow {
  BoardSize board;
  uint32_t seed = 0;
  int64_t sweeps = 0;
  int64_t settled_at = -1;  // -1: no test passed
  Outcome outcome = Outcome::kNoSolution;
  Form form = Form::kUnsettled;
  std::vector<int32_t> cycle_lengths;  // ascending, when form is kCycles
};

struct BoardSummary {
  BoardSize board;
  int64_t runs = 0;
  int64_t outcomes[3] = {0, 0, 0};  // by Outcome: tour, local minimum, no solution
  std::vector<int64_t> settled_at;  // ascending, one per settled run
  double seconds = 0;               // from the board's first run starting to its last ending
};

// `p` with the board replaced and N derived again.
Parameters on_board(Parameters p, BoardSize board);

// One silent run (the calling thread's console is silenced for it) and the
// form of its chosen moves. Like run_seeded, it leaves the thread's
// matrices for the next run: release_run_state when done.
RunRow study_run(const Parameters& p, uint32_t seed);

// "board,nrow,ncolumn,seed,settled_at,sweeps,outcome,form,cycles,cycle_lengths\n"
std::string csv_header();

// One row: settled_at, form, cycles and cycle_lengths are empty where they
// do not apply; cycle_lengths reads like "12+24".
std::string csv_row(const RunRow& row);

// Runs every board with every seed of the plan. Rows go to *csv (when not
// null) as they are complete, in order; no header is written. When *csv
// fails, the batch stops early and the summaries are incomplete: the
// caller checks the stream.
std::vector<BoardSummary> run_batch(const BatchPlan& plan, std::ostream* csv);

// The summaries as a table for people.
std::string summary_text(const std::vector<BoardSummary>& summaries);

// The plan and the summaries as one JSON document.
nlohmann::json summary_json(const BatchPlan& plan, const std::vector<BoardSummary>& summaries);

#endif  // QUAVEL_TOOLS_LAB_BATCH_H_

// What a batch runs: the boards, the grid of parameter values, the seeds
// and the part of the study, built from the options as their texts give
// them (make_batch_plan, the one builder for the lab and the Python
// module), and the bookkeeping of which runs belong to which combination.
//
// The runs of a study are ordered by board (in the order given), then by
// combination of the grid's values (grid.h), then by seed. A batch may run
// one part of that order only (`--part K/M`): the parts of a study,
// concatenated in order, are its runs exactly.
#ifndef QUAVEL_STUDY_BATCH_PLAN_H_
#define QUAVEL_STUDY_BATCH_PLAN_H_

#include <cstdint>
#include <string>
#include <vector>

#include "network/protocol.h"
#include "params/parameters.h"
#include "study/grid.h"
#include "study/protocol_options.h"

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
  bool join = false;        // after each run, the lab's repair and join (--join)
  bool summary_only = false;  // the caller keeps no row: no paired comparisons either, whose
                              // tours by seed grow with the runs
  Protocol protocol;          // how each run starts, is scheduled and stops (the program's by default)
};

// The options of a batch as their texts give them; the parameters already
// read from their file.
struct BatchOptions {
  Parameters parameters;
  std::string seeds;                // "FIRST..LAST" or "S" (values.h)
  std::vector<std::string> boards;  // "WIDTHxHEIGHT" each; none: the parameters' board
  std::vector<std::string> sets;    // "KEY=VALUES" each (grid.h)
  bool large_grid = false;          // allow more than kGridLimit combinations
  std::string part;                 // "K/M", or "slurm" or "slurm/M" (array_task_part); "": the whole study
  int threads = 1;                  // 0 ... 4096; 0: one per processor
  bool join = false;                // the lab's repair and join after each run
  bool json = false;                // the summary is wanted as a JSON document (part_fits)
  bool summary_only = false;        // no row is kept (BatchPlan::summary_only)
  ProtocolTexts protocol;           // --protocol, --start, --schedule, --stop (protocol_options.h)
};

// A plan, or why there is none.
struct PlannedBatch {
  BatchPlan plan;
  std::string problem;       // "" when the plan can run
  bool memory = false;       // the problem is memory the machine cannot give (fit_batch_plan);
                             // otherwise bad options
};

// The plan of `options`: seeds, boards and grid read (bad options come
// first, in that order), then weighed against the machine's memory
// (fit_batch_plan), which may lower the thread count.
PlannedBatch make_batch_plan(const BatchOptions& options);

// The runs of part `part` of `part_count` among `total`: [first, end).
struct RunSpan {
  uint64_t first = 0;
  uint64_t end = 0;
};
RunSpan part_span(uint64_t total, uint64_t part, uint64_t part_count);

// The runs of the plan's part among all the study's runs in output order:
// [first, end).
RunSpan part_runs(const BatchPlan& plan);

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

// Whether the plan compares two boards of as many squares.
bool pairs_boards(const BatchPlan& plan);

// Whether the plan has anything to compare in pairs (paired_comparison.h):
// a key of two values, or two boards of as many squares. The summaries
// then keep each run's tour by seed.
bool pairs_anything(const BatchPlan& plan);

// The most combinations a batch runs without `confirmed` (--large-grid).
constexpr uint64_t kGridLimit = 1000;

// Fills plan->axes from the `--set` texts and plan->part, part_count from
// the `--part K/M` text ("" for the whole study), after plan->boards,
// plan->parameters and the seeds. Returns "" or a message for the user: a
// bad axis, a key set twice, NROW or NCOLUMN set beside several boards'
// --board (`boards_given`), more than kGridLimit combinations unless
// `confirmed`, a study of more runs than 64 bits count (the messages name
// the true counts), a board above 2147483647 squares, or a bad part.
std::string plan_grid(const std::vector<std::string>& sets, bool boards_given, bool confirmed,
                      const std::string& part, BatchPlan* plan);

// The part of a task of a Slurm array job: "slurm" for part K of M with
// M = SLURM_ARRAY_TASK_COUNT, "slurm/M" with M given; K counts the task's
// place in the array, K = (SLURM_ARRAY_TASK_ID - SLURM_ARRAY_TASK_MIN) /
// SLURM_ARRAY_TASK_STEP + 1 (step 1 when unset), so that --array=0-9 and
// --array=1-10 both number their tasks 1 ... 10. `environment` looks a
// variable up (nullptr: unset). Sets *part to "K/M" and returns "", or a
// message: not an array task, a task past M, an array that is not one
// range. Any other text is left as it is.
std::string array_task_part(const std::string& text, const char* (*environment)(const char*), std::string* part);

// array_task_part with this process's environment.
std::string array_task_part(const std::string& text, std::string* part);

// Reads a part "K/M" (1 <= K <= M) into *part and *part_count. Returns ""
// or a message for the user.
std::string read_part(const std::string& text, uint64_t* part, uint64_t* part_count);

// The part that `--part TEXT` names, as a batch reads it: "slurm" or
// "slurm/M" from this process's Slurm array task (array_task_part), else
// "K/M" (read_part). Returns "" or a message for the user.
std::string read_part_option(const std::string& text, uint64_t* part, uint64_t* part_count);

// `p` with the board replaced and N derived again.
Parameters on_board(Parameters p, BoardSize board);

#endif  // QUAVEL_STUDY_BATCH_PLAN_H_

// One run of a study: a silent seeded run, what its chosen moves form and
// how it ended, and with the join the lab's repair and join of its moves:
// the figures of one row of a batch (run_table.h writes them).
#ifndef QUAVEL_STUDY_STUDY_RUN_H_
#define QUAVEL_STUDY_STUDY_RUN_H_

#include <cstdint>
#include <vector>

#include "params/parameters.h"
#include "report/tour_closing.h"
#include "study/batch_plan.h"
#include "study/move_shape.h"
#include "study/seeded_run.h"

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


// "", "cycles", "other".
const char* form_name(Form form);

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
  Protocol protocol;                   // of the run (its CSV has their columns when not the program's)
  bool joined = false;                 // the lab's repair and join ran: `closing` holds its figures
  TourClosing closing;                 // without the tour itself
};

// One silent run (the calling thread's console is silenced for it), under
// the protocol of the calling thread's run record, and the
// form of its chosen moves; with `join`, then the lab's repair and join of
// them (tour_closing.h). Like run_seeded, it leaves the record's state for
// the next run: release_run_state when done. `scratch` holds the working
// arrays of the cycles' walk from run to run.
RunRow study_run(const Parameters& p, uint32_t seed, bool join, ShapeScratch* scratch);

#endif  // QUAVEL_STUDY_STUDY_RUN_H_

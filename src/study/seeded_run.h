// One run of the core's network from a chosen seed, with the chosen moves
// read off before the report's walk destroys them.
//
// Everything here works on the calling thread's current run record
// (control/run.h): the caller makes one and keeps it for run after run on
// the same thread; separate threads with separate records run separate
// networks. A run allocates no N x N table: its memory grows linearly with
// the board (state_fits tells beforehand whether it fits); only a dump
// builds the tables, for that run. The console text of the run goes
// wherever the record sends it (standard output, a string, or nowhere;
// control/console.h). The squares the report's walk printed are the
// record's `walk`.
#ifndef QUAVEL_STUDY_SEEDED_RUN_H_
#define QUAVEL_STUDY_SEEDED_RUN_H_

#include <cstdint>
#include <string>
#include <vector>

#include "params/parameters.h"
#include "report/tour_join.h"

// How a run ended, as the program reports it.
enum class Outcome {
  kTour,          // a test passed and the walk went round N moves ("solved")
  kLocalMinimum,  // a test passed but the walk broke off
  kNoSolution,    // no test passed within CHECK_MAX sweeps
};

// "tour", "local_minimum", "no_solution".
const char* outcome_name(Outcome outcome);

// A chosen move: the squares it joins, a > b. The same pair the tour's
// repair and join work with.
using Move = SquarePair;

struct SeededRun {
  uint32_t seed = 0;
  int64_t sweeps = 0;       // sweeps run
  int64_t settled_at = -1;  // sweep after which a test passed; -1: none
  Outcome outcome = Outcome::kNoSolution;
  int64_t last_flip = 0;    // the last sweep that flipped an output; 0: none did
  int64_t period = 0;       // the period of the repeat the run loop found; 0: none
  // The moves chosen when the sweeps stopped, before the walk: visiting
  // order (b ascending, then a ascending). For an unsettled network, the
  // moves as the last sweep left them. Empty when the caller did not ask
  // for them.
  std::vector<Move> moves;
};

// The seed the program takes from the clock: whole seconds since 1970, low
// 32 bits.
uint32_t clock_seed();

// "" when runs on the board of `p`, `threads` at a time, fit in the memory
// this machine can give; otherwise an English sentence saying why not, for
// refusing the board before any work.
std::string state_fits(const Parameters& p, int threads);

// Sets this thread's parameters to `p` and starts the network from `seed`.
// The move lists and the engine's layout of the last run are kept when the
// board is the same, else released and made anew.
void start_seeded(const Parameters& p, uint32_t seed);

// Runs the started network exactly as the program's run loop does (the
// same console text), reading the chosen moves (read_moves) between the
// sweeps and the report. The state stays for dumps (which build the
// tables): call release_run_state after.
SeededRun finish_run(uint32_t seed, bool read_moves = true);

// After the run loop ended (`settled`: a test passed), reads the chosen
// moves (read_moves) and reports as the program does.
SeededRun report_run(uint32_t seed, bool settled, bool read_moves = true);

// start_seeded and finish_run; the state stays for the next run on this
// thread: release_run_state when done.
SeededRun run_seeded(const Parameters& p, uint32_t seed, bool read_moves = true);

// The chosen moves of this thread's network as they are now (before the
// walk, whose marks they ignore), in visiting order.
std::vector<Move> read_chosen_moves();

// For a network left unsettled at the end of its run: the period of the
// cycle of states it is caught in, found by sweeping on from the end (the
// network is changed: read what the run left first). From the first state
// after the end that the engine remembers (one whose sweep flipped an
// output or changed nothing: at once, unless the network is still relaxing
// without flips), up to `horizon` further sweeps in all; 0 when no state
// came back within them.
int64_t period_after_end(int64_t horizon);

// Releases what the current run holds: the move lists, the engine, and
// adjacency, U and V where a dump allocated them.
void release_run_state();

#endif  // QUAVEL_STUDY_SEEDED_RUN_H_

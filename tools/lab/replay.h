// A run recorded sweep by sweep, for replaying it (replay_html.h).
//
// The record keeps the start (the moves chosen before the first sweep) and,
// for every sweep, the neurons whose output flipped in it; the state after
// sweep k is the start with the flips of sweeps 1 ... k applied. That costs
// memory in proportion to the flips, not to the sweeps times the board. It
// is taken from the run itself, between the steps of the program's run
// loop.
#ifndef QUAVEL_TOOLS_LAB_REPLAY_H_
#define QUAVEL_TOOLS_LAB_REPLAY_H_

#include <cstdint>
#include <string>
#include <vector>

#include "params/parameters.h"
#include "seeded_run.h"

struct Replay {
  Parameters parameters;  // of the run, N included
  uint32_t seed = 0;
  // Every neuron in visiting order (b ascending, then a ascending); the
  // numbers below are indices into this list.
  std::vector<Move> neurons;
  std::vector<int32_t> start;               // neurons chosen after sweep 0, ascending
  std::vector<std::vector<int32_t>> flips;  // flips[k - 1]: neurons flipped by sweep k, ascending
  std::vector<int64_t> chosen;              // chosen[k]: moves chosen after sweep k, counted on the network
  std::vector<int64_t> tests;               // sweeps after which the stability test ran, ascending
  int64_t sweeps = 0;                       // sweeps run
  int64_t settled_at = -1;                  // sweep after which a test passed; -1: none
  // "" or why the record stopped short (the run itself went on to its end).
  std::string problem;
};

// The most flips a replay records before it gives up (the page would be
// too large to open).
constexpr uint64_t kReplayFlipLimit = 20'000'000;

// finish_run for a started network, recording it into *replay as it runs
// (every sweep is run: nothing is skipped). The console text, the result
// and the state afterwards are finish_run's. A run that flips more than
// kReplayFlipLimit outputs is recorded no further: replay->problem says so.
SeededRun finish_recorded_run(uint32_t seed, Replay* replay);

// Runs `p` from `seed` silently on the current run record and records it.
// Returns replay->problem. Leaves the record's state for the next run:
// release_run_state when done.
std::string record_replay(const Parameters& p, uint32_t seed, Replay* replay);

// The count of chosen moves after each sweep, one line "SWEEP COUNT" per
// sweep from 0 to replay.sweeps.
std::string chosen_counts_text(const Replay& replay);

#endif  // QUAVEL_TOOLS_LAB_REPLAY_H_

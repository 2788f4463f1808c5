// A run recorded sweep by sweep, for replaying it (replay_html.h).
//
// The record keeps the start (the moves chosen before the first sweep) and,
// for every sweep, the neurons whose output flipped in it; the state after
// sweep k is the start with the flips of sweeps 1 ... k applied. That costs
// memory in proportion to the flips, not to the sweeps times the board. It
// is taken from the run itself, between the steps of the program's run
// loop.
#ifndef QUAVEL_STUDY_REPLAY_H_
#define QUAVEL_STUDY_REPLAY_H_

#include <cstdint>
#include <string>
#include <vector>

#include "params/parameters.h"
#include "study/seeded_run.h"

// The potentials of the neurons after a sweep counted in bins (the trace's
// histogram): every whole value from min(UMIN, UMAX) to max(UMIN, UMAX) + 1
// (a start may lie one above UMAX) falls in one of at most kTraceBins
// bins of equal width, the last one cut short where the range ends.
constexpr int64_t kTraceBins = 40;
struct TraceBins {
  int64_t lowest = 0;   // the first bin's lowest value
  int64_t highest = 0;  // the last bin's highest value
  int64_t width = 1;    // values per bin
  int64_t count = 1;
};
TraceBins trace_bins(const Parameters& p);

// One sweep of a run's trace (sweep 0: the start).
struct TraceRow {
  int64_t flips = 0;            // outputs the sweep flipped
  int64_t chosen = 0;           // moves chosen after it
  int64_t squares_not_two = 0;  // squares with fewer or more than two chosen moves
  std::vector<int64_t> histogram;  // neurons per bin of potential (trace_bins)
};


struct Replay {
  // What to record, set before the run: the flips (the page and the
  // counts), the trace, and the potentials' bands (the page's layer).
  bool record_flips = true;
  bool record_trace = false;
  bool record_bands = false;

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
  std::vector<TraceRow> trace;              // trace[k]: after sweep k, when recorded
  // The bands: every neuron's after sweep 0, then for every sweep the
  // neurons whose band changed, as 3 * neuron + (new band - old band) mod 3.
  std::vector<uint8_t> start_bands;
  std::vector<std::vector<int32_t>> band_changes;
  // "" or why the record stopped short (the run itself went on to its end).
  std::string problem;
};

// The most flips a replay records before it gives up (the page would be
// too large to open).
constexpr uint64_t kReplayFlipLimit = 20'000'000;

// How much of a run a record keeps: past `flips` flips (band changes
// counted with them) or past `sweeps` sweeps (-1: no bound), the record of
// the sweeps stops, what it held is let go, and replay->problem says why.
// The trace is recorded to the end.
struct ReplayLimits {
  uint64_t flips = kReplayFlipLimit;
  int64_t sweeps = -1;
};

// Records the run of this thread's started network into a Replay, step by
// step between the steps of the program's run loop, for a caller that
// drives the loop itself (the live page, a few sweeps a frame);
// finish_recorded_run drives it to the end.
//
//   ReplayRecorder recorder(seed, &replay);  // after the network's start
//   start_run_loop();
//   do { before = sweeps; status = step_run_loop(); recorder.after_step(before); } while (running);
//   recorder.finish();
class ReplayRecorder {
 public:
  // Starts the record that replay's record_ flags ask for: the neurons, the
  // start, sweep 0's row and bands.
  ReplayRecorder(uint32_t seed, Replay* replay, const ReplayLimits& limits = {});
  // After a step of the run loop that began at `swept_before` sweeps.
  void after_step(int64_t swept_before);
  // After the loop's last step.
  void finish();
  // The record of the sweeps still goes on (no limit was passed).
  bool recording() const { return keeping_; }
  // Stops the record of the sweeps, letting go what it held, with the
  // reason in replay->problem.
  void stop(std::string problem);

 private:
  Replay* replay_;
  ReplayLimits limits_;
  TraceBins bins_;
  std::vector<int32_t> degree_;  // the trace's working array
  std::vector<uint8_t> bands_;   // every neuron's band now
  std::vector<int32_t> changes_; // the last sweep's changes of band
  int64_t chosen_ = 0;
  uint64_t flip_total_ = 0;
  bool keeping_ = true;          // the per-sweep lists (flips, bands, counts, tests) go on
};

// finish_run for a started network, recording it into *replay as it runs,
// what its record_ flags ask for (every sweep is run: nothing is skipped). The console text, the result
// and the state afterwards are finish_run's. A run that flips more than
// kReplayFlipLimit outputs (band changes counted with them) is recorded
// no further: replay->problem says so. The trace is recorded to the end.
SeededRun finish_recorded_run(uint32_t seed, Replay* replay);

// Runs `p` from `seed` silently on the current run record and records it.
// Returns replay->problem. Leaves the record's state for the next run:
// release_run_state when done.
std::string record_replay(const Parameters& p, uint32_t seed, Replay* replay);

// The trace as CSV: a header, then one row per sweep from 0:
// sweep,flips,chosen,squares_not_two, the histogram's bins, each named
// u_LOW..HIGH (the potentials it counts, both included), then the seed and
// the nine parameters, named as in the parameter file.
std::string trace_text(const Replay& replay);

// The count of chosen moves after each sweep, one line "SWEEP COUNT" per
// sweep from 0 to replay.sweeps.
std::string chosen_counts_text(const Replay& replay);

#endif  // QUAVEL_STUDY_REPLAY_H_

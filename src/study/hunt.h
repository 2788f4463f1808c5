// A hunt for rare tours: seeds in order, from a first one, until the
// network has found a given number of tours (its own, no repair, no join),
// on several threads.
//
// The tours are reported in seed order whatever the threads do: a tour is
// passed on only once every seed before it has run, so a hunt for K tours
// finds the first K tours from its first seed, the same for every thread
// count, and the runs it tried end at the K-th. Like a batch, a hunt can be
// watched, stopped and resumed: a stopped hunt has tried the seeds from its
// first up to `runs` (a prefix), and one resumed with its tours and runs
// goes on as if it had never stopped.
#ifndef QUAVEL_STUDY_HUNT_H_
#define QUAVEL_STUDY_HUNT_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "network/protocol.h"
#include "params/parameters.h"

struct HuntPlan {
  Parameters parameters;  // the board included
  Protocol protocol;      // how each run starts, is scheduled and stops
  uint32_t first_seed = 0;
  uint64_t tours = 1;     // tours to find, at least 1
  uint64_t max_runs = 0;  // give up after this many runs; 0: at the last seed, 4294967295
  int threads = 1;        // networks at once, at least 1
};

struct HuntProgress {
  uint64_t runs = 0;   // seeds tried, in order from the first
  uint64_t tours = 0;  // tours among them
  double seconds = 0;  // since this hunt (resumed or not) began
};

struct HuntControl {
  // Once set, the hunt stops as a batch does (batch.h): runs under way are
  // given up, and the seeds tried stay a prefix.
  const std::atomic<bool>* stop = nullptr;
  // Called on the calling thread about four times a second, and at the end.
  std::function<void(const HuntProgress&)> progress;
  // Called on the calling thread for each tour, in seed order, as soon as
  // every seed before it has run.
  std::function<void(uint32_t seed)> found;
  // Resuming: the runs of the hunt that stopped, and its tours' seeds.
  uint64_t resumed_runs = 0;
  std::vector<uint32_t> resumed_tours;
  double resumed_seconds = 0;

  // Filled in by run_hunt.
  uint64_t runs = 0;             // seeds tried in order from the first (up to the last tour when all were found)
  std::vector<uint32_t> tour_seeds;  // in order, resumed ones first
  double seconds = 0;            // the resumed hunt's included
  bool stopped = false;          // stopped before it found its tours or ran out of runs
};

// Seeds `first` ... first + count - 1.
struct SeedSpan {
  uint32_t first = 0;
  uint64_t count = 0;
};

// The seeds a hunt from `first_seed` over `max_runs` runs (0: up to seed
// 4294967295) may try, or those of its part `part` of `part_count`: the
// hunt's seeds split in order into part_count ranges whose sizes differ by
// one seed at most (batch_plan.h's part_span), so that the parts together
// are the hunt's seeds. A part hunts its own range for the hunt's tours: the
// parts' tours together are every tour among the seeds they tried, and
// their first K in seed order the first K of the whole range. A part of a
// hunt with fewer seeds than parts may have none (count 0).
SeedSpan hunt_seeds(uint32_t first_seed, uint64_t max_runs, uint64_t part = 1, uint64_t part_count = 1);

// Runs the hunt. Leaves what it did in *control (runs, tour_seeds, seconds,
// stopped). Throws std::bad_alloc when memory is refused.
void run_hunt(const HuntPlan& plan, HuntControl* control);

// What a hunt's result depends on, as JSON, for its partial file.
nlohmann::json hunt_identity(const HuntPlan& plan);

// What a hunt found, as JSON: its parameters, protocol, first seed, the
// tours wanted and the seeds found, its runs, tours, rate with the exact
// (Clopper-Pearson) 95 % interval, and seconds.
nlohmann::json hunt_result_json(const HuntPlan& plan, const HuntControl& control);

// The partial file of a stopped hunt: one line, "#quavel-lab partial
// hunt {...}" with its identity, runs, tours and seconds.
std::string hunt_partial_text(const HuntPlan& plan, const HuntControl& control);

// Reads a hunt's partial file into the resume fields of *control. Returns
// "" or a sentence for the user (not readable, not a hunt's partial file,
// of another hunt).
std::string read_hunt_partial(const std::string& path, const HuntPlan& plan, HuntControl* control);

#endif  // QUAVEL_STUDY_HUNT_H_

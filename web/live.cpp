// The live page's entry points into the core: the page starts a run, drives
// the program's own run loop a few sweeps at a time between frames, and reads
// the network and the report back through these functions.
//
// One run at a time lives here, in one Run record. Numbers cross into the
// page as plain integers; lists as pointers into the module's memory with
// their lengths, valid until the next call that changes the run.
#include <algorithm>
#include <cstdint>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "board/move_graph.h"
#include "control/console.h"
#include "control/run.h"
#include "control/run_loop.h"
#include "network/engine.h"
#include "network/network.h"
#include "params/parameters.h"
#include "report/tour_closing.h"

namespace {

// The module may grow to kMaximumMemory (the link option); the network gets
// at most this much of it, so that the page's own lists still fit.
constexpr uint64_t kNetworkBudget = uint64_t{512} << 20;

// A chart of millions of sweeps needs no more points than a screen has: past
// this many, neighbouring entries are merged and each stands for twice the
// sweeps it did.
constexpr size_t kHistoryLimit = size_t{1} << 16;

// The most flips and changes of a potential's band, and sweeps, the record
// for the replay page keeps (the lab stops at as many: a page with more
// would be too large to open).
constexpr size_t kRecordLimit = 20'000'000;

struct LiveRun {
  Run run;
  std::vector<int32_t> neurons;   // a, b of each neuron in visiting order
  std::vector<uint8_t> outputs;   // each neuron's output now
  int32_t chosen = 0;             // outputs that are 1
  // Per entry of the history: the chosen count after its last sweep and the
  // most flips of one of its sweeps. Entry i covers sweeps i * stride + 1 ...
  std::vector<int32_t> history_chosen;
  std::vector<int32_t> history_flips;
  int64_t stride = 1;
  int64_t pending = 0;            // sweeps in the last entry so far
  std::vector<int32_t> tests;     // sweeps after which the stability test ran
  std::vector<int32_t> flips;     // the neurons the last sweep flipped
  // The run for the replay page: the neurons chosen at the start, and the
  // flips of every sweep one after the other, sweep k's ending at
  // flip_ends[k - 1]. Cleared when the run grows past kRecordLimit.
  std::vector<int32_t> start_chosen;
  std::vector<int32_t> all_flips;
  std::vector<int32_t> flip_ends;
  // The potentials' bands for the page's layer: every neuron's at the
  // start, its band now, and the changes of every sweep (as the engine lists
  // them), sweep k's ending at band_ends[k - 1].
  std::vector<uint8_t> start_bands;
  std::vector<uint8_t> bands;
  std::vector<int32_t> all_band_changes;
  std::vector<int32_t> band_ends;
  bool recording = true;
  std::string text;               // the report as the program prints it
  int status = 0;                 // 0 running, 1 settled, 2 not settled, -1 no run
  // The last join: the network's moves at the time, repaired and joined
  // into a tour, and the repair's and the joins' moves as a, b pairs.
  TourClosing closing;
  std::vector<int32_t> closing_repaired;
  std::vector<int32_t> closing_joined;
};

LiveRun* live = nullptr;
Parameters parsed;

void record_sweep(LiveRun& l) {
  const std::span<const int32_t> flipped = last_sweep_flips();
  l.flips.assign(flipped.begin(), flipped.end());
  for (int32_t k : flipped) {
    const uint8_t now = static_cast<uint8_t>(neuron_output(k));
    l.chosen += now ? 1 : -1;
    l.outputs[static_cast<size_t>(k)] = now;
  }
  if (l.recording) {
    list_band_changes(&l.bands, &l.all_band_changes);
    if (l.all_flips.size() + flipped.size() + l.all_band_changes.size() > kRecordLimit ||
        l.flip_ends.size() >= kRecordLimit) {
      l.recording = false;
      l.all_flips = {};
      l.flip_ends = {};
      l.bands = {};
      l.all_band_changes = {};
      l.band_ends = {};
    } else {
      l.all_flips.insert(l.all_flips.end(), flipped.begin(), flipped.end());
      l.flip_ends.push_back(static_cast<int32_t>(l.all_flips.size()));
      l.band_ends.push_back(static_cast<int32_t>(l.all_band_changes.size()));
    }
  }
  const auto count = static_cast<int32_t>(flipped.size());
  if (l.pending == 0) {
    l.history_chosen.push_back(l.chosen);
    l.history_flips.push_back(count);
  } else {
    l.history_chosen.back() = l.chosen;
    if (count > l.history_flips.back()) l.history_flips.back() = count;
  }
  if (++l.pending == l.stride) l.pending = 0;
  if (l.pending == 0 && l.history_chosen.size() == kHistoryLimit) {
    for (size_t i = 0; i < kHistoryLimit / 2; ++i) {
      l.history_chosen[i] = l.history_chosen[2 * i + 1];
      l.history_flips[i] = std::max(l.history_flips[2 * i], l.history_flips[2 * i + 1]);
    }
    l.history_chosen.resize(kHistoryLimit / 2);
    l.history_flips.resize(kHistoryLimit / 2);
    l.stride *= 2;
  }
}

// The report, captured as the program prints it.
void report(LiveRun& l, RunStatus status) {
  l.run.console_silent = false;
  console_capture(&l.text);
  if (status == RunStatus::kSettled) {
    report_settled();
    l.status = 1;
  } else {
    report_unsettled();
    l.status = 2;
  }
  console_capture(nullptr);
  l.run.console_silent = true;
}

std::vector<int32_t> flattened(const std::vector<SquarePair>& pairs) {
  std::vector<int32_t> flat;
  flat.reserve(2 * pairs.size());
  for (const SquarePair& pair : pairs) {
    flat.push_back(pair.a);
    flat.push_back(pair.b);
  }
  return flat;
}

}  // namespace

extern "C" {

// Reads a parameter file's bytes with the program's rules; live_parsed(k)
// then gives the k-th of the nine values in file order.
void live_parse(const char* bytes, int length) {
  parsed = parse_parameters(std::string_view(bytes, static_cast<size_t>(length)));
}

int32_t live_parsed(int k) {
  if (k < 0 || k >= 9) return 0;
  return parsed.*kParameterKeys[k].field;
}

// Megabytes the network of an nrow x ncolumn board takes, rounded up.
double live_megabytes(int32_t nrow, int32_t ncolumn) {
  return static_cast<double>((engine_bytes(static_cast<int64_t>(nrow) * ncolumn) + (1u << 20) - 1) >> 20);
}

double live_budget_megabytes() { return static_cast<double>(kNetworkBudget >> 20); }

// Starts a run: the board's move lists, the generator seeded, the network's
// random start, the loop at sweep 1. Returns 0; 1 when the board needs more
// than the page's budget, 2 when the browser refused the memory (the run is
// gone then).
int live_start(int32_t nrow, int32_t ncolumn, int32_t a, int32_t utp, int32_t ltp, int32_t umax, int32_t umin,
               int32_t checker, int32_t check_max, uint32_t seed) {
  delete live;
  live = nullptr;
  const int32_t n = square_count(nrow, ncolumn);
  if (nrow < 1 || ncolumn < 1 || engine_bytes(static_cast<int64_t>(nrow) * ncolumn) > kNetworkBudget) return 1;
  try {
    live = new LiveRun;
    LiveRun& l = *live;
    const RunScope scope(&l.run);
    l.run.parameters = Parameters{nrow, ncolumn, a, utp, ltp, umax, umin, checker, check_max, n};
    l.run.console_silent = true;
    open_board();
    seed_random(seed);
    draw_network_start();
    const int64_t count = neuron_count();
    l.neurons.resize(2 * static_cast<size_t>(count));
    l.outputs.resize(static_cast<size_t>(count));
    for (int64_t k = 0; k < count; ++k) {
      l.neurons[2 * static_cast<size_t>(k)] = neuron_square_a(k);
      l.neurons[2 * static_cast<size_t>(k) + 1] = neuron_square_b(k);
      l.outputs[static_cast<size_t>(k)] = static_cast<uint8_t>(neuron_output(k));
      l.chosen += l.outputs[static_cast<size_t>(k)];
    }
    list_chosen_neurons(&l.start_chosen);
    list_neuron_bands(&l.start_bands);
    l.bands = l.start_bands;
    start_run_loop();
    return 0;
  } catch (const std::bad_alloc&) {
    delete live;
    live = nullptr;
    return 2;
  }
}

// Runs up to `steps` steps of the program's run loop and, when it ends, the
// report. Returns the status: 0 still running, 1 settled, 2 never settled,
// -1 no run; 3 when the browser refused memory on the way.
int live_step(int steps) {
  if (live == nullptr) return -1;
  LiveRun& l = *live;
  if (l.status != 0) return l.status;
  const RunScope scope(&l.run);
  try {
    for (int i = 0; i < steps; ++i) {
      const int64_t before = l.run.record.sweeps;
      const RunStatus status = step_run_loop();
      if (l.run.record.sweeps != before) record_sweep(l);
      // The final test after a tested last sweep tests the same state again.
      const auto at = static_cast<int32_t>(l.run.record.sweeps);
      if (l.run.record.tested && (l.tests.empty() || l.tests.back() != at)) l.tests.push_back(at);
      if (status != RunStatus::kRunning) {
        report(l, status);
        break;
      }
    }
  } catch (const std::bad_alloc&) {
    l.status = 3;
  }
  return l.status;
}

// Repairs the moves the network has chosen now (at the end of a run or in
// the middle of one) into a 2-factor, joins its cycles and checks the tour.
// Returns 0 for a verified tour, 1 when there is none (live_join_problem
// says why), 2 when the browser refused memory, -1 without a run.
int live_join() {
  if (live == nullptr) return -1;
  LiveRun& l = *live;
  l.closing = TourClosing{};
  l.closing_repaired = {};
  l.closing_joined = {};
  try {
    std::vector<SquarePair> moves;
    for (size_t k = 0; k < l.outputs.size(); ++k) {
      if (l.outputs[k]) moves.push_back(SquarePair{l.neurons[2 * k], l.neurons[2 * k + 1]});
    }
    const Parameters& p = l.run.parameters;
    l.closing = close_tour(p.NROW, p.NCOLUMN, moves, true);
    l.closing_repaired = flattened(l.closing.repaired_moves);
    l.closing_joined = flattened(l.closing.joined_moves);
  } catch (const std::bad_alloc&) {
    l.closing = TourClosing{};
    l.closing.problem = "the browser refused memory";
    return 2;
  }
  return l.closing.verified ? 0 : 1;
}

// What the last join did: 0 squares not on two moves, 1 moves the repair
// changed, 2 cycles it left (-1 when the repair failed), 3 joins, 4 joins by
// a longer exchange.
double live_join_figure(int k) {
  if (live == nullptr) return 0;
  const TourClosing& c = live->closing;
  const int64_t figures[] = {c.squares_repaired, c.moves_changed, c.cycles_before, c.joins, c.long_exchanges};
  return k >= 0 && k < 5 ? static_cast<double>(figures[k]) : 0;
}
int32_t live_join_length() { return live == nullptr ? 0 : static_cast<int32_t>(live->closing.tour.size()); }
const int32_t* live_join_tour() { return live == nullptr ? nullptr : live->closing.tour.data(); }
int32_t live_join_repaired_count() {
  return live == nullptr ? 0 : static_cast<int32_t>(live->closing_repaired.size() / 2);
}
const int32_t* live_join_repaired() { return live == nullptr ? nullptr : live->closing_repaired.data(); }
int32_t live_join_joined_count() { return live == nullptr ? 0 : static_cast<int32_t>(live->closing_joined.size() / 2); }
const int32_t* live_join_joined() { return live == nullptr ? nullptr : live->closing_joined.data(); }
int32_t live_join_problem_length() { return live == nullptr ? 0 : static_cast<int32_t>(live->closing.problem.size()); }
const char* live_join_problem() { return live == nullptr ? nullptr : live->closing.problem.data(); }

int live_status() { return live == nullptr ? -1 : live->status; }
double live_sweeps() { return live == nullptr ? 0 : static_cast<double>(live->run.record.sweeps); }
double live_settled_at() { return live == nullptr ? -1 : static_cast<double>(live->run.record.settled_at); }
int32_t live_chosen() { return live == nullptr ? 0 : live->chosen; }
int32_t live_neuron_count() { return live == nullptr ? 0 : static_cast<int32_t>(live->outputs.size()); }
const int32_t* live_neurons() { return live == nullptr ? nullptr : live->neurons.data(); }
const uint8_t* live_outputs() { return live == nullptr ? nullptr : live->outputs.data(); }
int32_t live_flip_count() { return live == nullptr ? 0 : static_cast<int32_t>(live->flips.size()); }
const int32_t* live_flips() { return live == nullptr ? nullptr : live->flips.data(); }
int32_t live_test_count() { return live == nullptr ? 0 : static_cast<int32_t>(live->tests.size()); }
const int32_t* live_tests() { return live == nullptr ? nullptr : live->tests.data(); }
int32_t live_history_length() { return live == nullptr ? 0 : static_cast<int32_t>(live->history_chosen.size()); }
double live_history_stride() { return live == nullptr ? 1 : static_cast<double>(live->stride); }
const int32_t* live_history_chosen() { return live == nullptr ? nullptr : live->history_chosen.data(); }
const int32_t* live_history_flips() { return live == nullptr ? nullptr : live->history_flips.data(); }
int32_t live_text_length() { return live == nullptr ? 0 : static_cast<int32_t>(live->text.size()); }
const char* live_text() { return live == nullptr ? nullptr : live->text.data(); }
// The walk's result: 0 when it went round a closed tour, 1 when it broke
// off, -1 when there was no walk.
int live_walk_result() { return live == nullptr ? -1 : live->run.record.walk; }
// The record for the replay page; live_recorded is 0 when the run grew
// too long to keep it.
int live_recorded() { return live != nullptr && live->recording ? 1 : 0; }
int32_t live_start_count() { return live == nullptr ? 0 : static_cast<int32_t>(live->start_chosen.size()); }
const int32_t* live_start_chosen() { return live == nullptr ? nullptr : live->start_chosen.data(); }
const int32_t* live_all_flips() { return live == nullptr ? nullptr : live->all_flips.data(); }
int32_t live_flip_end_count() { return live == nullptr ? 0 : static_cast<int32_t>(live->flip_ends.size()); }
const int32_t* live_flip_ends() { return live == nullptr ? nullptr : live->flip_ends.data(); }
const uint8_t* live_start_bands() { return live == nullptr ? nullptr : live->start_bands.data(); }
const int32_t* live_band_changes() { return live == nullptr ? nullptr : live->all_band_changes.data(); }
const int32_t* live_band_ends() { return live == nullptr ? nullptr : live->band_ends.data(); }
int32_t live_walk_length() { return live == nullptr ? 0 : static_cast<int32_t>(live->run.walk.size()); }
const int32_t* live_walk() { return live == nullptr ? nullptr : live->run.walk.data(); }

}  // extern "C"

// The live page's entry points into the core and the study library: the
// page starts a run, drives the program's own run loop a few sweeps at a
// time between frames, and reads the network, the report, the cycles with
// their colours and the run's replay page back through these functions. The
// page itself only draws: every rule it shows (the keys, the fields'
// checks, the walk into cycles, their colour groups, the record and its
// page, the join) is the library's.
//
// One run at a time lives here, in one LiveRun record. Numbers cross into
// the page as plain integers; lists as pointers into the module's memory
// with their lengths, valid until the next call that changes the run.
// Everything the page keeps per sweep is bounded: the chart's history
// (kHistoryLimit entries, merged as the run grows) and the record for the
// replay page (kRecordLimits, let go past them), so a run of any length
// ends with the program's outcome.
#include <algorithm>
#include <cstdint>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "control/console.h"
#include "control/run.h"
#include "control/run_loop.h"
#include "network/engine.h"
#include "params/parameters.h"
#include "report/tour_closing.h"
#include "report/tour_verify.h"
#include "study/grid.h"
#include "study/move_shape.h"
#include "study/palette.h"
#include "study/replay.h"
#include "study/replay_html.h"
#include "study/seeded_run.h"
#include "study/values.h"

namespace {

// The module may grow to its maximum memory (the link option, 2 GB); the
// network gets at most this much of it, so that the page's own lists still fit.
constexpr uint64_t kNetworkBudget = uint64_t{512} << 20;

// The longest side the page draws; the network's memory limits the board
// further.
constexpr int32_t kMostSide = 5000;

// A chart of millions of sweeps needs no more points than a screen has: past
// this many, neighbouring entries are merged and each stands for twice the
// sweeps it did.
constexpr size_t kHistoryLimit = size_t{1} << 16;

// The record for the replay page: a page of more sweeps or flips would be
// too large for a browser to make and open (the lab records more, with the
// machine's memory behind it). A sweep costs the record about 64 bytes, a
// flip 4, and making the page some 200 bytes a sweep and 30 a flip more.
constexpr ReplayLimits kRecordLimits{5'000'000, 1'000'000};

// The join of a board up to this size takes less than a tenth of a second
// in the page (3 x 1332, the slowest shape, some 70 ms; 64 x 62 some
// 20 ms); a larger one may take longer (0.3 s on 3 x 3332, more on larger
// boards), and runs in the page's worker.
constexpr int64_t kQuickJoinSquares = 4'000;

// The page's words for each parameter, by the key's name.
struct KeyMeaning {
  std::string_view name;
  const char* words;
};
constexpr KeyMeaning kMeanings[] = {
    {"NROW", "the board's width: squares are numbered in rows of NROW"},
    {"NCOLUMN", "the board's height"},
    {"A", "gain of the degree term in a neuron's change of potential"},
    {"UTP", "upper trip point: a potential above it turns the output on"},
    {"LTP", "lower trip point: a potential below it turns the output off"},
    {"UMAX", "upper clamp of a potential; the random start reaches UMAX + 1"},
    {"UMIN", "lower clamp of a potential and bottom of the random start"},
    {"CHECKER", "sweeps between stability tests; 0: only after the last sweep"},
    {"CHECK_MAX", "most sweeps; 0 or less: none"},
};

struct LiveRun {
  Run run;
  uint32_t seed = 0;
  Replay replay;                   // the neurons; the sweeps while the record lasts
  std::optional<ReplayRecorder> recorder;
  std::vector<uint8_t> outputs;    // each neuron's output now
  int32_t chosen = 0;              // outputs that are 1
  std::vector<int32_t> flips;      // the neurons the last sweep flipped
  // Per entry of the history: the chosen count after its last sweep, the
  // most flips of one of its sweeps and the stability tests run in it.
  // Entry i covers sweeps i * stride + 1 ... (i + 1) * stride.
  std::vector<int32_t> history_chosen;
  std::vector<int32_t> history_flips;
  std::vector<int32_t> history_tests;
  int64_t stride = 1;
  int64_t pending = 0;             // sweeps in the last entry so far
  int64_t tests = 0;               // stability tests run
  int64_t last_test = -1;          // the sweep after which the last one ran
  std::string text;                // the report as the program prints it
  int status = 0;                  // 0 running, 1 settled, 2 not settled, 3 memory refused
  // At the end: the run as the lab reports it, what its moves form, and
  // the cycles as flat lists for the page.
  SeededRun result;
  MoveShape shape;
  std::vector<CycleGroup> groups;
  std::vector<int32_t> cycle_squares;
  std::vector<int32_t> cycle_ends;
  std::vector<int32_t> cycle_group;
  std::string page;                // the replay page, once made
  std::string page_problem;        // or why there is none
};

LiveRun* live = nullptr;
Parameters parsed;   // the last parameter file read
Parameters inputs;   // the values for the next run, set key by key

// What a side past kMostSide is told.
std::string side_problem() { return "the page draws at most " + std::to_string(kMostSide) + " squares a side"; }

// The last field read (live_read_field, live_check_board): its value, or
// what is wrong with it.
double field_value = 0;
std::string field_problem;

// The field's text as typed, without the white space around it.
std::string_view trimmed(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\r\f\v";
  const size_t first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

// Why the page cannot run an nrow x ncolumn board, or "".
std::string board_problem(int32_t nrow, int32_t ncolumn) {
  if (nrow > kMostSide || ncolumn > kMostSide) return side_problem();
  int32_t width = 0, height = 0;
  const std::string read = read_board(board_text(nrow, ncolumn), &width, &height);
  if (!read.empty()) return read;
  const uint64_t bytes = engine_bytes(static_cast<int64_t>(nrow) * ncolumn);
  if (bytes > kNetworkBudget) {
    const auto megabytes = [](uint64_t b) { return std::to_string((b + (1u << 20) - 1) >> 20); };
    return "the " + std::to_string(nrow) + " \u00d7 " + std::to_string(ncolumn) + " board needs about " +
           megabytes(bytes) + " MB for its network, more than the " + megabytes(kNetworkBudget) +
           " MB this page can use";
  }
  return "";
}

// The last join, of a run's moves or of moves given (the page's worker).
TourClosing closing;
std::vector<int32_t> closing_repaired;
std::vector<int32_t> closing_joined;

void record_sweep(LiveRun& l) {
  const std::span<const int32_t> flipped = last_sweep_flips();
  l.flips.assign(flipped.begin(), flipped.end());
  for (int32_t k : flipped) {
    const uint8_t now = static_cast<uint8_t>(neuron_output(k));
    l.chosen += now ? 1 : -1;
    l.outputs[static_cast<size_t>(k)] = now;
  }
  const auto count = static_cast<int32_t>(flipped.size());
  if (l.pending == 0) {
    l.history_chosen.push_back(l.chosen);
    l.history_flips.push_back(count);
    l.history_tests.push_back(0);
  } else {
    l.history_chosen.back() = l.chosen;
    l.history_flips.back() = std::max(l.history_flips.back(), count);
  }
  if (++l.pending == l.stride) l.pending = 0;
  if (l.pending == 0 && l.history_chosen.size() == kHistoryLimit) {
    for (size_t i = 0; i < kHistoryLimit / 2; ++i) {
      l.history_chosen[i] = l.history_chosen[2 * i + 1];
      l.history_flips[i] = std::max(l.history_flips[2 * i], l.history_flips[2 * i + 1]);
      l.history_tests[i] = l.history_tests[2 * i] + l.history_tests[2 * i + 1];
    }
    l.history_chosen.resize(kHistoryLimit / 2);
    l.history_flips.resize(kHistoryLimit / 2);
    l.history_tests.resize(kHistoryLimit / 2);
    l.stride *= 2;
  }
}

// The end of the run: the report captured as the program prints it, the
// run as the lab reports it, and what its moves form.
void finish(LiveRun& l, RunStatus status) {
  l.run.console_silent = false;
  console_capture(&l.text);
  l.result = report_run(l.seed, status == RunStatus::kSettled);
  console_capture(nullptr);
  l.run.console_silent = true;
  l.status = status == RunStatus::kSettled ? 1 : 2;
  l.shape = shape_of(l.run.parameters.N, l.result.moves);
  std::vector<int32_t> lengths;
  for (const std::vector<int32_t>& cycle : l.shape.cycle_squares) {
    l.cycle_squares.insert(l.cycle_squares.end(), cycle.begin(), cycle.end());
    l.cycle_ends.push_back(static_cast<int32_t>(l.cycle_squares.size()));
    lengths.push_back(static_cast<int32_t>(cycle.size()));
  }
  l.groups = cycle_groups(lengths);
  for (int32_t length : lengths) l.cycle_group.push_back(static_cast<int32_t>(cycle_group_of(l.groups, length)));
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

// Repairs `moves` into a 2-factor, joins its cycles and checks the tour;
// a board without a closed tour is refused at once, with its reason.
int close_moves(int32_t nrow, int32_t ncolumn, const std::vector<SquarePair>& moves) {
  closing = TourClosing{};
  closing_repaired = {};
  closing_joined = {};
  try {
    const std::string reason = no_closed_tour_reason(nrow, ncolumn);
    if (!reason.empty()) {
      closing.problem = reason;
      return 4;
    }
    closing = close_tour(nrow, ncolumn, moves, true);
    closing_repaired = flattened(closing.repaired_moves);
    closing_joined = flattened(closing.joined_moves);
  } catch (const std::bad_alloc&) {
    closing = TourClosing{};
    closing.problem = "the browser refused memory";
    return 2;
  }
  return closing.verified ? 0 : 1;
}

template <typename List>
int32_t size_of(const List& list) {
  return static_cast<int32_t>(list.size());
}

}  // namespace

extern "C" {

// The parameter file's keys in file order, and the page's words for each.
int live_key_count() { return kParameterKeyCount; }
const char* live_key_name(int k) { return k >= 0 && k < kParameterKeyCount ? kParameterKeys[k].name : ""; }
const char* live_key_meaning(int k) {
  for (const KeyMeaning& meaning : kMeanings) {
    if (meaning.name == live_key_name(k)) return meaning.words;
  }
  return "";
}

// Reads a parameter file's bytes with the program's rules; live_parsed(k)
// then gives the k-th value in file order.
void live_parse(const char* bytes, int length) {
  parsed = parse_parameters(std::string_view(bytes, static_cast<size_t>(length)));
}
int32_t live_parsed(int k) { return k >= 0 && k < kParameterKeyCount ? parsed.*kParameterKeys[k].field : 0; }

// Sets the k-th value in file order for the next live_start.
void live_set(int k, int32_t value) {
  if (k >= 0 && k < kParameterKeyCount) inputs.*kParameterKeys[k].field = value;
}

// Reads the page's field k from its text (`length` bytes of UTF-8) by the
// library's readers: k 0 ... 8 the value of the parameter file's k-th key
// (as --set takes it; a side of the board at most kMostSide),
// kParameterKeyCount the seed (as --seed takes it; empty: from the clock). White space around the text is left out. Returns
// 0 when it reads (live_field_value), 2 for an empty seed, 1 otherwise:
// live_field_problem then says what is wrong, in the library's words.
int live_read_field(int k, const char* text, int length) {
  const std::string field(trimmed(std::string_view(text, static_cast<size_t>(std::max(length, 0)))));
  field_value = 0;
  field_problem.clear();
  if (k == kParameterKeyCount) {
    if (field.empty()) return 2;
    uint32_t seed = 0;
    field_problem = read_seed(field, &seed);
    field_value = seed;
  } else if (k >= 0 && k < kParameterKeyCount) {
    int32_t value = 0;
    field_problem = read_parameter_value(k, field, &value);
    if (field_problem.empty() && (k == kKeyNrow || k == kKeyNcolumn) && value > kMostSide) field_problem = side_problem();
    field_value = value;
  } else {
    field_problem = "no such field";
  }
  return field_problem.empty() ? 0 : 1;
}
double live_field_value() { return field_value; }
const char* live_field_problem() { return field_problem.c_str(); }

// Whether the page can run an nrow x ncolumn board whose sides the fields
// gave: 0, or 1 when a side is longer than the page draws, the board has
// more squares than the program counts (read_board), or its network needs
// more memory than the page can give it (live_field_problem says which).
int live_check_board(int32_t nrow, int32_t ncolumn) {
  field_problem = board_problem(nrow, ncolumn);
  return field_problem.empty() ? 0 : 1;
}

// Starts a run of the values set (live_set) from `seed`: the board's move
// lists, the generator seeded, the network's random start, the loop at
// sweep 1. Returns 0; 1 when the board needs more than the page's budget,
// 2 when the browser refused the memory (the run is gone then).
int live_start(uint32_t seed) {
  delete live;
  live = nullptr;
  Parameters p = inputs;
  p.N = square_count(p.NROW, p.NCOLUMN);
  if (p.NROW < 1 || p.NCOLUMN < 1 || !board_problem(p.NROW, p.NCOLUMN).empty()) return 1;
  try {
    live = new LiveRun;
    LiveRun& l = *live;
    l.seed = seed;
    const RunScope scope(&l.run);
    l.run.console_silent = true;
    start_seeded(p, seed);
    // The page shows the potentials' bands as the replay page does.
    l.replay.record_bands = true;
    l.recorder.emplace(seed, &l.replay, kRecordLimits);
    const int64_t count = neuron_count();
    l.outputs.resize(static_cast<size_t>(count));
    for (int64_t k = 0; k < count; ++k) {
      l.outputs[static_cast<size_t>(k)] = static_cast<uint8_t>(neuron_output(k));
      l.chosen += l.outputs[static_cast<size_t>(k)];
    }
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
// -1 no run; 3 when the browser refused the network memory on the way (the
// run stops there, without an outcome). The record for the replay page is
// let go when its memory is refused, and the run goes on.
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
      if (l.run.record.tested && l.last_test != l.run.record.sweeps) {
        ++l.tests;
        l.last_test = l.run.record.sweeps;
        if (!l.history_tests.empty()) ++l.history_tests.back();  // not the final test of a run without sweeps
      }
      if (l.recorder && l.recorder->recording()) {
        try {
          l.recorder->after_step(before);
        } catch (const std::bad_alloc&) {
          l.recorder->stop("the browser refused the memory for the record");
        }
      }
      if (status != RunStatus::kRunning) {
        if (l.recorder) l.recorder->finish();
        finish(l, status);
        break;
      }
    }
  } catch (const std::bad_alloc&) {
    l.status = 3;
  }
  return l.status;
}

int live_status() { return live == nullptr ? -1 : live->status; }
double live_most_sweeps() { return live == nullptr ? 0 : std::max(0, live->run.parameters.CHECK_MAX); }
double live_sweeps() { return live == nullptr ? 0 : static_cast<double>(live->run.record.sweeps); }
double live_settled_at() { return live == nullptr ? -1 : static_cast<double>(live->run.record.settled_at); }
int32_t live_chosen() { return live == nullptr ? 0 : live->chosen; }
int32_t live_neuron_count() { return live == nullptr ? 0 : size_of(live->outputs); }
// Squares a, b of neuron i at 2i, 2i + 1.
const int32_t* live_neurons() {
  static_assert(sizeof(Move) == 2 * sizeof(int32_t), "a move is its two squares");
  return live == nullptr ? nullptr : reinterpret_cast<const int32_t*>(live->replay.neurons.data());
}
const uint8_t* live_outputs() { return live == nullptr ? nullptr : live->outputs.data(); }
int32_t live_flip_count() { return live == nullptr ? 0 : size_of(live->flips); }
const int32_t* live_flips() { return live == nullptr ? nullptr : live->flips.data(); }
double live_test_count() { return live == nullptr ? 0 : static_cast<double>(live->tests); }
double live_last_test() { return live == nullptr ? -1 : static_cast<double>(live->last_test); }
int32_t live_history_length() { return live == nullptr ? 0 : size_of(live->history_chosen); }
double live_history_stride() { return live == nullptr ? 1 : static_cast<double>(live->stride); }
const int32_t* live_history_chosen() { return live == nullptr ? nullptr : live->history_chosen.data(); }
const int32_t* live_history_flips() { return live == nullptr ? nullptr : live->history_flips.data(); }
const int32_t* live_history_tests() { return live == nullptr ? nullptr : live->history_tests.data(); }
int32_t live_text_length() { return live == nullptr ? 0 : size_of(live->text); }
const char* live_text() { return live == nullptr ? nullptr : live->text.data(); }

// After the end: the outcome's name ("tour", "local_minimum",
// "no_solution"; "" before), and the cycles the chosen moves form (none
// when they do not form cycles), each from its lowest square in walking
// order, cycle c's squares ending at cycle_ends[c]; the colour group of
// each, and the groups: shortest and longest length, cycles, colour.
const char* live_outcome() {
  return live == nullptr || (live->status != 1 && live->status != 2) ? "" : outcome_name(live->result.outcome);
}
int live_cycles_formed() { return live != nullptr && live->shape.cycles ? 1 : 0; }
int32_t live_cycle_count() { return live == nullptr ? 0 : size_of(live->cycle_ends); }
const int32_t* live_cycle_ends() { return live == nullptr ? nullptr : live->cycle_ends.data(); }
const int32_t* live_cycle_squares() { return live == nullptr ? nullptr : live->cycle_squares.data(); }
const int32_t* live_cycle_group() { return live == nullptr ? nullptr : live->cycle_group.data(); }
int32_t live_group_count() { return live == nullptr ? 0 : size_of(live->groups); }
double live_group_figure(int g, int k) {
  if (live == nullptr || g < 0 || g >= size_of(live->groups)) return 0;
  const CycleGroup& group = live->groups[static_cast<size_t>(g)];
  return k == 0 ? group.shortest : k == 1 ? group.longest : static_cast<double>(group.cycles);
}
const char* live_group_colour(int g) {
  return live == nullptr || g < 0 || g >= size_of(live->groups) ? "" : live->groups[static_cast<size_t>(g)].colour.c_str();
}

// The run's replay page, made once after the end: byte for byte what
// quavel-lab run --html writes for the run. Returns 0 when it is made
// (live_page_text, live_page_length), 1 when the run was not recorded to
// its end or has not ended, 2 when the browser refused the memory to make
// it; live_page_problem says why in the last two cases.
int live_make_page() {
  if (live == nullptr || (live->status != 1 && live->status != 2)) return 1;
  LiveRun& l = *live;
  if (!l.page.empty()) return 0;
  if (!l.replay.problem.empty()) {
    l.page_problem = l.replay.problem;
    return 1;
  }
  try {
    l.page = replay_html(l.replay, l.result, l.shape);
  } catch (const std::bad_alloc&) {
    l.page = {};
    l.page_problem = "the browser refused the memory to make the page";
    return 2;
  }
  return 0;
}
int32_t live_page_length() { return live == nullptr ? 0 : size_of(live->page); }
const char* live_page_text() { return live == nullptr ? nullptr : live->page.data(); }
int32_t live_page_problem_length() { return live == nullptr ? 0 : size_of(live->page_problem); }
const char* live_page_problem() { return live == nullptr ? nullptr : live->page_problem.data(); }

// The join. live_join closes the moves the network has chosen now (at the
// end of a run or in the middle of one); live_close closes `count` moves
// given as a, b pairs (the page's worker, which has no run). Both repair
// the moves into a 2-factor, join its cycles and check the tour. Return 0
// for a verified tour, 1 when none came out (live_join_problem says why), 4
// when the board has no closed tour at all (live_join_problem: why not; at
// once, nothing is tried), 2 when the browser refused memory, -1 without a
// run. With `quick_only`,
// live_join answers only what is quick: a board without a closed tour at
// once, a board of up to kQuickJoinSquares squares; for a larger one it
// returns 3 and does nothing, and the page sends the moves to its worker.
int live_join(int quick_only) {
  if (live == nullptr) return -1;
  LiveRun& l = *live;
  const Parameters& p = l.run.parameters;
  if (quick_only && no_closed_tour_reason(p.NROW, p.NCOLUMN).empty() &&
      static_cast<int64_t>(p.NROW) * p.NCOLUMN > kQuickJoinSquares) {
    return 3;
  }
  std::vector<SquarePair> moves;
  for (size_t k = 0; k < l.outputs.size(); ++k) {
    if (l.outputs[k]) moves.push_back(l.replay.neurons[k]);
  }
  return close_moves(p.NROW, p.NCOLUMN, moves);
}
int live_close(int32_t nrow, int32_t ncolumn, const int32_t* pairs, int32_t count) {
  std::vector<SquarePair> moves(static_cast<size_t>(std::max(count, 0)));
  for (size_t k = 0; k < moves.size(); ++k) moves[k] = SquarePair{pairs[2 * k], pairs[2 * k + 1]};
  return close_moves(nrow, ncolumn, moves);
}

// What the last join did: 0 squares not on two moves, 1 moves the repair
// changed, 2 cycles it left (-1 when the repair failed), 3 joins, 4 joins by
// a longer exchange.
double live_join_figure(int k) {
  const int64_t figures[] = {closing.squares_repaired, closing.moves_changed, closing.cycles_before, closing.joins,
                             closing.long_exchanges};
  return k >= 0 && k < 5 ? static_cast<double>(figures[k]) : 0;
}
int32_t live_join_length() { return size_of(closing.tour); }
const int32_t* live_join_tour() { return closing.tour.data(); }
int32_t live_join_repaired_count() { return size_of(closing_repaired) / 2; }
const int32_t* live_join_repaired() { return closing_repaired.data(); }
int32_t live_join_joined_count() { return size_of(closing_joined) / 2; }
const int32_t* live_join_joined() { return closing_joined.data(); }
int32_t live_join_problem_length() { return size_of(closing.problem); }
const char* live_join_problem() { return closing.problem.data(); }

}  // extern "C"

#include "network/engine.h"

#include <algorithm>
#include <cstring>

#include "control/run.h"
#include "network/network.h"
#include "network/sweep_kernels.h"

namespace {

SweepRule current_rule() {
  const Parameters& parameters = this_run().parameters;
  return SweepRule{static_cast<uint32_t>(parameters.A), parameters.UMAX, parameters.UMIN, parameters.UTP,
                   parameters.LTP};
}

// Lays the engine out for the current move graph: the neurons in visiting
// order with their squares and the incidence slots. Everything else is left
// for the caller to set. Arrays keep their capacity when the next board is
// no larger, so runs on one board allocate nothing after the first.
void lay_out(NetworkState& w) {
  const Run& run = this_run();
  const int32_t n = run.parameters.N;
  const int32_t* start = run.move_start.data();
  const int32_t* target = run.move_targets.data();
  const size_t squares = n > 0 ? static_cast<size_t>(n) : 0;
  const size_t count = run.move_targets.size() / 2;  // each move is listed at both ends
  w.count = count;
  w.squares = squares;
  w.sweep_flips.clear();
  w.sweep_flips.reserve(count);  // a sweep flips each neuron at most once
  // The arrays' places in the block, each on a cache line (64 bytes).
  size_t bytes = 0;
  const auto place = [&bytes](auto* lanes, size_t length) {
    lanes->length = length;
    const size_t at = bytes;
    bytes += (length * sizeof(*lanes->first) + 63) / 64 * 64;
    return at;
  };
  const size_t lanes = count + kSweepSlack;
  const size_t at_potential = place(&w.potential, lanes);
  const size_t at_change = place(&w.change, lanes);
  const size_t at_output = place(&w.output, lanes);
  const size_t at_awake = place(&w.awake, (lanes >> kBlockShift) + 1 + 8);
  const size_t at_square_a = place(&w.square_a, count);
  const size_t at_square_b = place(&w.square_b, count);
  const size_t at_incident = place(&w.incident, (squares + 1) * kSlotsPerSquare);
  const size_t at_cleared = place(&w.cleared, count);
  const size_t at_degree = place(&w.degree, squares + 1);
  if (w.block.size() < bytes) {
    LargeArray<std::byte>().swap(w.block);  // the old block goes before the new one comes
    w.block.resize(bytes);
  }
  std::byte* block = w.block.data();
  w.potential.first = reinterpret_cast<int32_t*>(block + at_potential);
  w.change.first = reinterpret_cast<int32_t*>(block + at_change);
  w.output.first = reinterpret_cast<int32_t*>(block + at_output);
  w.awake.first = reinterpret_cast<uint8_t*>(block + at_awake);
  w.square_a.first = reinterpret_cast<int32_t*>(block + at_square_a);
  w.square_b.first = reinterpret_cast<int32_t*>(block + at_square_b);
  w.incident.first = reinterpret_cast<int32_t*>(block + at_incident);
  w.cleared.first = reinterpret_cast<uint8_t*>(block + at_cleared);
  w.degree.first = reinterpret_cast<uint8_t*>(block + at_degree);
  std::fill(w.potential.begin(), w.potential.end(), 0);
  std::fill(w.change.begin(), w.change.end(), 0);
  std::fill(w.output.begin(), w.output.end(), 0);
  std::fill(w.awake.begin(), w.awake.end(), 1);
  std::fill(w.cleared.begin(), w.cleared.end(), 0);
  std::fill(w.degree.begin(), w.degree.end(), 0);
  // Unused slot i points at scratch slot count + i, so that the updates
  // through unused slots of one square do not queue on one address.
  for (size_t s = 0; s <= squares; ++s) {
    for (size_t i = 0; i < kSlotsPerSquare; ++i) w.incident[s * kSlotsPerSquare + i] = static_cast<int32_t>(count + i);
  }
  // Square s meets its neurons with a lower other square (where s is a)
  // before those with a higher one (where s is b), each group ascending:
  // slot i of s is the neuron to move_targets[move_start[s] + i].
  Lanes<uint8_t>& used = w.degree;  // scratch here, cleared below
  int32_t* square_a = w.square_a.data();
  int32_t* square_b = w.square_b.data();
  int32_t* incident = w.incident.data();
  size_t k = 0;
  for (int32_t b = 1; b <= n; ++b) {
    for (int32_t t = start[b]; t < start[b + 1]; ++t) {
      const int32_t a = target[t];
      if (a <= b) continue;
      square_a[k] = a;
      square_b[k] = b;
      incident[static_cast<size_t>(a) * kSlotsPerSquare + used[a]++] = static_cast<int32_t>(k);
      incident[static_cast<size_t>(b) * kSlotsPerSquare + used[b]++] = static_cast<int32_t>(k);
      ++k;
    }
  }
  std::fill(used.begin(), used.end(), 0);
  w.graph = run.move_graph_version;
}

// Every block must be updated in the next sweep: the potentials, the outputs,
// the changes or the rule changed wholesale.
void wake_all(NetworkState& w) { std::fill(w.awake.begin(), w.awake.end(), 1); }

// A sweep under another rule than the last: every block is updated.
[[gnu::noinline]] void take_rule(NetworkState& w) {
  wake_all(w);
  w.awake_rule = current_rule();
}

void lay_out_if_needed(NetworkState& w) {
  if (w.graph != this_run().move_graph_version || w.graph == 0) lay_out(w);
}

// Every neuron's change from the outputs, for the given gain.
void compute_changes(NetworkState& w, uint32_t gain) {
  uint8_t* degree = w.degree.data();
  const int32_t* square_a = w.square_a.data();
  const int32_t* square_b = w.square_b.data();
  const int32_t* output = w.output.data();
  std::fill(w.degree.begin(), w.degree.end(), 0);
  for (size_t k = 0; k < w.count; ++k) {
    const uint8_t on = output[k] != 0 ? 1 : 0;
    degree[square_a[k]] = static_cast<uint8_t>(degree[square_a[k]] + on);
    degree[square_b[k]] = static_cast<uint8_t>(degree[square_b[k]] + on);
  }
  int32_t* change = w.change.data();
  for (size_t k = 0; k < w.count; ++k) {
    const uint32_t sum = static_cast<uint32_t>(degree[square_a[k]]) + degree[square_b[k]];
    change[k] = static_cast<int32_t>(gain * (4u - sum));
  }
  w.change_gain = gain;
  wake_all(w);
}

// Neurons k ... end - 1, one after the other. The clamps and trip points
// are computed without branches (the potentials near the trip points would
// make them unpredictable); the only branch is taken on a flip. True iff a
// potential or an output changed.
template <bool kWake>
bool sweep_range_portable(NetworkState& w, const SweepRule& rule, size_t k, const size_t end) {
  int32_t* potential = w.potential.data();
  const int32_t* output = w.output.data();
  const int32_t* change = w.change.data();
  uint32_t moved = 0;
  for (; k < end; ++k) {
    int32_t x = static_cast<int32_t>(static_cast<uint32_t>(potential[k]) + static_cast<uint32_t>(change[k]));
    x = x > rule.umax ? rule.umax : x;
    x = x < rule.umin ? rule.umin : x;
    moved |= static_cast<uint32_t>(x ^ potential[k]);
    potential[k] = x;
    const int32_t old = output[k];
    const int32_t above = -static_cast<int32_t>(x > rule.utp);
    const int32_t below = -static_cast<int32_t>(x < rule.ltp);
    const int32_t now = (old | above) & ~below;
    if (now != old) {
      apply_flip<kWake>(w, k, now);
      w.sweep_flips.push_back(static_cast<int32_t>(k));
      moved = 1;
    }
  }
  return moved != 0;
}

// The portable kernel's sweep: the rule, for every block.
struct PortablePass {
  SweepRule rule;
  template <bool kWake>
  bool range(NetworkState& w, size_t k, size_t end) const {
    return sweep_range_portable<kWake>(w, rule, k, end);
  }
};

[[gnu::flatten]] bool sweep_portable(NetworkState& w, const SweepRule& rule) {
  return sweep_awake_blocks(w, PortablePass{rule});
}

bool runs_everywhere() { return true; }

// Kernel 0 of the list; the family's table follows it.
constexpr SweepKernelRow kPortableKernel{"portable", runs_everywhere, sweep_portable};

const SweepKernelRow& kernel_row(SweepKernel kernel) {
  return kernel.index == 0 ? kPortableKernel : family_sweep_kernels()[kernel.index - 1];
}

// The walk's step from a square along its moves, ascending: the first whose
// entry (at row `row_of_entry(other)`) is chosen and not cleared.
template <bool kRowStep>
int32_t follow(int32_t square) {
  NetworkState& w = this_run().engine;
  if (square < 1 || static_cast<size_t>(square) > w.squares) return 0;
  // The square's neurons in ascending order of their other square; unused
  // slots, which point past the last neuron, come last.
  const int32_t* incident = &w.incident[static_cast<size_t>(square) * kSlotsPerSquare];
  for (size_t i = 0; i < kSlotsPerSquare; ++i) {
    const auto k = static_cast<size_t>(incident[i]);
    if (k >= w.count) break;
    if (w.output[k] == 0) continue;
    const int32_t other = w.square_a[k] == square ? w.square_b[k] : w.square_a[k];
    const int32_t row = kRowStep ? square : other;
    const int32_t column = kRowStep ? other : square;
    const uint8_t bit = row > column ? 1 : 2;  // V[a][b] or V[b][a]
    if ((w.cleared[k] & bit) != 0) continue;
    w.cleared[k] = static_cast<uint8_t>(w.cleared[k] | bit);
    return other;
  }
  return 0;
}

}  // namespace

std::vector<SweepKernel> sweep_kernels() {
  std::vector<SweepKernel> kernels;
  for (size_t index = 0; index <= family_sweep_kernels().size(); ++index) kernels.push_back(SweepKernel{index});
  return kernels;
}

const char* sweep_kernel_name(SweepKernel kernel) { return kernel_row(kernel).name; }

bool sweep_kernel_available(SweepKernel kernel) { return kernel_row(kernel).runs_here(); }

SweepKernel fastest_sweep_kernel() {
  const std::span<const SweepKernelRow> family = family_sweep_kernels();
  for (size_t i = 0; i < family.size(); ++i) {
    if (family[i].runs_here()) return SweepKernel{i + 1};
  }
  return SweepKernel{0};
}

namespace {

// The first sweep of a run that chose no kernel.
[[gnu::noinline]] void choose_fastest_kernel() { select_sweep_kernel(fastest_sweep_kernel()); }

}  // namespace

void select_sweep_kernel(SweepKernel kernel) { this_run().sweep_kernel = kernel_row(kernel).sweep; }

void draw_engine_start() {
  Run& run = this_run();
  NetworkState& w = run.engine;
  const Parameters& parameters = run.parameters;
  lay_out_if_needed(w);
  // Batches draw start after start under the same UMAX and UMIN: from the
  // second such draw on, the 32768 possible start potentials come from a
  // table of start_potential's own values.
  StartTable& table = run.start_table;
  if (parameters.UMAX != table.umax || parameters.UMIN != table.umin) {
    table.potential.clear();
    table.umax = parameters.UMAX;
    table.umin = parameters.UMIN;
    table.draws_alike = 0;
  }
  // A draw of more neurons than the table has entries builds it at once.
  if (table.potential.empty() && (++table.draws_alike >= 2 || w.count >= 32768)) {
    table.potential.resize(32768);
    for (int32_t r = 0; r < 32768; ++r) table.potential[static_cast<size_t>(r)] = start_potential(r);
  }
  int32_t* potential = w.potential.data();
  int32_t* output = w.output.data();
  const size_t count = w.count;
  // The generator's state in a local, which the stores cannot alias.
  uint32_t random = run.random_state;
  if (table.potential.empty()) {
    for (size_t k = 0; k < count; ++k) potential[k] = start_potential(next_random_of(&random));
  } else {
    const int32_t* start = table.potential.data();
    for (size_t k = 0; k < count; ++k) potential[k] = start[next_random_of(&random)];
  }
  run.random_state = random;
  for (size_t k = 0; k < count; ++k) output[k] = -static_cast<int32_t>(potential[k] > 0);
  std::fill(w.cleared.begin(), w.cleared.end(), 0);
  compute_changes(w, static_cast<uint32_t>(parameters.A));
  w.still = false;
  w.sweep_flips.clear();
  w.remembered = false;
}

void sweep() {
  Run& run = this_run();
  NetworkState& w = run.engine;
  w.sweep_flips.clear();
  if (w.graph == 0) return;  // no network started
  const SweepRule& rule = w.awake_rule;
  if (rule == current_rule()) {
    if (w.still) return;
  } else {
    take_rule(w);
  }
  if (w.change_gain != rule.gain) compute_changes(w, rule.gain);
  if (run.sweep_kernel == nullptr) choose_fastest_kernel();
  w.still = !run.sweep_kernel(w, rule);
}

int is_unsettled() {
  Run& run = this_run();
  NetworkState& w = run.engine;
  const uint32_t gain = static_cast<uint32_t>(run.parameters.A);
  if (w.graph != 0 && w.change_gain != gain) compute_changes(w, gain);
  // Blocks of a fixed length without a branch inside, which the compiler
  // vectorizes: a chosen move with a change, and the count of chosen moves.
  // The last block reads into the slack, where outputs stay 0.
  constexpr size_t kBlock = 16;
  static_assert(kBlock <= kSweepSlack);
  const int32_t* output = w.output.data();
  const int32_t* change = w.change.data();
  uint32_t chosen = 0;
  for (size_t k = 0; k < w.count; k += kBlock) {
    int32_t moving = 0;
    uint32_t on = 0;
    for (size_t i = 0; i < kBlock; ++i) {
      moving |= output[k + i] & change[k + i];
      on += static_cast<uint32_t>(output[k + i]) & 1u;
    }
    if (moving != 0) return 1;
    chosen += on;
  }
  // Each chosen move is two nonzero entries of V, one in each triangle.
  return 2u * chosen == 2u * static_cast<uint32_t>(run.parameters.N) ? 0 : 1;
}

void list_chosen_neurons(std::vector<int32_t>* chosen) {
  const NetworkState& w = this_run().engine;
  // Written without a branch: every neuron's number goes into the next
  // slot, which only a chosen one keeps.
  chosen->resize(w.count + 1);
  int32_t* slot = chosen->data();
  size_t kept = 0;
  for (size_t k = 0; k < w.count; ++k) {
    slot[kept] = static_cast<int32_t>(k);
    kept += static_cast<size_t>(w.output[k] & 1);
  }
  chosen->resize(kept);
}

namespace {

// True iff values[k] == bytes[k] for every k < count. In blocks without a
// branch inside, which the compiler vectorizes; most compares of a run find
// a difference in the first block.
bool same_as_bytes(const int32_t* values, const int8_t* bytes, size_t count) {
  constexpr size_t kBlock = 64;
  size_t k = 0;
  for (; k + kBlock <= count; k += kBlock) {
    uint32_t differ = 0;
    for (size_t i = 0; i < kBlock; ++i) differ |= static_cast<uint32_t>(values[k + i] ^ bytes[k + i]);
    if (differ != 0) return false;
  }
  for (; k < count; ++k) {
    if (values[k] != bytes[k]) return false;
  }
  return true;
}

// Potentials and outputs to a byte each; true iff every potential fits one.
// The arrays do not overlap (restrict), so the compiler vectorizes the loop.
bool narrow_copy(const int32_t* __restrict potential, const int32_t* __restrict output, int8_t* __restrict narrow,
                 int8_t* __restrict narrow_output, size_t count) {
  uint32_t outside = 0;
  for (size_t k = 0; k < count; ++k) {
    narrow[k] = static_cast<int8_t>(potential[k]);
    narrow_output[k] = static_cast<int8_t>(output[k]);
    outside |= (static_cast<uint32_t>(potential[k]) + 128u) >> 8;
  }
  return outside == 0;
}

}  // namespace

bool remember_network_state() {
  NetworkState& w = this_run().engine;
  // Only states that such sweeps lead to are compared: comparing after
  // sweeps that move potentials without flipping (a network relaxing)
  // would cost O(neurons) each and seldom find a repeat.
  if (w.sweep_flips.empty() && !w.still) return false;
  const size_t count = w.count;
  const int32_t* potential = w.potential.data();
  const int32_t* output = w.output.data();
  // One pass, which the compiler vectorizes: each potential and output to a
  // byte (an output is 0 or -1, which a byte holds exactly), and whether
  // some potential lies outside -128 ... 127, where the byte copy does not
  // hold it.
  w.remembered_potential.resize(count);
  w.remembered_output.resize(count);
  int8_t* narrow = w.remembered_potential.data();
  int8_t* remembered_output = w.remembered_output.data();
  w.remembered_narrow = narrow_copy(potential, output, narrow, remembered_output, count);
  if (w.remembered_narrow) {
    LaneArray().swap(w.remembered_wide);
  } else {
    w.remembered_wide.assign(potential, potential + count);
  }
  w.remembered_flips = w.sweep_flips;
  w.remembered = true;
  return true;
}

bool network_state_repeats() {
  const NetworkState& w = this_run().engine;
  if (!w.remembered || w.sweep_flips != w.remembered_flips) return false;
  if (w.sweep_flips.empty() && !w.still) return false;  // remembered when still
  const size_t count = w.count;
  if (!w.remembered_narrow) {
    if (std::memcmp(w.potential.data(), w.remembered_wide.data(), count * sizeof(int32_t)) != 0) return false;
  } else if (!same_as_bytes(w.potential.data(), w.remembered_potential.data(), count)) {
    return false;
  }
  return same_as_bytes(w.output.data(), w.remembered_output.data(), count);
}

void list_chosen_squares(std::vector<int32_t>* squares) {
  const NetworkState& w = this_run().engine;
  // As list_chosen_neurons: every neuron's squares go into the next two
  // slots, which only a chosen one keeps. The chosen ones are counted
  // first, so that the list takes two slots per chosen move and not per
  // neuron (on a large board, a quarter of the neurons or fewer).
  const int32_t* output = w.output.data();
  size_t chosen = 0;
  for (size_t k = 0; k < w.count; ++k) chosen += static_cast<size_t>(output[k] & 1);
  squares->resize(2 * chosen + 2);
  int32_t* slot = squares->data();
  const int32_t* square_a = w.square_a.data();
  const int32_t* square_b = w.square_b.data();
  size_t kept = 0;
  for (size_t k = 0; k < w.count; ++k) {
    slot[kept] = square_a[k];
    slot[kept + 1] = square_b[k];
    kept += static_cast<size_t>(output[k] & 2);
  }
  squares->resize(kept);
}

int32_t follow_row(int32_t row) { return follow<true>(row); }

int32_t follow_column(int32_t column) { return follow<false>(column); }

void refresh_network_tables() {
  Run& run = this_run();
  const NetworkState& w = run.engine;
  if (run.U == nullptr || run.V == nullptr || w.graph == 0) return;
  const SquareMatrix U = run.U;
  const SquareMatrix V = run.V;
  for (size_t k = 0; k < w.count; ++k) {
    const int32_t a = w.square_a[k];
    const int32_t b = w.square_b[k];
    const int32_t on = w.output[k] != 0 ? 1 : 0;
    U[a][b] = w.potential[k];
    V[a][b] = (w.cleared[k] & 1) != 0 ? 0 : on;
    V[b][a] = (w.cleared[k] & 2) != 0 ? 0 : on;
  }
}

int64_t neuron_count() { return static_cast<int64_t>(this_run().engine.count); }
int32_t neuron_square_a(int64_t k) { return this_run().engine.square_a[static_cast<size_t>(k)]; }
int32_t neuron_square_b(int64_t k) { return this_run().engine.square_b[static_cast<size_t>(k)]; }
int neuron_output(int64_t k) { return this_run().engine.output[static_cast<size_t>(k)] != 0 ? 1 : 0; }
int32_t neuron_potential(int64_t k) { return this_run().engine.potential[static_cast<size_t>(k)]; }
const std::vector<int32_t>& last_sweep_flips() { return this_run().engine.sweep_flips; }

namespace {

// The update's order: above UTP turns the output on, then below LTP off, so
// a potential that is both (UTP < LTP) leaves it off.
PotentialBand band_of(int32_t potential, int32_t ltp, int32_t utp) {
  if (potential < ltp) return kBelowLtp;
  if (potential > utp) return kAboveUtp;
  return kBetweenTrips;
}

}  // namespace

void list_neuron_bands(std::vector<uint8_t>* bands) {
  const Run& run = this_run();
  const NetworkState& w = run.engine;
  bands->resize(w.count);
  for (size_t k = 0; k < w.count; ++k) (*bands)[k] = band_of(w.potential[k], run.parameters.LTP, run.parameters.UTP);
}

void list_band_changes(std::vector<uint8_t>* bands, std::vector<int32_t>* changes) {
  // Every recorded sweep of a page passes over all neurons here: the trip
  // points and the arrays are read once, not through the run per neuron.
  const Run& run = this_run();
  const int32_t ltp = run.parameters.LTP, utp = run.parameters.UTP;
  const int32_t* potential = run.engine.potential.data();
  uint8_t* old = bands->data();
  for (size_t k = 0; k < run.engine.count; ++k) {
    const uint8_t band = band_of(potential[k], ltp, utp);
    if (band == old[k]) continue;
    changes->push_back(static_cast<int32_t>(3 * k + (band + 3u - old[k]) % 3));
    old[k] = band;
  }
}

int64_t find_neuron(int32_t a, int32_t b) {
  const NetworkState& w = this_run().engine;
  if (b < 1 || static_cast<size_t>(b) > w.squares) return -1;
  for (size_t i = 0; i < kSlotsPerSquare; ++i) {
    const size_t k = static_cast<size_t>(w.incident[static_cast<size_t>(b) * kSlotsPerSquare + i]);
    if (k < w.count && w.square_a[k] == a && w.square_b[k] == b) return static_cast<int64_t>(k);
  }
  return -1;
}

void set_neuron(int64_t index, int32_t potential, int output) {
  NetworkState& w = this_run().engine;
  const size_t k = static_cast<size_t>(index);
  w.potential[k] = potential;
  const int32_t now = output != 0 ? -1 : 0;
  if (now != w.output[k]) apply_flip(w, k, now);
  w.awake[k >> kBlockShift] = 1;
  w.cleared[k] = 0;
  w.still = false;
  w.remembered = false;
}

uint64_t engine_bytes(int64_t n) {
  if (n <= 0) return 0;
  const uint64_t squares = static_cast<uint64_t>(n);
  // Per square: move_start, eight move_targets, eight incidence slots, a
  // degree and an entry of the walk. Per neuron (at most four per square):
  // potential, change and output, both squares, the walk's marks, a flip of
  // the last sweep, a chosen move, a remembered potential (four bytes when
  // some potential does not fit one), output and flip.
  return squares * (4 + 32 + 32 + 1 + 4) + 4 * squares * (4 + 4 + 4 + 8 + 1 + 4 + 8 + 4 + 1 + 4) + 4096;
}

void release_engine() { this_run().engine = NetworkState{}; }

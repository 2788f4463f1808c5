#include "network/views.h"

#include <algorithm>
#include <type_traits>

#include "control/run.h"
#include "network/changes.h"
#include "network/lane_words.h"
#include "network/layout.h"
#include "network/sweep_rule.h"

namespace {

// The update's order: above UTP turns the output on, then below LTP off, so
// a potential that is both (UTP < LTP) leaves it off.
PotentialBand band_of(int32_t potential, int32_t ltp, int32_t utp) {
  if (potential < ltp) return kBelowLtp;
  if (potential > utp) return kAboveUtp;
  return kBetweenTrips;
}

}  // namespace

void refresh_network_tables() {
  Run& run = this_run();
  const NetworkState& w = run.engine;
  if (run.U == nullptr || run.V == nullptr || w.graph == 0) return;
  const SquareMatrix U = run.U;
  const SquareMatrix V = run.V;
  with_lanes(w, [&](auto lanes) {
    for_each_neuron_squares(w, [&](size_t k, int32_t a, int32_t b) {
      const int32_t on = lanes.output[k] != 0 ? 1 : 0;
      U[a][b] = lanes.potential[k];
      V[a][b] = (w.marks[k] & 1) != 0 ? 0 : on;
      V[b][a] = (w.marks[k] & 2) != 0 ? 0 : on;
    });
  });
}

int64_t neuron_count() { return static_cast<int64_t>(this_run().engine.count); }
int32_t neuron_square_a(int64_t k) { return square_a_of(this_run().engine, static_cast<size_t>(k)); }
int32_t neuron_square_b(int64_t k) { return square_b_of(this_run().engine, static_cast<size_t>(k)); }
int neuron_output(int64_t k) {
  return with_lanes(this_run().engine, [k](auto lanes) { return lanes.output[static_cast<size_t>(k)] != 0 ? 1 : 0; });
}
int32_t neuron_potential(int64_t k) {
  return with_lanes(this_run().engine,
                    [k](auto lanes) { return static_cast<int32_t>(lanes.potential[static_cast<size_t>(k)]); });
}
std::span<const int32_t> neuron_potentials_in_place() {
  const NetworkState& w = this_run().engine;
  return {lanes_of<int32_t>(w).potential, w.count};
}

int engine_lane_bits() { return this_run().engine.narrow ? 8 : 32; }
std::span<const int32_t> last_sweep_flips() {
  const NetworkState& w = this_run().engine;
  return {w.flips.data(), w.flip_count};
}

int64_t find_neuron(int32_t a, int32_t b) {
  const NetworkState& w = this_run().engine;
  if (b < 1 || static_cast<size_t>(b) > w.squares) return -1;
  int32_t slots[kSlotsPerSquare];
  square_slots(w, static_cast<size_t>(b), slots);
  for (size_t i = 0; i < kSlotsPerSquare; ++i) {
    const auto k = static_cast<size_t>(slots[i]);
    if (k < w.count && square_b_of(w, k) == b && square_a_of(w, k) == a) return static_cast<int64_t>(k);
  }
  return -1;
}

void set_neuron(int64_t index, int32_t potential, int output) {
  NetworkState& w = this_run().engine;
  const size_t k = static_cast<size_t>(index);
  if (w.narrow && !in_byte(potential)) widen_lanes(w);
  with_lanes(w, [&](auto lanes) {
    using T = std::remove_pointer_t<decltype(lanes.potential)>;
    lanes.potential[k] = static_cast<T>(potential);
    const T now = output != 0 ? -1 : 0;
    if (now != lanes.output[k]) apply_flip<T>(w, lanes, k, now, w.change_gain);
  });
  w.awake[k >> kBlockShift] = 1;
  if (w.marks[k] != 0) {
    w.marks[k] = static_cast<uint8_t>(w.marks[k] & ~kClearedBits);
  }
  w.still = false;
  w.remembered = false;
}

void list_neuron_bands(std::vector<uint8_t>* bands) {
  const Run& run = this_run();
  const NetworkState& w = run.engine;
  bands->resize(w.count);
  with_lanes(w, [&](auto lanes) {
    for (size_t k = 0; k < w.count; ++k) {
      (*bands)[k] = band_of(lanes.potential[k], run.parameters.LTP, run.parameters.UTP);
    }
  });
}

void list_band_changes(std::vector<uint8_t>* bands, std::vector<int32_t>* changes) {
  // Every recorded sweep of a page passes over all neurons here: the trip
  // points and the arrays are read once, not through the run per neuron.
  const Run& run = this_run();
  const int32_t ltp = run.parameters.LTP, utp = run.parameters.UTP;
  uint8_t* old = bands->data();
  with_lanes(run.engine, [&](auto lanes) {
    const auto* potential = lanes.potential;
    for (size_t k = 0; k < run.engine.count; ++k) {
      const uint8_t band = band_of(potential[k], ltp, utp);
      if (band == old[k]) continue;
      changes->push_back(static_cast<int32_t>(3 * k + (band + 3u - old[k]) % 3));
      old[k] = band;
    }
  });
}

void list_chosen_neurons(std::vector<int32_t>* chosen) {
  const NetworkState& w = this_run().engine;
  with_lanes(w, [&](auto lanes) {
    chosen->resize(count_chosen(lanes.output, w.count));
    int32_t* slot = chosen->data();
    for_each_chosen(lanes.output, w.count, [&](size_t k) { *slot++ = static_cast<int32_t>(k); });
  });
}

void list_chosen_moves(std::vector<SquarePair>* moves) {
  const NetworkState& w = this_run().engine;
  with_lanes(w, [&](auto lanes) {
    moves->resize(count_chosen(lanes.output, w.count));
    SquarePair* slot = moves->data();
    with_square_view(w, [&](const auto& squares) {
      for_each_chosen(lanes.output, w.count, [&](size_t k) { *slot++ = squares.pair_of(k); });
    });
  });
}

void list_chosen_links(std::vector<int32_t>* link, std::vector<uint8_t>* degree) {
  const Run& run = this_run();
  const NetworkState& w = run.engine;
  // Room for squares 1 ... N, and for every square of the network laid out.
  const size_t room = std::max(run.parameters.N > 0 ? static_cast<size_t>(run.parameters.N) : 0, w.squares) + 1;
  degree->assign(room, 0);
  link->assign(2 * room, 0);
  uint8_t* count = degree->data();
  int32_t* links = link->data();
  with_lanes(w, [&](auto lanes) {
    with_square_view(w, [&](const auto& squares) {
      for_each_chosen(lanes.output, w.count, [&](size_t k) {
        const auto [a, b] = squares.pair_of(k);
        const auto at_a = static_cast<size_t>(a);
        const auto at_b = static_cast<size_t>(b);
        links[2 * at_a] ^= b;
        links[2 * at_a + 1] = b;
        links[2 * at_b] ^= a;
        links[2 * at_b + 1] = a;
        // At most eight moves a square: no wrap.
        ++count[at_a];
        ++count[at_b];
      });
    });
  });
}

#include "network/start.h"

#include <cstring>
#include <type_traits>

#include "control/run.h"
#include "network/changes.h"
#include "network/layout.h"
#include "network/random.h"
#include "network/sweep_rule.h"

namespace {

// The range UMAX - UMIN + 1 in 32-bit wrap-around.
int32_t start_range(const Parameters& parameters) {
  return static_cast<int32_t>(static_cast<uint32_t>(parameters.UMAX) - static_cast<uint32_t>(parameters.UMIN) + 1u);
}

inline int32_t start_potential_in(int32_t r, int32_t range, int32_t umin) {
  const double scaled = static_cast<double>(r) / 32767.0 * static_cast<double>(range);
  // |scaled| <= |range| <= 2^31, and -2^31 is the only value of that size:
  // the truncation always fits.
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<int32_t>(scaled)) + static_cast<uint32_t>(umin));
}

// Every start_potential(r), r = 0 ... 32767, fits a byte: it is UMIN plus
// r / 32767 * (UMAX - UMIN + 1), the range taken modulo 2^32, truncated,
// which moves monotonically from UMIN at r = 0 to UMIN + range at r =
// 32767; with both ends in range (in 64 bits) none wraps.
bool start_fits_bytes(const Parameters& parameters) {
  return in_byte(parameters.UMIN) && in_byte(int64_t{parameters.UMIN} + start_range(parameters));
}

// Draws in eights: the generator's state after 1 ... 8 steps from s is
// A_i s + C_i (modulo 2^32, A_i = 214013^i, C_i the sum of the increments
// carried along), so the eight are computed side by side, each from s, and
// only the step of eight (A_8 s + C_8) waits for the one before: a draw no
// longer waits for the last.
struct Leap {
  uint32_t mul[8];
  uint32_t add[8];
};

constexpr Leap leap_by_eight() {
  Leap leap{};
  uint32_t mul = 1, add = 0;
  for (int i = 0; i < 8; ++i) {
    mul *= 214013u;
    add = add * 214013u + 2531011u;
    leap.mul[i] = mul;
    leap.add[i] = add;
  }
  return leap;
}

constexpr Leap kLeap = leap_by_eight();

// The next eight values of the generator from *state into r[0 ... 7], as
// eight calls of next_random_of give them; *state advances by eight.
inline void next_randoms(uint32_t* state, int32_t* r) {
  const uint32_t s = *state;
#pragma GCC unroll 8
  for (int i = 0; i < 8; ++i) r[i] = static_cast<int32_t>(((kLeap.mul[i] * s + kLeap.add[i]) >> 16) & 0x7FFFu);
  *state = kLeap.mul[7] * s + kLeap.add[7];
}

// f(k, r) for k = 0 ... count - 1 with the generator's values in order.
template <class F>
inline void for_each_draw(uint32_t* state, size_t count, F&& f) {
  size_t k = 0;
  for (; k + 8 <= count; k += 8) {
    int32_t r[8];
    next_randoms(state, r);
#pragma GCC unroll 8
    for (size_t i = 0; i < 8; ++i) f(k + i, r[i]);
  }
  for (; k < count; ++k) f(k, next_random_of(state));
}

}  // namespace

int32_t start_potential(int32_t r) {
  const Parameters& parameters = this_run().parameters;
  return start_potential_in(r, start_range(parameters), parameters.UMIN);
}

void list_start_potentials(int32_t* potential) {
  const Parameters& parameters = this_run().parameters;
  const int32_t range = start_range(parameters);
  const int32_t umin = parameters.UMIN;
  // A loop without calls, which the compiler vectorizes.
  for (int32_t r = 0; r < 32768; ++r) potential[r] = start_potential_in(r, range, umin);
}

void draw_network_start() {
  Run& run = this_run();
  NetworkState& w = run.engine;
  const Parameters& parameters = run.parameters;
  const bool outputs = run.protocol.start == StartRule::kOutputs;
  const bool narrow =
      !run.wide_lanes && rule_fits_bytes(sweep_rule_of(parameters)) && (outputs || start_fits_bytes(parameters));
  if (w.graph != run.move_graph_version || w.graph == 0 || w.narrow != narrow) lay_out(w, narrow);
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
  if (!outputs && table.potential.empty() && (++table.draws_alike >= 2 || w.count >= 32768)) {
    table.potential.resize(32768);
    list_start_potentials(table.potential.data());
  }
  const size_t count = w.count;
  with_lanes(w, [&](auto lanes) {
    using T = std::remove_pointer_t<decltype(lanes.potential)>;
    T* potential = lanes.potential;
    T* output = lanes.output;
    // The generator's state in a local, which the stores cannot alias.
    uint32_t random = run.random_state;
    const auto set = [potential, output](size_t k, int32_t start) {
      potential[k] = static_cast<T>(start);
      output[k] = static_cast<T>(-static_cast<int32_t>(start > 0));
    };
    if (run.protocol.start == StartRule::kOutputs) {
      // Random outputs, every potential 0: the output 1 iff the draw is in
      // the upper half of the generator's 0 ... 32767.
      for_each_draw(&random, count, [&](size_t k, int32_t r) {
        potential[k] = 0;
        output[k] = static_cast<T>(-static_cast<int32_t>(r >= 16384));
      });
    } else if (table.potential.empty()) {
      for_each_draw(&random, count, [&](size_t k, int32_t r) { set(k, start_potential(r)); });
    } else {
      const int32_t* start = table.potential.data();
      for_each_draw(&random, count, [&](size_t k, int32_t r) { set(k, start[r]); });
    }
    run.random_state = random;
  });
  // The walk's marks, eight at a time (the marks' room past the last
  // neuron is the layout's, and nobody reads it); a computed layout's, in
  // fresh bytes where a walk wrote any.
  if (w.computed) {
    clean_computed_marks(w);
  } else {
    uint8_t* marks = w.marks.data();
    for (size_t k = 0; k < count; k += 8) {
      uint64_t eight;
      std::memcpy(&eight, marks + k, sizeof eight);
      eight &= ~(uint64_t{0x0101010101010101} * kClearedBits);
      std::memcpy(marks + k, &eight, sizeof eight);
    }
  }
  compute_changes(w, static_cast<uint32_t>(parameters.A));
  w.still = false;
  w.flip_count = 0;
  w.remembered = false;
}

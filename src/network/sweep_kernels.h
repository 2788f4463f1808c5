// What the sweep kernels share: the rule an update applies, the per-neuron
// state they update, and the flip every kernel applies the same way.
//
// Internal to src/network: dynamics.cpp holds the portable kernel and the
// choice among kernels; the kernels written for one processor family live
// in a source file of their own that CMake compiles only for that family
// (sweep_x86.cpp on x86-64; sweep_generic.cpp, with none, elsewhere).
#ifndef QUAVEL_NETWORK_SWEEP_KERNELS_H_
#define QUAVEL_NETWORK_SWEEP_KERNELS_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "network/dynamics.h"

// Room after the last neuron in every per-neuron array, so that a vector
// kernel may load and store a whole block past the end; the first slots
// after the last neuron are also where unused incidence slots point.
constexpr size_t kSweepSlack = 32;

// Every square has at most eight moves, so at most eight neurons.
constexpr size_t kSlotsPerSquare = 8;

// The parameters an update reads, with the gain as an unsigned word so that
// products wrap round as defined behaviour.
struct SweepRule {
  uint32_t gain;
  int32_t umax, umin, utp, ltp;
  bool operator==(const SweepRule&) const = default;
};

// The sweeps' working copy of the network, neuron k in visiting order.
// An output flips rarely (about 0.5 % of the updates of the first 100 sweeps
// from a random start, most of them in the first five), and a flip is the
// only thing that changes what other neurons read; so each neuron keeps the
// degree sum of its two squares, updated on flips, and an update reads only
// its own entries: a potential and two bytes.
struct Working {
  bool valid = false;    // the arrays hold the network (U and V may lag)
  bool pending = false;  // the arrays may hold changes not yet in U and V
  // The last sweep changed no potential and no output: the network is at a
  // fixed point of the update under `still_rule`, and a sweep under the same
  // rule would change nothing either (a settled network stays so).
  bool still = false;
  SweepRule still_rule{};
  size_t count = 0;      // neurons
  // Per neuron, count + kSweepSlack entries (the slack is scratch):
  std::vector<int32_t> potential;   // U[a][b]
  std::vector<uint8_t> output;      // V[a][b], 0 or 1
  std::vector<uint8_t> degree_sum;  // degree(a) + degree(b), 0 ... 16
  // Per neuron, count entries:
  std::vector<int32_t> square_a;           // the neuron's squares, a > b
  std::vector<int32_t> square_b;
  std::vector<int32_t> written_potential;  // as last written to U
  std::vector<uint8_t> flip_listed;        // 1 iff the neuron is in `flipped`
  // Neurons whose output flipped since the last write-back, each once.
  std::vector<int32_t> flipped;
  // The neurons touching square s: incident[8 s] ... incident[8 s + 7];
  // unused slots point into the scratch slots of degree_sum.
  std::vector<int32_t> incident;
};

// Neuron k's output has just flipped to `now`: the degrees of both its
// squares change by one, and with them the degree sum of every neuron
// touching them (neuron k's own by two, as it is listed at both squares).
// Inlined into the kernels, whose constants then stay in registers.
__attribute__((always_inline)) inline void apply_flip(Working& w, size_t k, uint8_t now) {
  w.output[k] = now;
  const uint8_t step = now != 0 ? uint8_t{1} : uint8_t{0xFF};  // +1 or -1 modulo 256
  uint8_t* sums = w.degree_sum.data();
  const int32_t* at_a = &w.incident[static_cast<size_t>(w.square_a[k]) * kSlotsPerSquare];
  const int32_t* at_b = &w.incident[static_cast<size_t>(w.square_b[k]) * kSlotsPerSquare];
  for (size_t i = 0; i < kSlotsPerSquare; ++i) {
    sums[at_a[i]] = static_cast<uint8_t>(sums[at_a[i]] + step);
    sums[at_b[i]] = static_cast<uint8_t>(sums[at_b[i]] + step);
  }
  if (w.flip_listed[k] == 0) {
    w.flip_listed[k] = 1;
    w.flipped.push_back(static_cast<int32_t>(k));
  }
}

// The kernels of the processor family this build is for (none on a family
// without any): true iff `kernel` is one of them and this processor runs it.
bool family_kernel_available(SweepKernel kernel);

// One sweep with one of this family's kernels. Returns true iff the sweep
// changed a potential or an output. REQUIRES: family_kernel_available(kernel).
bool family_sweep(SweepKernel kernel, Working& w, const SweepRule& rule);

#endif  // QUAVEL_NETWORK_SWEEP_KERNELS_H_

#include "network/dynamics.h"

#include <cstddef>
#include <cstring>
#include <vector>

#include "board/move_graph.h"
#include "network/network.h"
#include "network/sweep_kernels.h"
#include "params/parameters.h"

namespace {

thread_local Working net;
thread_local SweepKernel kernel = fastest_sweep_kernel();

SweepRule current_rule() {
  return SweepRule{static_cast<uint32_t>(parameters.A), parameters.UMAX, parameters.UMIN, parameters.UTP,
              parameters.LTP};
}

// -A * (c - 2) - A * (r - 2) equals A * (4 - (c + r)) modulo 2^32.
inline int32_t change_for(uint32_t gain, uint32_t degree_sum) {
  return static_cast<int32_t>(gain * (4u - degree_sum));
}

// Lays out the working copy for the current move graph: the neurons in
// visiting order with their squares and the incidence slots. Potentials,
// outputs and degree sums are left for the caller.
void lay_out(Working& w) {
  const int32_t n = parameters.N;
  const int32_t* start = move_start.data();
  const int32_t* target = move_targets.data();
  size_t count = 0;
  for (int32_t b = 1; b <= n; ++b) {
    for (int32_t t = start[b]; t < start[b + 1]; ++t) count += target[t] > b ? 1 : 0;
  }
  w.count = count;
  w.square_a.resize(count);
  w.square_b.resize(count);
  w.potential.assign(count + kSweepSlack, 0);
  w.output.assign(count + kSweepSlack, 0);
  w.degree_sum.assign(count + kSweepSlack, 0);
  // Unused slot i points at scratch slot count + i, so that the updates
  // through unused slots of one square do not queue on one address.
  const size_t squares = n > 0 ? static_cast<size_t>(n) + 1 : 0;
  w.incident.resize(squares * kSlotsPerSquare);
  for (size_t s = 0; s < squares; ++s) {
    for (size_t i = 0; i < kSlotsPerSquare; ++i) w.incident[s * kSlotsPerSquare + i] = static_cast<int32_t>(count + i);
  }
  std::vector<uint8_t> used(squares, 0);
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
  w.flip_listed.assign(count, 0);
  w.flipped.clear();
}

// Degree sums from the outputs: degree(a) + degree(b) for every neuron.
void sum_degrees(Working& w) {
  const int32_t n = parameters.N;
  std::vector<uint8_t> degree(n > 0 ? static_cast<size_t>(n) + 1 : 0, 0);
  for (size_t k = 0; k < w.count; ++k) {
    degree[w.square_a[k]] = static_cast<uint8_t>(degree[w.square_a[k]] + w.output[k]);
    degree[w.square_b[k]] = static_cast<uint8_t>(degree[w.square_b[k]] + w.output[k]);
  }
  for (size_t k = 0; k < w.count; ++k) {
    w.degree_sum[k] = static_cast<uint8_t>(degree[w.square_a[k]] + degree[w.square_b[k]]);
  }
}

// Reads the network from U and V into the working copy. V is symmetric and
// nonzero only on the move graph, so a square's degree is the sum of its
// neurons' outputs.
void load() {
  Working& w = net;
  lay_out(w);
  const SquareMatrix u = U;
  const SquareMatrix v = V;
  for (size_t k = 0; k < w.count; ++k) {
    w.potential[k] = u[w.square_a[k]][w.square_b[k]];
    w.output[k] = static_cast<uint8_t>(v[w.square_a[k]][w.square_b[k]]);
  }
  sum_degrees(w);
  w.written_potential.assign(w.potential.data(), w.potential.data() + w.count);
  w.valid = true;
  w.pending = false;
  w.still = false;
}

// One neuron after the other. The clamps and trip points are computed
// without branches (the potentials near the trip points would make them
// unpredictable); the only branch is taken on a flip. Each kernel returns
// true iff the sweep changed a potential or an output.
bool sweep_portable(Working& w, const SweepRule& rule) {
  int32_t* potential = w.potential.data();
  const uint8_t* output = w.output.data();
  const uint8_t* degree_sum = w.degree_sum.data();
  const size_t count = w.count;
  uint32_t moved = 0;
  for (size_t k = 0; k < count; ++k) {
    int32_t x = static_cast<int32_t>(static_cast<uint32_t>(potential[k]) + rule.gain * (4u - degree_sum[k]));
    x = x > rule.umax ? rule.umax : x;
    x = x < rule.umin ? rule.umin : x;
    moved |= static_cast<uint32_t>(x ^ potential[k]);
    potential[k] = x;
    const uint32_t old = output[k];
    const uint32_t above = static_cast<uint32_t>(x > rule.utp);
    const uint32_t below = static_cast<uint32_t>(x < rule.ltp);
    const uint32_t now = (old | above) & (below ^ 1u);
    if (now != old) {
      apply_flip(w, k, static_cast<uint8_t>(now));
      moved = 1;
    }
  }
  return moved != 0;
}

// The stability test over V itself, for when the working copy is not loaded:
// every nonzero entry [a][b] (both triangles), its change from the sum of
// column b and of row a. V is nonzero only on the move graph, so the sums
// need only the squares one move away.
int is_unsettled_from_matrix() {
  const int32_t n = parameters.N;
  const uint32_t gain = static_cast<uint32_t>(parameters.A);
  uint32_t count = 0;
  for (int32_t b = 1; b <= n; ++b) {
    for (int32_t t = move_start[b]; t < move_start[b + 1]; ++t) {
      const int32_t a = move_targets[t];
      if (V[a][b] == 0) continue;
      uint32_t column = 0;
      for (int32_t i = move_start[b]; i < move_start[b + 1]; ++i) column += static_cast<uint32_t>(V[move_targets[i]][b]);
      uint32_t row = 0;
      for (int32_t i = move_start[a]; i < move_start[a + 1]; ++i) row += static_cast<uint32_t>(V[a][move_targets[i]]);
      if (0u - gain * (column - 2u) - gain * (row - 2u) != 0u) return 1;
      ++count;
    }
  }
  return count == 2u * static_cast<uint32_t>(n) ? 0 : 1;
}

}  // namespace

int32_t neuron_delta(int32_t a, int32_t b) {
  write_back_network();
  const int32_t n = parameters.N;
  uint32_t c = 0;
  uint32_t r = 0;
  for (int32_t k = 1; k <= n; ++k) {
    c += static_cast<uint32_t>(V[k][b]);
    r += static_cast<uint32_t>(V[a][k]);
  }
  const uint32_t gain = static_cast<uint32_t>(parameters.A);
  return static_cast<int32_t>(0u - gain * (c - 2u) - gain * (r - 2u));
}

void update_neuron(int32_t a, int32_t b) {
  const int32_t delta = neuron_delta(a, b);  // writes back first
  const SweepRule rule = current_rule();
  int32_t x = static_cast<int32_t>(static_cast<uint32_t>(U[a][b]) + static_cast<uint32_t>(delta));
  if (x > rule.umax) x = rule.umax;
  if (x < rule.umin) x = rule.umin;
  U[a][b] = x;
  if (x > rule.utp) V[a][b] = 1;
  if (x < rule.ltp) V[a][b] = 0;
  V[b][a] = V[a][b];
  net.valid = false;
}

void sweep() {
  if (!net.valid) load();
  const SweepRule rule = current_rule();
  if (net.still && rule == net.still_rule) return;
  bool moved = false;
  moved = kernel == SweepKernel::kPortable ? sweep_portable(net, rule) : family_sweep(kernel, net, rule);
  net.still = !moved;
  net.still_rule = rule;
  if (moved) net.pending = true;
}

int is_unsettled() {
  write_back_network();
  if (!net.valid) return is_unsettled_from_matrix();
  const Working& w = net;
  const uint32_t gain = static_cast<uint32_t>(parameters.A);
  uint32_t chosen = 0;
  for (size_t k = 0; k < w.count; ++k) {
    if (w.output[k] == 0) continue;
    if (change_for(gain, w.degree_sum[k]) != 0) return 1;
    ++chosen;
  }
  // Each chosen move is two nonzero entries of V, one in each triangle.
  return 2u * chosen == 2u * static_cast<uint32_t>(parameters.N) ? 0 : 1;
}

void write_back_network() {
  Working& w = net;
  if (!w.pending) return;
  const SquareMatrix u = U;
  const SquareMatrix v = V;
  const int32_t* square_a = w.square_a.data();
  const int32_t* square_b = w.square_b.data();
  for (int32_t k : w.flipped) {
    v[square_a[k]][square_b[k]] = v[square_b[k]][square_a[k]] = w.output[k];
    w.flip_listed[k] = 0;
  }
  w.flipped.clear();
  // Most potentials sit at a clamp or at a degree sum of 4 once the first
  // sweeps are over: whole runs of unchanged ones are passed over by one
  // comparison.
  constexpr size_t kRun = 16;
  const int32_t* potential = w.potential.data();
  int32_t* written = w.written_potential.data();
  for (size_t start = 0; start < w.count; start += kRun) {
    const size_t end = start + kRun < w.count ? start + kRun : w.count;
    if (std::memcmp(potential + start, written + start, (end - start) * sizeof(int32_t)) == 0) continue;
    for (size_t k = start; k < end; ++k) {
      if (potential[k] != written[k]) u[square_a[k]][square_b[k]] = written[k] = potential[k];
    }
  }
  w.pending = false;
}

void start_working_copy(const int32_t* potentials) {
  Working& w = net;
  lay_out(w);
  for (size_t k = 0; k < w.count; ++k) {
    w.potential[k] = potentials[k];
    w.output[k] = potentials[k] > 0 ? 1 : 0;
  }
  sum_degrees(w);
  w.written_potential.assign(potentials, potentials + w.count);
  w.valid = true;
  w.pending = false;
  w.still = false;
}

void reload_network() {
  net.valid = false;
  net.pending = false;
}

const char* sweep_kernel_name(SweepKernel which) {
  switch (which) {
    case SweepKernel::kPortable: return "portable";
    case SweepKernel::kAvx2: return "avx2";
    case SweepKernel::kAvx512: return "avx512";
  }
  return "?";
}

bool sweep_kernel_available(SweepKernel which) {
  return which == SweepKernel::kPortable || family_kernel_available(which);
}

SweepKernel fastest_sweep_kernel() {
  SweepKernel fastest = SweepKernel::kPortable;
  for (SweepKernel which : kSweepKernels) {
    if (sweep_kernel_available(which)) fastest = which;
  }
  return fastest;
}

void select_sweep_kernel(SweepKernel which) { kernel = which; }

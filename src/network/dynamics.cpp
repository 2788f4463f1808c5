#include "network/dynamics.h"

#include <immintrin.h>

#include <vector>

#include "board/move_graph.h"
#include "network/network.h"
#include "params/parameters.h"

namespace {

// The sweeps' working copy of the network, neuron k in visiting order.
// An output flips rarely (under 1 % of updates once the first sweeps are
// over), and a flip is the only thing that changes what other neurons read;
// so each neuron keeps the degree sum of its two squares, updated on flips,
// and an update reads only its own entries.
struct Working {
  bool valid = false;    // the arrays hold the network (U and V may lag)
  bool pending = false;  // the arrays hold changes not yet in U and V
  std::vector<int32_t> square_a;     // the neuron's squares, a > b
  std::vector<int32_t> square_b;
  std::vector<int32_t> potential;    // U[a][b]
  std::vector<int32_t> output;       // V[a][b], 0 or 1
  std::vector<int32_t> degree_sum;   // degree(a) + degree(b), 0 ... 16
  std::vector<int32_t> written_potential;  // as last written to U
  std::vector<int32_t> written_output;     // as last written to V
  // Neurons touching square s: incident[incident_start[s]] ...
  // incident[incident_start[s + 1] - 1].
  std::vector<int32_t> incident_start;
  std::vector<int32_t> incident;
};

thread_local Working net;
thread_local SweepKernel kernel = sweep_kernel_available(SweepKernel::kAvx2) ? SweepKernel::kAvx2
                                                                              : SweepKernel::kPortable;

// The parameters an update reads, with the gain as an unsigned word so that
// products wrap round as defined behaviour.
struct Rule {
  uint32_t gain;
  int32_t umax, umin, utp, ltp;
};

Rule current_rule() {
  return Rule{static_cast<uint32_t>(parameters.A), parameters.UMAX, parameters.UMIN, parameters.UTP,
              parameters.LTP};
}

// -A * (c - 2) - A * (r - 2) equals A * (4 - (c + r)) modulo 2^32.
inline int32_t change_for(uint32_t gain, int32_t degree_sum) {
  return static_cast<int32_t>(gain * static_cast<uint32_t>(4 - degree_sum));
}

// The update's arithmetic: new potential, and new output from the old one.
inline int32_t next_potential(const Rule& rule, int32_t potential, int32_t degree_sum) {
  int32_t x = static_cast<int32_t>(static_cast<uint32_t>(potential) +
                                   static_cast<uint32_t>(change_for(rule.gain, degree_sum)));
  if (x > rule.umax) x = rule.umax;
  if (x < rule.umin) x = rule.umin;
  return x;
}

inline int32_t next_output(const Rule& rule, int32_t potential, int32_t output) {
  if (potential > rule.utp) output = 1;
  if (potential < rule.ltp) output = 0;
  return output;
}

// Reads the network from U and V into the working copy.
void load() {
  const int32_t n = parameters.N;
  Working& w = net;
  w.square_a.clear();
  w.square_b.clear();
  for (int32_t b = 1; b <= n; ++b) {
    for (int32_t t = move_start[b]; t < move_start[b + 1]; ++t) {
      if (move_targets[t] > b) {
        w.square_a.push_back(move_targets[t]);
        w.square_b.push_back(b);
      }
    }
  }
  const size_t count = w.square_a.size();
  std::vector<int32_t> degree(n > 0 ? static_cast<size_t>(n) + 2 : 0, 0);
  for (int32_t s = 1; s <= n; ++s) {
    for (int32_t t = move_start[s]; t < move_start[s + 1]; ++t) degree[s] += V[s][move_targets[t]];
  }
  w.potential.resize(count);
  w.output.resize(count);
  w.degree_sum.resize(count);
  w.incident_start.assign(n > 0 ? static_cast<size_t>(n) + 2 : 0, 0);
  for (size_t k = 0; k < count; ++k) {
    const int32_t a = w.square_a[k];
    const int32_t b = w.square_b[k];
    w.potential[k] = U[a][b];
    w.output[k] = V[a][b];
    w.degree_sum[k] = degree[a] + degree[b];
    ++w.incident_start[a];
    ++w.incident_start[b];
  }
  // Counts to starts, then fill each square's list in neuron order.
  int32_t start = 0;
  for (int32_t s = 1; s <= n; ++s) {
    const int32_t here = w.incident_start[s];
    w.incident_start[s] = start;
    start += here;
  }
  if (n > 0) w.incident_start[static_cast<size_t>(n) + 1] = start;
  w.incident.resize(static_cast<size_t>(start));
  std::vector<int32_t> fill(w.incident_start.begin(), w.incident_start.end());
  for (size_t k = 0; k < count; ++k) {
    w.incident[fill[w.square_a[k]]++] = static_cast<int32_t>(k);
    w.incident[fill[w.square_b[k]]++] = static_cast<int32_t>(k);
  }
  w.written_potential = w.potential;
  w.written_output = w.output;
  w.valid = true;
  w.pending = false;
}

// Neuron k's output changed by `step` (+1 or -1): the degrees of both its
// squares change, and with them the degree sum of every neuron touching them
// (neuron k's own by 2 * step).
inline void apply_flip(Working& w, size_t k, int32_t step) {
  int32_t* sums = w.degree_sum.data();
  const int32_t* list = w.incident.data();
  for (int32_t square : {w.square_a[k], w.square_b[k]}) {
    for (int32_t i = w.incident_start[square]; i < w.incident_start[square + 1]; ++i) sums[list[i]] += step;
  }
}

inline void update_one(Working& w, size_t k, const Rule& rule) {
  const int32_t x = next_potential(rule, w.potential[k], w.degree_sum[k]);
  const int32_t old = w.output[k];
  const int32_t now = next_output(rule, x, old);
  w.potential[k] = x;
  if (now != old) {
    w.output[k] = now;
    apply_flip(w, k, now - old);
  }
}

void sweep_portable(Working& w, const Rule& rule) {
  const size_t count = w.potential.size();
  for (size_t k = 0; k < count; ++k) update_one(w, k, rule);
}

// Eight neurons at a time on the assumption that none of them flips; at the
// first lane that does, the lanes before it are kept, that neuron is updated
// on its own (its flip changes degree sums that later lanes read), and the
// block starts again just after it.
__attribute__((target("avx2"))) void sweep_avx2(Working& w, const Rule& rule) {
  const __m256i gain = _mm256_set1_epi32(static_cast<int32_t>(rule.gain));
  const __m256i four = _mm256_set1_epi32(4);
  const __m256i one = _mm256_set1_epi32(1);
  const __m256i umax = _mm256_set1_epi32(rule.umax);
  const __m256i umin = _mm256_set1_epi32(rule.umin);
  const __m256i utp = _mm256_set1_epi32(rule.utp);
  const __m256i ltp = _mm256_set1_epi32(rule.ltp);
  const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  int32_t* potential = w.potential.data();
  const int32_t* output = w.output.data();
  const int32_t* degree_sum = w.degree_sum.data();
  const size_t count = w.potential.size();
  size_t k = 0;
  while (k + 8 <= count) {
    const __m256i sums = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(degree_sum + k));
    const __m256i old_potential = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(potential + k));
    const __m256i old_output = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(output + k));
    __m256i x = _mm256_add_epi32(old_potential, _mm256_mullo_epi32(gain, _mm256_sub_epi32(four, sums)));
    x = _mm256_max_epi32(_mm256_min_epi32(x, umax), umin);
    __m256i now = _mm256_blendv_epi8(old_output, one, _mm256_cmpgt_epi32(x, utp));
    now = _mm256_andnot_si256(_mm256_cmpgt_epi32(ltp, x), now);
    const unsigned same =
        static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(now, old_output))));
    if (same == 0xFFu) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(potential + k), x);
      k += 8;
      continue;
    }
    const int first_flip = __builtin_ctz(~same);
    const __m256i before_flip = _mm256_cmpgt_epi32(_mm256_set1_epi32(first_flip), lane);
    _mm256_maskstore_epi32(potential + k, before_flip, x);
    update_one(w, k + static_cast<size_t>(first_flip), rule);
    k += static_cast<size_t>(first_flip) + 1;
  }
  for (; k < count; ++k) update_one(w, k, rule);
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
  const Rule rule = current_rule();
  int32_t x = static_cast<int32_t>(static_cast<uint32_t>(U[a][b]) + static_cast<uint32_t>(delta));
  if (x > rule.umax) x = rule.umax;
  if (x < rule.umin) x = rule.umin;
  U[a][b] = x;
  V[a][b] = next_output(rule, x, V[a][b]);
  V[b][a] = V[a][b];
  net.valid = false;
}

void sweep() {
  if (!net.valid) load();
  const Rule rule = current_rule();
  if (kernel == SweepKernel::kAvx2) {
    sweep_avx2(net, rule);
  } else {
    sweep_portable(net, rule);
  }
  net.pending = true;
}

int is_unsettled() {
  write_back_network();
  if (!net.valid) return is_unsettled_from_matrix();
  const Working& w = net;
  const uint32_t gain = static_cast<uint32_t>(parameters.A);
  uint32_t chosen = 0;
  const size_t count = w.output.size();
  for (size_t k = 0; k < count; ++k) {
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
  const size_t count = w.potential.size();
  for (size_t k = 0; k < count; ++k) {
    const int32_t a = w.square_a[k];
    const int32_t b = w.square_b[k];
    if (w.potential[k] != w.written_potential[k]) {
      U[a][b] = w.written_potential[k] = w.potential[k];
    }
    if (w.output[k] != w.written_output[k]) {
      V[a][b] = V[b][a] = w.written_output[k] = w.output[k];
    }
  }
  w.pending = false;
}

void reload_network() {
  net.valid = false;
  net.pending = false;
}

bool sweep_kernel_available(SweepKernel which) {
  if (which == SweepKernel::kPortable) return true;
  return __builtin_cpu_supports("avx2");
}

void select_sweep_kernel(SweepKernel which) { kernel = which; }

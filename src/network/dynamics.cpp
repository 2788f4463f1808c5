#include "network/dynamics.h"

#include <immintrin.h>

#include <cstddef>
#include <cstring>
#include <vector>

#include "board/move_graph.h"
#include "network/network.h"
#include "params/parameters.h"

namespace {

// Room after the last neuron in every per-neuron array, so that a vector
// kernel may load and store a whole block past the end; the first slots
// after the last neuron are also where unused incidence slots point.
constexpr size_t kSlack = 32;

// Every square has at most eight moves, so at most eight neurons.
constexpr size_t kSlotsPerSquare = 8;

// The parameters an update reads, with the gain as an unsigned word so that
// products wrap round as defined behaviour.
struct Rule {
  uint32_t gain;
  int32_t umax, umin, utp, ltp;
  bool operator==(const Rule&) const = default;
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
  Rule still_rule{};
  size_t count = 0;      // neurons
  // Per neuron, count + kSlack entries (the slack is scratch):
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

thread_local Working net;
thread_local SweepKernel kernel = fastest_sweep_kernel();

Rule current_rule() {
  return Rule{static_cast<uint32_t>(parameters.A), parameters.UMAX, parameters.UMIN, parameters.UTP,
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
  w.potential.assign(count + kSlack, 0);
  w.output.assign(count + kSlack, 0);
  w.degree_sum.assign(count + kSlack, 0);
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

// One neuron after the other. The clamps and trip points are computed
// without branches (the potentials near the trip points would make them
// unpredictable); the only branch is taken on a flip. Each kernel returns
// true iff the sweep changed a potential or an output.
bool sweep_portable(Working& w, const Rule& rule) {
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

// The vector kernels take a block of neurons on the assumption that none of
// them flips. Lanes up to and including the first that does flip saw the
// degree sums as they are, so their results stand; that neuron's flip is
// applied, and the next block starts just after it. In the last block,
// lanes past the last neuron compute on scratch and never count as flips.

__attribute__((target("avx2"))) bool sweep_avx2(Working& w, const Rule& rule) {
  const __m256i gain = _mm256_set1_epi32(static_cast<int32_t>(rule.gain));
  const __m256i four = _mm256_set1_epi32(4);
  const __m256i one = _mm256_set1_epi32(1);
  const __m256i umax = _mm256_set1_epi32(rule.umax);
  const __m256i umin = _mm256_set1_epi32(rule.umin);
  const __m256i utp = _mm256_set1_epi32(rule.utp);
  const __m256i ltp = _mm256_set1_epi32(rule.ltp);
  const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  __m256i moved = _mm256_setzero_si256();  // bits that some potential changed
  bool flipped = false;
  int32_t* potential = w.potential.data();
  const uint8_t* output = w.output.data();
  const uint8_t* degree_sum = w.degree_sum.data();
  const size_t count = w.count;
  size_t k = 0;
  while (k < count) {
    const __m256i sums = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(degree_sum + k)));
    const __m256i old = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(output + k)));
    const __m256i p = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(potential + k));
    __m256i x = _mm256_add_epi32(p, _mm256_mullo_epi32(gain, _mm256_sub_epi32(four, sums)));
    x = _mm256_max_epi32(_mm256_min_epi32(x, umax), umin);
    // now = (old or x > UTP) and not x < LTP, as 0 or 1 per lane.
    const __m256i now = _mm256_andnot_si256(_mm256_cmpgt_epi32(ltp, x),
                                            _mm256_or_si256(old, _mm256_and_si256(_mm256_cmpgt_epi32(x, utp), one)));
    unsigned flips =
        ~static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(now, old)))) & 0xFFu;
    if (count - k < 8) {
      flips &= (1u << (count - k)) - 1;
      // Lanes past the last neuron: unchanged.
      x = _mm256_blendv_epi8(p, x, _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int32_t>(count - k)), lane));
    }
    if (flips == 0) {
      moved = _mm256_or_si256(moved, _mm256_xor_si256(x, p));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(potential + k), x);
      k += 8;
      continue;
    }
    flipped = true;
    const int first = __builtin_ctz(flips);
    _mm256_maskstore_epi32(potential + k, _mm256_cmpgt_epi32(_mm256_set1_epi32(first + 1), lane), x);
    apply_flip(w, k + static_cast<size_t>(first), static_cast<uint8_t>(1 - output[k + static_cast<size_t>(first)]));
    k += static_cast<size_t>(first) + 1;
  }
  return flipped || !_mm256_testz_si256(moved, moved);
}

__attribute__((target("avx512f,avx512bw,avx512vl"))) bool sweep_avx512(Working& w, const Rule& rule) {
  // The zero-masking forms with every lane on are the plain instructions;
  // GCC 12 warns about the plain intrinsics' undefined pass-through value.
  constexpr __mmask16 kAll = 0xFFFF;
  const __m512i gain = _mm512_set1_epi32(static_cast<int32_t>(rule.gain));
  const __m512i four = _mm512_set1_epi32(4);
  const __m512i umax = _mm512_set1_epi32(rule.umax);
  const __m512i umin = _mm512_set1_epi32(rule.umin);
  const __m512i utp = _mm512_set1_epi32(rule.utp);
  const __m512i ltp = _mm512_set1_epi32(rule.ltp);
  __m512i moved = _mm512_setzero_si512();  // bits that some potential changed
  bool flipped = false;
  int32_t* potential = w.potential.data();
  const uint8_t* output = w.output.data();
  const uint8_t* degree_sum = w.degree_sum.data();
  const size_t count = w.count;
  size_t k = 0;
  while (k < count) {
    const __m512i sums =
        _mm512_maskz_cvtepu8_epi32(kAll, _mm_loadu_si128(reinterpret_cast<const __m128i*>(degree_sum + k)));
    const __m128i old_bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(output + k));
    const __m512i p = _mm512_loadu_si512(potential + k);
    __m512i x = _mm512_add_epi32(p, _mm512_mullo_epi32(gain, _mm512_sub_epi32(four, sums)));
    x = _mm512_maskz_max_epi32(kAll, _mm512_maskz_min_epi32(kAll, x, umax), umin);
    const __mmask16 old = _mm_test_epi8_mask(old_bytes, old_bytes);
    const __mmask16 above = _mm512_cmpgt_epi32_mask(x, utp);
    const __mmask16 below = _mm512_cmplt_epi32_mask(x, ltp);
    const __mmask16 now = _kandn_mask16(below, _kor_mask16(old, above));
    __mmask16 flips = _kxor_mask16(now, old);
    if (count - k < 16) {
      const auto live = static_cast<__mmask16>((1u << (count - k)) - 1);
      flips = _kand_mask16(flips, live);
      x = _mm512_mask_mov_epi32(p, live, x);  // lanes past the last neuron: unchanged
    }
    if (_kortestz_mask16_u8(flips, flips)) {
      moved = _mm512_or_si512(moved, _mm512_xor_si512(x, p));
      _mm512_storeu_si512(potential + k, x);
      k += 16;
      continue;
    }
    flipped = true;
    const unsigned first = static_cast<unsigned>(__builtin_ctz(_cvtmask16_u32(flips)));
    _mm512_mask_storeu_epi32(potential + k, static_cast<__mmask16>((2u << first) - 1), x);
    apply_flip(w, k + first, static_cast<uint8_t>((_cvtmask16_u32(now) >> first) & 1u));
    k += first + 1;
  }
  return flipped || _mm512_test_epi32_mask(moved, moved) != 0;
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
  if (x > rule.utp) V[a][b] = 1;
  if (x < rule.ltp) V[a][b] = 0;
  V[b][a] = V[a][b];
  net.valid = false;
}

void sweep() {
  if (!net.valid) load();
  const Rule rule = current_rule();
  if (net.still && rule == net.still_rule) return;
  bool moved = false;
  switch (kernel) {
    case SweepKernel::kAvx512: moved = sweep_avx512(net, rule); break;
    case SweepKernel::kAvx2: moved = sweep_avx2(net, rule); break;
    case SweepKernel::kPortable: moved = sweep_portable(net, rule); break;
  }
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

bool sweep_kernel_available(SweepKernel which) {
  __builtin_cpu_init();  // harmless when done already; needed before main
  switch (which) {
    case SweepKernel::kPortable: return true;
    case SweepKernel::kAvx2: return __builtin_cpu_supports("avx2");
    case SweepKernel::kAvx512:
      return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
             __builtin_cpu_supports("avx512vl");
  }
  return false;
}

SweepKernel fastest_sweep_kernel() {
  for (SweepKernel which : {SweepKernel::kAvx512, SweepKernel::kAvx2}) {
    if (sweep_kernel_available(which)) return which;
  }
  return SweepKernel::kPortable;
}

void select_sweep_kernel(SweepKernel which) { kernel = which; }

// The x86-64 sweep kernels: AVX2 and AVX-512, each compiled for its
// instruction set and chosen at run time by what the processor reports.
#include <immintrin.h>

#include "network/sweep_kernels.h"

namespace {

// The vector kernels take a block of neurons on the assumption that none of
// them flips. Lanes up to and including the first that does flip saw the
// degree sums as they are, so their results stand; that neuron's flip is
// applied, and the next block starts just after it. In the last block,
// lanes past the last neuron compute on scratch and never count as flips.

__attribute__((target("avx2"))) bool sweep_avx2(Working& w, const SweepRule& rule) {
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

__attribute__((target("avx512f,avx512bw,avx512vl"))) bool sweep_avx512(Working& w, const SweepRule& rule) {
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

}  // namespace

bool family_kernel_available(SweepKernel kernel) {
  __builtin_cpu_init();  // harmless when done already; needed before main
  switch (kernel) {
    case SweepKernel::kPortable: return false;
    case SweepKernel::kAvx2: return __builtin_cpu_supports("avx2");
    case SweepKernel::kAvx512:
      return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
             __builtin_cpu_supports("avx512vl");
  }
  return false;
}

bool family_sweep(SweepKernel kernel, Working& w, const SweepRule& rule) {
  return kernel == SweepKernel::kAvx512 ? sweep_avx512(w, rule) : sweep_avx2(w, rule);
}

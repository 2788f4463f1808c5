// The lanes read a word at a time: eight byte lanes or two 32-bit ones in
// 64 bits, the lowest lane in the lowest bits whatever the byte order. The
// room past the last neuron (kSweepSlack) lets the last word run over it;
// the outputs there are 0. For passes over every output (the stability
// test, the lists of chosen moves) that take a step per word, not per
// neuron.
#ifndef QUAVEL_NETWORK_LANE_WORDS_H_
#define QUAVEL_NETWORK_LANE_WORDS_H_

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

// Lanes in a word.
template <class T>
constexpr size_t kLanesPerWord = sizeof(uint64_t) / sizeof(T);

// Bit 0 of each lane of a word; an output of 1 (-1 in the lanes) sets them
// all.
template <class T>
constexpr uint64_t kLaneBits = sizeof(T) == 1 ? 0x0101010101010101u : 0x0000000100000001u;

// The word of lanes from `lanes` on.
template <class T>
inline uint64_t lane_word(const T* lanes) {
  static_assert(sizeof(T) == 1 || sizeof(T) == 4);
  uint64_t word;
  std::memcpy(&word, lanes, sizeof word);
  if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
  return word;
}

// The chosen lanes of a word of outputs: their bits 0 summed into the top
// lane by the multiplication.
template <class T>
inline unsigned chosen_in(uint64_t outputs) {
  return static_cast<unsigned>(((outputs & kLaneBits<T>) * kLaneBits<T>) >> (64 - 8 * sizeof(T)));
}

// The outputs of 1 among output[0 ... count - 1].
template <class T>
size_t count_chosen(const T* output, size_t count) {
  size_t chosen = 0;
  for (size_t k = 0; k < count; k += kLanesPerWord<T>) chosen += chosen_in<T>(lane_word(output + k));
  return chosen;
}

// The outputs of 1 among output[first ... first + 63] as the bits of a
// word (bit i: lane first + i), the lanes from `count` on taken as 0: a word
// of lanes at a time, each lane's bit 0 gathered by the multiplication
// (into the top byte for byte lanes, as chosen_in does).
template <class T>
__attribute__((always_inline)) inline uint64_t output_bits(const T* output, size_t first, size_t count) {
  uint64_t bits = 0;
  constexpr size_t kLanes = kLanesPerWord<T>;
  const size_t end = first + 64 <= count ? first + 64 : count;
  size_t k = first;
  for (; k + kLanes <= end; k += kLanes) {
    const uint64_t chosen = lane_word(output + k) & kLaneBits<T>;
    const uint64_t gathered = sizeof(T) == 1 ? (chosen * 0x0102040810204080u) >> 56 : (chosen | chosen >> 31) & 3u;
    bits |= gathered << (k - first);
  }
  for (; k < end; ++k) bits |= uint64_t{output[k] != 0} << (k - first);
  return bits;
}

// f(k) for each neuron k < count whose output is 1, in order: a step per
// word and one per chosen neuron, a quarter of the neurons or fewer.
template <class T, class F>
inline void for_each_chosen(const T* output, size_t count, F&& f) {
  for (size_t first = 0; first < count; first += kLanesPerWord<T>) {
    for (uint64_t word = lane_word(output + first) & kLaneBits<T>; word != 0; word &= word - 1) {
      f(first + static_cast<size_t>(__builtin_ctzll(word)) / (8 * sizeof(T)));
    }
  }
}

#endif  // QUAVEL_NETWORK_LANE_WORDS_H_

#include "network/repeats.h"

#include <algorithm>
#include <cstring>

#include "control/run.h"
#include "network/lane_words.h"

namespace {

// True iff values[k] == bytes[k] for every k < count. In blocks without a
// branch inside, which the compiler vectorizes; most compares of a run find
// a difference in the first block.
template <class T>
bool same_as_bytes(const T* values, const int8_t* bytes, size_t count) {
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

// Potentials to a byte each; true iff every potential fits one. The arrays
// do not overlap (restrict), so the compiler vectorizes the loop.
template <class T>
bool narrow_copy(const T* __restrict potential, int8_t* __restrict narrow, size_t count) {
  uint32_t outside = 0;
  for (size_t k = 0; k < count; ++k) {
    narrow[k] = static_cast<int8_t>(potential[k]);
    outside |= (static_cast<uint32_t>(potential[k]) + 128u) >> 8;
  }
  return outside == 0;
}

// Outputs as bits, 64 to a word (lane_words.h).
template <class T>
void output_words(const T* output, uint64_t* words, size_t count) {
  for (size_t first = 0, j = 0; first < count; first += 64, ++j) words[j] = output_bits(output, first, count);
}

// True iff the outputs are those of the words.
template <class T>
bool same_outputs(const T* output, const uint64_t* words, size_t count) {
  for (size_t first = 0, j = 0; first < count; first += 64, ++j) {
    if (output_bits(output, first, count) != words[j]) return false;
  }
  return true;
}

}  // namespace

void forget_network_state() {
  NetworkState& w = this_run().engine;
  w.remembered = false;
  // Arrays of 2 MiB and more are mappings of their own, which go back to the
  // system when freed (platform/memory.h); smaller ones stay for the next run.
  constexpr size_t kMapped = size_t{2} << 20;
  if (w.remembered_potential.capacity() >= kMapped || w.remembered_wide.capacity() * sizeof(int32_t) >= kMapped) {
    LargeArray<int8_t>().swap(w.remembered_potential);
    LargeArray<uint64_t>().swap(w.remembered_output);
    LaneArray().swap(w.remembered_wide);
  }
}

bool remember_network_state() {
  NetworkState& w = this_run().engine;
  // Only states that such sweeps lead to are compared: comparing after
  // sweeps that move potentials without flipping (a network relaxing)
  // would cost O(neurons) each and seldom find a repeat.
  if (w.flip_count == 0 && !w.still) return false;
  const size_t count = w.count;
  // One pass, which the compiler vectorizes: each potential to a byte, and
  // whether some potential lies outside -128 ... 127, where the byte copy
  // does not hold it; and the outputs as bits.
  w.remembered_potential.resize(count);
  w.remembered_output.resize((count + 63) / 64);
  int8_t* narrow = w.remembered_potential.data();
  uint64_t* remembered_output = w.remembered_output.data();
  w.remembered_narrow = with_lanes(w, [&](auto lanes) {
    output_words(lanes.output, remembered_output, count);
    return narrow_copy(lanes.potential, narrow, count);
  });
  if (w.remembered_narrow) {
    LaneArray().swap(w.remembered_wide);
  } else {
    const int32_t* potential = lanes_of<int32_t>(w).potential;  // byte lanes always fit bytes
    w.remembered_wide.assign(potential, potential + count);
  }
  w.remembered_flips.assign(w.flips.data(), w.flips.data() + w.flip_count);
  w.remembered = true;
  return true;
}

bool network_state_repeats() { return state_repeats(this_run().engine); }

bool state_repeats(const NetworkState& w) {
  if (!w.remembered || w.flip_count != w.remembered_flips.size() ||
      !std::equal(w.remembered_flips.begin(), w.remembered_flips.end(), w.flips.data())) {
    return false;
  }
  if (w.flip_count == 0 && !w.still) return false;  // remembered when still
  const size_t count = w.count;
  return with_lanes(w, [&](auto lanes) {
    if (!w.remembered_narrow) {
      // Only 32-bit lanes hold a potential outside a byte.
      if (std::memcmp(lanes.potential, w.remembered_wide.data(), count * sizeof(int32_t)) != 0) return false;
    } else if (!same_as_bytes(lanes.potential, w.remembered_potential.data(), count)) {
      return false;
    }
    return same_outputs(lanes.output, w.remembered_output.data(), count);
  });
}

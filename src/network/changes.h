// The change of potential each neuron keeps: computed whole from the
// outputs, and stepped at every flip.
//
// A neuron's change is gain * (4 - degree(a) - degree(b)), the degrees
// counting the chosen moves at its squares, wrapped to the lane's width
// (which gives each one's value exactly: it is one that the lanes hold). An
// output flips rarely, and a flip is the only thing that changes what other
// neurons read: it steps the changes of the neurons at both its squares, so
// an update reads only its own entries. The scratch slots after the last
// neuron, which hold no neuron, wrap as they will.
#ifndef QUAVEL_NETWORK_CHANGES_H_
#define QUAVEL_NETWORK_CHANGES_H_

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "network/network_state.h"

// Every neuron's change from the outputs, for the given gain (in 32-bit
// lanes unless it fits bytes), and the whole-network steps for it; wakes
// every block.
void compute_changes(NetworkState& w, uint32_t gain);

// Neuron k's output has just flipped to `now` (0 or -1): the degrees of both
// its squares change by one, and with them the change of every neuron
// touching them (neuron k's own twice, as it is listed at both squares),
// and (kWake) the blocks of all of them must be updated in the next sweep.
// `gain` is w.change_gain, which a kernel reads once. Inlined into the
// kernels, whose constants then stay in registers. A kernel for large
// boards (kNearby) takes the neighbours of a regular neuron (kind_of) from
// touching, not from the incidence rows; one that reads the kind for its
// own use too gives it (apply_flip_of_kind). Returns what it added to each
// change.
//
// A kernel that serves one layout only says which (kLayout), and has no
// code for the other.
enum class LayoutKind { kEither, kListed, kComputed };

template <class T, bool kWake, bool kNearby, LayoutKind kLayout = LayoutKind::kEither>
__attribute__((always_inline)) inline std::make_unsigned_t<T> apply_flip_of_kind(NetworkState& w,
                                                                                 const LaneSet<T>& lanes, size_t k,
                                                                                 T now, uint32_t gain,
                                                                                 NeuronKind kind) {
  using Word = std::make_unsigned_t<T>;
  lanes.output[k] = now;
  // One more chosen move at a square lowers the change by the gain: the
  // gain negated where `now` is -1 (all bits set), as it stands where 0.
  const auto step = static_cast<Word>((gain ^ static_cast<uint32_t>(static_cast<int32_t>(now))) -
                                      static_cast<uint32_t>(static_cast<int32_t>(now)));
  T* change = lanes.change;
  [[maybe_unused]] uint8_t* awake = w.awake.data();
  if constexpr (kNearby) {
    if (kind.regular) {
      const int32_t* touching = w.touching[kind.step];
#pragma GCC unroll 16
      for (size_t i = 0; i < 2 * kSlotsPerSquare; ++i) {
        const size_t slot = k + static_cast<size_t>(static_cast<ptrdiff_t>(touching[i]));
        change[slot] = static_cast<T>(static_cast<Word>(static_cast<Word>(change[slot]) + step));
        if constexpr (kWake) awake[slot >> kBlockShift] = 1;
      }
      return step;
    }
  }
  if (kLayout == LayoutKind::kComputed || (kLayout == LayoutKind::kEither && w.computed)) {
    // Away from the repeating middle of a computed layout, the two squares'
    // neurons as its geometry gives them.
    const NeuronPlace place = neuron_place(w.geometry, k);
    const int32_t b = place_square(w.geometry, place.x, place.y);
    int32_t slots[2 * kSlotsPerSquare];
    square_slots(w, static_cast<size_t>(b + w.geometry.step[place.move]), slots);
    square_slots(w, static_cast<size_t>(b), slots + kSlotsPerSquare);
    for (const int32_t at : slots) {
      const auto slot = static_cast<size_t>(at);
      change[slot] = static_cast<T>(static_cast<Word>(static_cast<Word>(change[slot]) + step));
      if constexpr (kWake) awake[slot >> kBlockShift] = 1;
    }
    return step;
  }
  // Each slot is read once, so the stores below, which could alias the
  // slots for all the compiler knows, cost no second read.
  const int32_t b = square_b_listed(w, k);
  const int32_t* at_b = &w.incident[static_cast<size_t>(b) * kSlotsPerSquare];
  const int32_t* at_a = at_b + w.a_slots[w.marks[k]];
#pragma GCC unroll 16
  for (size_t i = 0; i < 2 * kSlotsPerSquare; ++i) {
    const auto slot = static_cast<size_t>(i < kSlotsPerSquare ? at_a[i] : at_b[i - kSlotsPerSquare]);
    change[slot] = static_cast<T>(static_cast<Word>(static_cast<Word>(change[slot]) + step));
    if constexpr (kWake) awake[slot >> kBlockShift] = 1;
  }
  return step;
}

template <class T, bool kWake = true, bool kNearby = false>
__attribute__((always_inline)) inline std::make_unsigned_t<T> apply_flip(NetworkState& w, const LaneSet<T>& lanes,
                                                                         size_t k, T now, uint32_t gain) {
  const NeuronKind kind = kNearby ? kind_of(w, k) : NeuronKind{false, 0};
  return apply_flip_of_kind<T, kWake, kNearby>(w, lanes, k, now, gain, kind);
}

#endif  // QUAVEL_NETWORK_CHANGES_H_

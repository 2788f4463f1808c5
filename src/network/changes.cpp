#include "network/changes.h"

#include <algorithm>

#include "network/layout.h"
#include "network/sweep_rule.h"

void compute_changes(NetworkState& w, uint32_t gain) {
  if (w.narrow && !gain_fits_bytes(gain)) widen_lanes(w);
  const size_t squares = w.squares;
  with_lanes(w, [&](auto lanes) {
    using T = std::remove_pointer_t<decltype(lanes.output)>;
    using Word = std::make_unsigned_t<T>;
    // gain * (4 - degree(a) - degree(b)) as 4 gain, less gain * degree(s)
    // at each of the neuron's two squares s.
    if (w.computed) {
      // Each square's degree first (outputs are -1 for a chosen move),
      // then each neuron's change from its squares' degrees: a neuron's
      // squares come from the geometry in order, with no rows to read. The
      // degrees are scratch for this alone: held past it, their byte a
      // square would count in the memory of every run.
      LargeArray<uint8_t> degrees(squares + 1);
      uint8_t* degree = degrees.data();
      std::fill(degree, degree + squares + 1, 0);
      for_each_neuron_squares(w, [&](size_t k, int32_t a, int32_t b) {
        const auto chosen = static_cast<uint8_t>(-static_cast<int32_t>(lanes.output[k]));
        degree[a] = static_cast<uint8_t>(degree[a] + chosen);
        degree[b] = static_cast<uint8_t>(degree[b] + chosen);
      });
      for_each_neuron_squares(w, [&](size_t k, int32_t a, int32_t b) {
        lanes.change[k] = static_cast<T>(static_cast<Word>(gain * (4u - degree[a] - degree[b])));
      });
      return;
    }
    // A square's degree is the outputs at its slots, and it is taken off
    // the change of every neuron there. Unused slots point at the slack,
    // whose outputs are 0 and whose changes are scratch.
    const int32_t* incident = w.incident.data();
    std::fill(lanes.change, lanes.change + w.count, static_cast<T>(4u * gain));
    for (size_t s = 1; s <= squares; ++s) {
      const int32_t* slots = incident + s * kSlotsPerSquare;
      uint32_t degree = 0;
#pragma GCC unroll 8
      for (size_t i = 0; i < kSlotsPerSquare; ++i) degree -= static_cast<uint32_t>(lanes.output[slots[i]]);
      const auto less = static_cast<Word>(gain * degree);
#pragma GCC unroll 8
      for (size_t i = 0; i < kSlotsPerSquare; ++i) {
        T& change = lanes.change[slots[i]];
        change = static_cast<T>(static_cast<Word>(static_cast<Word>(change) - less));
      }
    }
  });
  w.change_gain = gain;
  for (size_t half = 0; half < kBlockSize; half += kBlockSize / 2) {
    for (size_t times = 0; times < 3; ++times) {
      w.whole_steps[0][half + times] = static_cast<int8_t>(static_cast<uint8_t>(times * gain));
      w.whole_steps[1][half + times] = static_cast<int8_t>(static_cast<uint8_t>(0u - times * gain));
    }
  }
  wake_all(w);
}

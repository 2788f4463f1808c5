#include "network/stability.h"

#include <type_traits>

#include "control/run.h"
#include "network/changes.h"
#include "network/lane_words.h"

bool network_settled(const NetworkState& w, int32_t squares) {
  // A word of lanes at a time: a chosen move with a change, and the count
  // of chosen moves.
  const size_t count = w.count;
  return with_lanes(w, [&](auto lanes) {
    using T = std::remove_cv_t<std::remove_pointer_t<decltype(lanes.output)>>;
    uint32_t chosen = 0;
    for (size_t k = 0; k < count; k += kLanesPerWord<T>) {
      const uint64_t outputs = lane_word(lanes.output + k);
      if ((outputs & lane_word(lanes.change + k)) != 0) return false;
      chosen += chosen_in<T>(outputs);
    }
    // Each chosen move is two nonzero entries of V, one in each triangle.
    return 2u * chosen == 2u * static_cast<uint32_t>(squares);
  });
}

int is_unsettled() {
  Run& run = this_run();
  NetworkState& w = run.engine;
  const uint32_t gain = static_cast<uint32_t>(run.parameters.A);
  if (w.graph != 0 && w.change_gain != gain) compute_changes(w, gain);
  return network_settled(w, run.parameters.N) ? 0 : 1;
}

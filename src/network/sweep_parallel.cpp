#include "network/sweep_parallel.h"

#include "network/changes.h"

namespace {

template <class T>
bool sweep_parallel_in(NetworkState& w, const LaneSet<T>& lanes, const SweepRule& rule) {
  T* potential = lanes.potential;
  const T* change = lanes.change;
  int32_t* const first_flip = w.flips.data();
  int32_t* flip_at = first_flip;
  uint32_t moved = 0;
  // The changes are those of the outputs before the sweep: no flip is
  // applied while the potentials are updated.
  for (size_t k = 0; k < w.count; ++k) {
    int32_t x = static_cast<int32_t>(static_cast<uint32_t>(potential[k]) + static_cast<uint32_t>(change[k]));
    x = x > rule.umax ? rule.umax : x;
    x = x < rule.umin ? rule.umin : x;
    moved |= static_cast<uint32_t>(x ^ potential[k]);
    potential[k] = static_cast<T>(x);
    const int32_t old = lanes.output[k];
    const int32_t now = (old | -static_cast<int32_t>(x > rule.utp)) & ~-static_cast<int32_t>(x < rule.ltp);
    if (now != old) *flip_at++ = static_cast<int32_t>(k);
  }
  for (const int32_t* k = first_flip; k < flip_at; ++k) {
    const auto at = static_cast<size_t>(*k);
    apply_flip<T, false>(w, lanes, at, static_cast<T>(~lanes.output[at]), rule.gain);
  }
  w.flip_count = static_cast<size_t>(flip_at - first_flip);
  wake_all(w);
  return moved != 0 || w.flip_count != 0;
}

}  // namespace

bool sweep_parallel(NetworkState& w, const SweepRule& rule) {
  if (w.narrow) return sweep_parallel_in(w, lanes_of<int8_t>(w), rule);
  return sweep_parallel_in(w, lanes_of<int32_t>(w), rule);
}

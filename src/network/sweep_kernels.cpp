#include "network/sweep_kernels.h"

#include "control/run.h"
#include "network/changes.h"

namespace {

// Neurons k ... end - 1, one after the other, in lanes of T. The clamps and
// trip points are computed without branches (the potentials near the trip
// points would make them unpredictable); the only branch is taken on a
// flip. True iff a potential or an output changed.
template <class T, bool kWake>
bool sweep_range_portable(NetworkState& w, const LaneSet<T>& lanes, const SweepRule& rule, size_t k,
                          const size_t end, int32_t*& flip_at) {
  T* potential = lanes.potential;
  const T* output = lanes.output;
  const T* change = lanes.change;
  uint32_t moved = 0;
  for (; k < end; ++k) {
    // The 32-bit sum wraps; a sum of two bytes never does (rule_fits_bytes).
    int32_t x = static_cast<int32_t>(static_cast<uint32_t>(potential[k]) + static_cast<uint32_t>(change[k]));
    x = x > rule.umax ? rule.umax : x;
    x = x < rule.umin ? rule.umin : x;
    moved |= static_cast<uint32_t>(x ^ potential[k]);
    potential[k] = static_cast<T>(x);
    const int32_t old = output[k];
    const int32_t above = -static_cast<int32_t>(x > rule.utp);
    const int32_t below = -static_cast<int32_t>(x < rule.ltp);
    const int32_t now = (old | above) & ~below;
    if (now != old) {
      apply_flip<T, kWake>(w, lanes, k, static_cast<T>(now), rule.gain);
      *flip_at++ = static_cast<int32_t>(k);
      moved = 1;
    }
  }
  return moved != 0;
}

// The portable kernel's sweep: the rule and the lanes, for every block.
template <class T>
struct PortablePass : BlocksAsRanges<PortablePass<T>> {
  SweepRule rule;
  LaneSet<T> lanes;
  int32_t* flip_at;  // where the next flip is listed
  template <bool kWake>
  bool range(NetworkState& w, size_t k, size_t end) {
    return sweep_range_portable<T, kWake>(w, lanes, rule, k, end, flip_at);
  }
};

template <bool kMany>
[[gnu::flatten]] bool sweep_portable(NetworkState& w, const SweepRule& rule, int64_t sweeps, const KernelLooks& looks) {
  if (w.narrow) return run_sweeps_of<kMany>(w, PortablePass<int8_t>{{}, rule, lanes_of<int8_t>(w), nullptr}, sweeps, looks);
  return run_sweeps_of<kMany>(w, PortablePass<int32_t>{{}, rule, lanes_of<int32_t>(w), nullptr}, sweeps, looks);
}

bool runs_everywhere() { return true; }

// Kernel 0 of the list; the family's table follows it.
constexpr SweepKernelRow kPortableKernel{"portable", runs_everywhere, sweep_portable<false>, sweep_portable<true>};

const SweepKernelRow& kernel_row(SweepKernel kernel) {
  return kernel.index == 0 ? kPortableKernel : family_sweep_kernels()[kernel.index - 1];
}

}  // namespace

std::vector<SweepKernel> sweep_kernels() {
  std::vector<SweepKernel> kernels;
  for (size_t index = 0; index <= family_sweep_kernels().size(); ++index) kernels.push_back(SweepKernel{index});
  return kernels;
}

const char* sweep_kernel_name(SweepKernel kernel) { return kernel_row(kernel).name; }

bool sweep_kernel_available(SweepKernel kernel) { return kernel_row(kernel).runs_here(); }

SweepKernel fastest_sweep_kernel() {
  const std::span<const SweepKernelRow> family = family_sweep_kernels();
  for (size_t i = 0; i < family.size(); ++i) {
    if (family[i].runs_here()) return SweepKernel{i + 1};
  }
  return SweepKernel{0};
}

void select_sweep_kernel(SweepKernel kernel) { this_run().sweep_kernel = &kernel_row(kernel); }

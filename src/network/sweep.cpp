#include "network/sweep.h"

#include <algorithm>

#include "control/run.h"
#include "network/changes.h"
#include "network/layout.h"
#include "network/repeats.h"
#include "network/stability.h"
#include "network/sweep_kernels.h"
#include "network/sweep_parallel.h"
#include "network/sweep_rule.h"

namespace {

// A sweep under another rule than the last: every block is updated, in
// 32-bit lanes unless the rule fits bytes.
[[gnu::noinline]] void take_rule(NetworkState& w, const Parameters& parameters) {
  w.awake_rule = sweep_rule_of(parameters);
  if (w.narrow && !rule_fits_bytes(w.awake_rule)) widen_lanes(w);
  wake_all(w);
}

// The first sweep of a run that chose no kernel.
[[gnu::noinline]] void choose_fastest_kernel() { select_sweep_kernel(fastest_sweep_kernel()); }

// What the single-sweep entry of a kernel is given to look at: nothing.
constexpr KernelLooks kNoLooks{};

// Makes the engine ready to sweep under the run's rule; false when a sweep
// would change nothing (no network started, or still under the same rule).
inline bool ready_to_sweep(Run& run, NetworkState& w) {
  if (w.graph == 0) return false;
  const SweepRule& rule = w.awake_rule;
  if (rule == sweep_rule_of(run.parameters)) {
    if (w.still) return false;
  } else {
    take_rule(w, run.parameters);
  }
  if (w.change_gain != rule.gain) compute_changes(w, rule.gain);
  if (run.sweep_kernel == nullptr) choose_fastest_kernel();
  return true;
}

// sweep_many under the parallel schedule: sweep after sweep, the looks
// after each, as the kernels' several sweeps take them.
SweepsDone sweep_many_parallel(Run& run, NetworkState& w, int64_t count, const SweepLooks& looks) {
  SweepsDone done;
  int64_t next_test = looks.test_first;
  for (int64_t s = 1; s <= count; ++s) {
    const bool changed = ready_to_sweep(run, w) && sweep_parallel(w, w.awake_rule);
    w.still = !changed;
    if (!changed) w.flip_count = 0;
    done.sweeps = s;
    if (w.flip_count != 0) done.flipped_in = s;
    if (s == next_test) {
      next_test += looks.test_every;
      if (network_settled(w, run.parameters.N)) {
        done.settled = true;
        break;
      }
    }
    if (!changed) {
      done.still_after = s;
      break;
    }
    if (looks.repeats && state_repeats(w)) break;
  }
  return done;
}

}  // namespace

SweepsDone sweep_many(int64_t count, const SweepLooks& looks) {
  Run& run = this_run();
  NetworkState& w = run.engine;
  w.flip_count = 0;
  SweepsDone done;
  if (count <= 0) return done;
  if (run.protocol.schedule == Schedule::kParallel) return sweep_many_parallel(run, w, count, looks);
  const bool sweeping = ready_to_sweep(run, w);
  const SweepRule& rule = w.awake_rule;
  // The sweeps run, each of which may have changed something.
  int64_t swept = 0;
  if (sweeping) {
    if (count == 1) {
      // One sweep: the caller looks at the repeat itself.
      w.still = !run.sweep_kernel->sweep(w, rule, 1, kNoLooks);
      done.sweeps = 1;
      done.flipped_in = w.flip_count == 0 ? 0 : 1;
      done.still_after = w.still ? 1 : 0;
      done.settled = looks.test_first == 1 && network_settled(w, run.parameters.N);
      return done;
    }
    run.sweep_kernel->sweeps(w, rule, count, KernelLooks{looks, run.parameters.N});
    done.flipped_in = w.flipped_in;
    if (w.settled || w.repeated || !w.still) {
      done.sweeps = w.swept;
      done.settled = w.settled;
      return done;
    }
    swept = w.swept;
  }
  // Sweep `swept` (or, when the network was still already, the first)
  // changed nothing.
  done.still_after = std::max<int64_t>(swept, 1);
  // From sweep swept + 1 on, nothing changes: every test sees the same
  // state, and a repeat shows at once or never (the kernel looked after the
  // sweep that changed nothing last).
  done.sweeps = count;
  const int64_t from = swept + 1;
  if (from > count) return done;
  int64_t test = looks.test_first;
  if (test != 0 && test < from) {
    const int64_t every = looks.test_every;
    test = every == 0 ? 0 : test + (from - test + every - 1) / every * every;
  }
  if (test > count) test = 0;
  // At sweep `from` the test comes before the repeat, as in the run loop.
  if (test == from && is_unsettled() == 0) {
    done.sweeps = from;
    done.settled = true;
  } else if (swept == 0 && looks.repeats && state_repeats(w)) {
    done.sweeps = from;
  } else if (test != 0 && test != from && is_unsettled() == 0) {
    done.sweeps = test;
    done.settled = true;
  }
  return done;
}

void sweep() {
  Run& run = this_run();
  NetworkState& w = run.engine;
  w.flip_count = 0;
  if (!ready_to_sweep(run, w)) return;
  if (run.protocol.schedule == Schedule::kParallel) {
    w.still = !sweep_parallel(w, w.awake_rule);
    if (w.still) w.flip_count = 0;
  } else {
    w.still = !run.sweep_kernel->sweep(w, w.awake_rule, 1, kNoLooks);
  }
}

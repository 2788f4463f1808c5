// The parallel schedule's sweep: every neuron updated from the outputs as
// the sweep before left them, by the same rule as the sequential sweep
// (sweep_rule.h). The flips are applied only after every potential is
// updated, so that no update sees another of the same sweep. Written once,
// for every processor: the kernels of sweep_kernels.h run the sequential
// schedule only.
#ifndef QUAVEL_NETWORK_SWEEP_PARALLEL_H_
#define QUAVEL_NETWORK_SWEEP_PARALLEL_H_

#include "network/network_state.h"
#include "network/sweep_rule.h"

// One parallel sweep of every neuron; lists its flips in w.flips and wakes
// every block. Returns false only when it changed no potential and no
// output. REQUIRES: w.change_gain = rule.gain.
bool sweep_parallel(NetworkState& w, const SweepRule& rule);

#endif  // QUAVEL_NETWORK_SWEEP_PARALLEL_H_

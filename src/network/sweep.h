// The sweep as a run calls it: the run's rule taken, the run's kernel
// chosen, and one or several sweeps run.
//
// One sweep updates every neuron in visiting order, each seeing the outputs
// as the updates before it left them (the rule, network/sweep_rule.h). The
// kernel (network/sweep_kernels.h) passes over the awake blocks only; the
// driver here makes the state ready for it first: under a rule other than
// the last sweep's, every block is woken (and the lanes widened if the rule
// does not fit bytes) and the changes computed for its gain; the first
// sweep of a run that chose no kernel chooses the fastest. A network that
// the last sweep left unchanged under the same rule is not swept at all.
#ifndef QUAVEL_NETWORK_SWEEP_H_
#define QUAVEL_NETWORK_SWEEP_H_

#include <cstdint>

#include "network/sweep_pass.h"

// One update of every neuron in visiting order, each seeing the outputs as
// the updates before it left them: the potential gains A * (4 - degree(a) -
// degree(b)) in 32-bit wrap-around, is clamped to UMAX and then UMIN, and the
// output turns 1 above UTP, then 0 below LTP. O(1) per neuron; O(1) in all
// when the sweep before it, under the same A, UMAX, UMIN, UTP and LTP,
// changed nothing (a settled network stays so). Under the run's protocol's
// parallel schedule, sweep_parallel instead.
void sweep();

// What sweep_many did.
struct SweepsDone {
  int64_t sweeps = 0;      // sweeps run (those after a sweep that changed nothing included)
  int64_t flipped_in = 0;  // the last of them that flipped an output (1 ... sweeps); 0: none
  bool settled = false;    // a test after the last of them passed
  int64_t still_after = 0; // the first of them that changed nothing (no potential, no output); 0: none
};

// `count` sweeps in a row, as many calls of sweep would run them, and the
// looks after them (SweepLooks); stops early after a test that passes or
// (looks.repeats) a repeat, which `sweeps` then tells. last_sweep_flips
// lists the flips of the last sweep. For a run loop that looks at the
// network only at its tests: the setup of a sweep and of a test is paid
// once for all of them. Under the run's protocol's parallel schedule
// (network/protocol.h), every sweep is sweep_parallel's, on every kernel.
SweepsDone sweep_many(int64_t count, const SweepLooks& looks = {});

#endif  // QUAVEL_NETWORK_SWEEP_H_

// The stability test: whether the network has settled in a state worth
// walking.
//
// Settled means that no chosen move would change its neuron's potential
// and that exactly N moves are chosen (2N nonzero entries of V). A neuron's
// change of potential is kept with it (network/changes.h), so the test
// reads the outputs and changes a word of lanes at a time (lane_words.h).
// The kernels' several-sweeps loop runs it on the state it sweeps; a run
// loop, on the current run's.
#ifndef QUAVEL_NETWORK_STABILITY_H_
#define QUAVEL_NETWORK_STABILITY_H_

#include <cstdint>

#include "network/network_state.h"

// True iff the state with N = squares passes the test. O(neurons).
// REQUIRES: w.change_gain is the run's gain.
bool network_settled(const NetworkState& w, int32_t squares);

// 0 iff no chosen move would change its neuron's potential and exactly N
// moves are chosen (2N nonzero entries of V); otherwise 1. Computes the
// changes first when they were computed for another gain than A. O(neurons).
int is_unsettled();

#endif  // QUAVEL_NETWORK_STABILITY_H_

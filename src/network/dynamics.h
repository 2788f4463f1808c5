// The literal neuron update, read off the tables, beside the engine's sweep.
//
// A neuron (a, b) changes by -A * (c - 2) - A * (r - 2), c being the sum of
// column b of V and r that of row a (the degrees of b and a while V is
// symmetric), in 32-bit wrap-around arithmetic. Its update adds the change,
// clamps to UMAX and then UMIN, sets the output to 1 above UTP, then to 0
// below LTP, and mirrors it to V[b][a]. The engine's sweep (network/engine.h,
// included here for its callers) does the same for every neuron in O(1)
// each; these two read and write whole rows of U and V, for the model tests
// and for comparison.
#ifndef QUAVEL_NETWORK_DYNAMICS_H_
#define QUAVEL_NETWORK_DYNAMICS_H_

#include <cstdint>

#include "network/engine.h"

// The change of potential of the neuron at [a][b], from the outputs as they
// are; writes the tables from the engine, then reads whole row a and column
// b of V.
int32_t neuron_delta(int32_t a, int32_t b);

// Updates the neuron at [a][b]: the change read off whole rows of V, the
// clamps and trip points applied as the tables hold the neuron, the result
// set in the engine (which U and V show at their next read). REQUIRES:
// a > b, adjacency[a][b] = 1, U and V allocated.
void update_neuron(int32_t a, int32_t b);

#endif  // QUAVEL_NETWORK_DYNAMICS_H_

// The random start: every neuron's start potential and output, drawn from
// the run's generator (network/random.h).
//
// One draw r = next_random() per neuron, in visiting order (b = 1 ... N,
// then a = b + 1 ... N), so one seed gives one start. The potential is
// trunc(r / 32767.0 * (UMAX - UMIN + 1)) + UMIN in double precision (the
// range and the sum in 32-bit wrap-around): r = 32767 gives UMAX + 1, which
// the neuron's first update clamps back. The output starts at 1 iff the
// potential is positive, whatever the trip points.
#ifndef QUAVEL_NETWORK_START_H_
#define QUAVEL_NETWORK_START_H_

#include <cstdint>

// Draws a fresh start into the engine with the generator as it stands:
// for each neuron in visiting order, potential start_potential(next_random())
// and output 1 iff that is positive (under the run's protocol's
// StartRule::kOutputs instead: potential 0 and output 1 iff next_random()
// >= 16384, network/protocol.h). Lays the engine out first when the move
// graph changed since (in byte lanes when the run's rule and start fit
// them), computes the changes, and clears the walk's marks and the
// remembered state. The tables U and V are not written (network/views.h
// writes them when they are read). REQUIRES: the move graph (at least its
// lists) is built.
void draw_network_start();

// The start potential for a draw r (0 ... 32767) under the current UMAX and
// UMIN: r / 32767.0 * (UMAX - UMIN + 1) in double precision, truncated
// toward zero, plus UMIN, the range and the sum in 32-bit wrap-around.
int32_t start_potential(int32_t r);

// start_potential(r) for r = 0 ... 32767 into potential[0 ... 32767].
void list_start_potentials(int32_t* potential);

#endif  // QUAVEL_NETWORK_START_H_

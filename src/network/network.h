// The network's state, its random generator and its random start.
//
// One neuron for every pair of squares one move apart: the neuron joining
// squares a > b has its potential at U[a][b] and its output, 0 or 1, at both
// V[a][b] and V[b][a]. Neurons are visited column by column down the lower
// triangle (b = 1 ... N, then a = b + 1 ... N); that order is the order of
// the random start and of every sweep.
//
// Invariants the network's operations keep and rely on: V is symmetric, is
// 0 or 1, and is nonzero only where adjacency is 1. (The tour walk breaks
// symmetry; nothing reads the network after it but the dumps.) The network
// itself lives in the engine (network/engine.h); U and V are its view,
// written when something reads them.
#ifndef QUAVEL_NETWORK_NETWORK_H_
#define QUAVEL_NETWORK_NETWORK_H_

#include <cstdint>

#include "control/run.h"

// The tables and the generator's state live in the current run
// (control/run.h): U[a][b] is the potential of neuron a > b (every other
// entry 0), V[a][b] = V[b][a] = 1 iff the move between a and b is chosen.

// Sets the generator's 32-bit state.
void seed_random(uint32_t seed);

// Advances a generator's state (state * 214013 + 2531011 modulo 2^32) and
// returns its bits 16 to 30: 0 ... 32767.
inline int32_t next_random_of(uint32_t* state) {
  *state = *state * 214013u + 2531011u;
  return static_cast<int32_t>((*state >> 16) & 0x7FFFu);
}

// The current run's generator, advanced once.
inline int32_t next_random() { return next_random_of(&this_run().random_state); }

// The start potential for a draw r (0 ... 32767) under the current UMAX and
// UMIN: r / 32767.0 * (UMAX - UMIN + 1) in double precision, truncated
// toward zero, plus UMIN, the range and the sum in 32-bit wrap-around.
int32_t start_potential(int32_t r);

// start_potential(r) for r = 0 ... 32767 into potential[0 ... 32767].
void list_start_potentials(int32_t* potential);

// Seeds the generator with the clock (whole seconds since 1970, low 32 bits)
// and starts the network: two runs in the same second start alike.
void init_network();

// Allocates U and V (both read 0: the engine writes them when they are
// read, network/engine.h; throws std::bad_alloc when refused) and draws every neuron's start into the engine
// with the generator as it stands: potential trunc(r / 32767 * (UMAX - UMIN
// + 1)) + UMIN in double precision, output 1 iff that is positive. One draw
// per neuron, in visiting order. REQUIRES: build_move_graph has run.
void start_network();

// start_network without the allocation: draws every neuron's start into the
// engine (draw_engine_start). REQUIRES: the move graph's lists are built.
void draw_network_start();

#endif  // QUAVEL_NETWORK_NETWORK_H_

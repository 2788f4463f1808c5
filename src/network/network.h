// The network as the program sees it: the tables U and V, the generator,
// the random start, and init_network, the program's stage that starts it.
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
// written when something reads them (network/views.h).
#ifndef QUAVEL_NETWORK_NETWORK_H_
#define QUAVEL_NETWORK_NETWORK_H_

#include "control/run.h"
#include "network/random.h"
#include "network/start.h"

// The tables and the generator's state live in the current run
// (control/run.h): U[a][b] is the potential of neuron a > b (every other
// entry 0), V[a][b] = V[b][a] = 1 iff the move between a and b is chosen.

// Allocates U and V of order N, both reading 0 (the engine writes them when
// they are read); throws std::bad_alloc when refused.
void allocate_network_tables();

// The program's stage that starts the network: seeds the generator with the
// clock (whole seconds since 1970, low 32 bits: two runs in the same second
// start alike), allocates U and V (allocate_network_tables) and draws the
// start (draw_network_start). REQUIRES: build_move_graph has run.
void init_network();

#endif  // QUAVEL_NETWORK_NETWORK_H_

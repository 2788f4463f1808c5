// Boards and networks for the benchmarks: square boards with the typical
// parameters, kept allocated between benchmarks of the same size, a cheap
// fresh start of the network in the allocated matrices, the plain sweep,
// and a network that has settled.
#ifndef QUAVEL_BENCH_BENCH_BOARDS_H_
#define QUAVEL_BENCH_BENCH_BOARDS_H_

#include <cstdint>
#include <string>

#include "network/dynamics.h"
#include "params/parameters.h"

// NROW = NCOLUMN = side, A = 1, UTP = 3, LTP = -3, UMAX = 10, UMIN = -10,
// CHECKER = 10, CHECK_MAX = 2000.
Parameters square_board(int32_t side);

// Makes this thread's board the side x side one with the typical parameters
// (allocating it only when the side changed) and starts the network from the
// seed. Returns the number of neurons.
int64_t use_board(int32_t side, uint32_t seed);

// Starts the network again from the seed (seed_random, draw_network_start),
// in the matrices already allocated.
void restart_network(uint32_t seed);

// Releases this thread's board, if any.
void drop_board();

// The literal sweep: update_neuron over the lower triangle in visiting
// order, found by scanning adjacency.
void plain_sweep();

// Puts the board (side 6 or a multiple of 4) into a settled state: on 6 x 6
// the network from seed 3 after its 30 sweeps, elsewhere a cover of the board
// by cycles within 4 x 4 blocks. Returns false when the state did not pass
// the stability test.
bool settle_board(int32_t side);

// What a kernel is called in benchmark names and tables.
std::string kernel_name(SweepKernel kernel);

#endif  // QUAVEL_BENCH_BENCH_BOARDS_H_

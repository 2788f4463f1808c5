// Setting up the program-wide state for in-process tests of the network.
#ifndef QUAVEL_TESTS_SUPPORT_NETWORK_FIXTURE_H_
#define QUAVEL_TESTS_SUPPORT_NETWORK_FIXTURE_H_

#include <cstdint>
#include <string>
#include <vector>

#include "params/parameters.h"

// The typical 6 x 6 parameters.
Parameters typical_parameters();

// Parameters with the board replaced (N derived again).
Parameters with_board(Parameters p, int32_t nrow, int32_t ncolumn);

// Releases whatever matrices the thread holds, sets the parameters, builds
// the move graph and starts the network from the given seed.
void start_board(const Parameters& p, uint32_t seed);

// Releases the thread's three matrices (if held).
void release_board();

// Runs the whole run loop and report with console output captured.
std::string run_captured();

// The squares printed by a walk's "[%3d]->" entries, in order.
std::vector<int> walk_squares(const std::string& output);

// The plain sweep: update_neuron over the lower triangle in visiting order,
// found by scanning adjacency the literal way.
void plain_sweep();

// U and V entries [1..N][1..N], row after row.
// The flips of the last sweep (last_sweep_flips) as a vector, to compare.
std::vector<int32_t> flip_list();

std::vector<int32_t> snapshot_u();
std::vector<int32_t> snapshot_v();

// The stability test read literally off V (written from the engine first):
// for every nonzero entry [a][b], -A * (c - 2) - A * (r - 2) with c the sum
// of the whole column b and r that of the whole row a, in 32-bit
// wrap-around; 1 when one is nonzero or the nonzero entries are not 2N.
int literal_is_unsettled();

// Sets every neuron of the engine from U[a][b] and V[a][b], for states made
// by hand in the tables (the tables themselves are only ever a view).
void load_engine_from_tables();

#endif  // QUAVEL_TESTS_SUPPORT_NETWORK_FIXTURE_H_

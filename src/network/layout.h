// The layout: a NetworkState's arrays placed for a board, and what a flip
// reads besides the incidence rows.
//
// The arrays lie in one block of memory, each on a cache line, with room
// for four neurons a square (as many as a square can have moves to higher
// squares, so that the board is laid out in one pass over its moves). The
// neurons come in visiting order with their squares and incidence slots;
// then the neurons where the board repeats itself are marked, with the
// distances to their neighbours (NetworkState::touching); a network that is
// not large lists the lanes ahead of each neuron that its flip changes, and
// one that sweeps whole, its touch counts of every lane. The block keeps its
// size when the next board is no larger, so runs on one board allocate
// nothing after the first. Nothing is assumed of the board: what the
// layout marks, it has seen in the incidence rows.
#ifndef QUAVEL_NETWORK_LAYOUT_H_
#define QUAVEL_NETWORK_LAYOUT_H_

#include <cstdint>

#include "network/network_state.h"

// Lays w out for the current run's move graph, in byte lanes (narrow) or
// 32-bit ones: computed from the board's geometry where
// computed_layout_fits, else listed. The lanes read 0, every block is
// awake, and no flip is listed; everything else (a start, the changes, the
// rule) is left for the caller to set. REQUIRES: the move graph (at least
// its lists) is built.
void lay_out(NetworkState& w, bool narrow);

// True iff the board of p is laid out from its geometry
// (network/board_geometry.h): a whole rectangle of at least
// kComputedMinimumSide a side, N = NROW * NCOLUMN, with kComputedNeurons
// neurons or more.
bool computed_layout_fits(const Parameters& p);

// lay_out, listed or computed as asked, for comparing the two on one
// board. REQUIRES for a computed one: a whole rectangle of at least
// kComputedMinimumSide a side, N = NROW * NCOLUMN.
void lay_out_as(NetworkState& w, bool narrow, bool computed);

// A computed layout's walk bits all clear, in bytes that take no memory
// until a walk writes them; nothing to do when no walk or set_neuron wrote
// any since. REQUIRES: w.computed.
void clean_computed_marks(NetworkState& w);

// Byte lanes to 32-bit ones, every value kept, in a block of their own
// (the old one is freed); nothing changes when that cannot be allocated.
void widen_lanes(NetworkState& w);

// An upper bound of the bytes the move lists and the engine take for a board
// of n squares (at most four neurons per square), a remembered state
// included, plus the chosen moves as a list of pairs of squares.
uint64_t engine_bytes(int64_t n);

// The same for the board of p, as it is laid out (computed_layout_fits):
// no more than engine_bytes(p.N).
uint64_t engine_bytes(const Parameters& p);

// Frees the engine's state (the move lists are the move graph's).
void release_engine();

#endif  // QUAVEL_NETWORK_LAYOUT_H_

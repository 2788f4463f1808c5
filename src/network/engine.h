// The network engine: the one owner of a run's network state.
//
// The engine holds the neurons in visiting order (b = 1 ... N, then a = b + 1
// ... N for each move a > b of the move graph, whose lists it is laid out
// from), each with its two squares, its potential, its output and its change
// of potential (what the degrees of its two squares make it), plus the
// incidence of squares and neurons and two "cleared" bits per neuron that the
// tour walk sets; a board of a million neurons and more that is a whole
// rectangle computes its squares and incidence from its geometry instead.
// The random start, the sweep, the stability test and the walk work on this
// state alone; its memory grows linearly with the board (listed, about 5
// bytes per neuron in byte lanes, 14 in 32-bit ones, and 33 per square;
// computed, 3 bytes per neuron in byte lanes and a byte of marks that takes
// memory only where a walk writes it;
// engine_bytes bounds it with what a run adds; the arrays in one block of
// memory advised for huge pages).
//
// The program's N x N tables U and V (network/network.h) are a view of it:
// refresh_network_tables writes them whole when they are allocated, and only
// code that reads them calls it. Nothing writes the engine from them.
//
// The state is the current run's (control/run.h): separate runs are
// separate networks.
//
// This header is the engine's face for code outside src/network. Each part
// of the engine has a header and a source of its own (network_state.h,
// lane_words.h, random.h and sweep_pass.h are inline code alone), and the
// includes between them run one way: each part's files include only parts
// listed above it.
//   network/sweep_rule.h     the update's rule and the width of the lanes
//   network/board_geometry.h a whole board's neurons by arithmetic
//   network/network_state.h  the state and its format
//   network/lane_words.h     lanes read a word at a time
//   network/random.h         the run's generator
//   network/layout.h         the state laid out for a board; its memory
//   network/changes.h        the changes of potential, and a flip
//   network/stability.h      the stability test
//   network/repeats.h        the repeat memory
//   network/sweep_pass.h     the kernels' pass over the awake blocks
//   network/sweep_kernels.h  the kernels and their table (sweep_x86.cpp,
//                            sweep_generic.cpp: a processor family's)
//   network/sweep.h          sweep and sweep_many, as a run calls them
//   network/start.h          the random start
//   network/walk.h           the tour walk's steps
//   network/views.h          the tables, single neurons, chosen moves, bands
#ifndef QUAVEL_NETWORK_ENGINE_H_
#define QUAVEL_NETWORK_ENGINE_H_

#include "network/layout.h"
#include "network/repeats.h"
#include "network/stability.h"
#include "network/start.h"
#include "network/sweep.h"
#include "network/sweep_kernels.h"
#include "network/views.h"
#include "network/walk.h"

#endif  // QUAVEL_NETWORK_ENGINE_H_

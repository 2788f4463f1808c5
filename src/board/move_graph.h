// Square numbering and the leaper's move graph.
//
// Square s (1 ... N) lies at x = (s - 1) mod NROW + 1 and
// y = (s - 1) div NROW + 1; conversely s = (y - 1) * NROW + x. A move
// changes one coordinate by 1 and the other by 2, so x + y changes by an
// odd amount: the graph is bipartite and all its cycles have even length.
#ifndef QUAVEL_BOARD_MOVE_GRAPH_H_
#define QUAVEL_BOARD_MOVE_GRAPH_H_

#include <cstdint>
#include <vector>

#include "board/square_matrix.h"

// adjacency[i][j] = 1 iff square j is one move from square i, else 0.
// Symmetric, zero diagonal; written only by build_move_graph.
extern thread_local constinit SquareMatrix adjacency;

// The same graph as lists, for code that must not scan whole rows: the
// squares one move from square s, in ascending order, are
// move_targets[move_start[s]] ... move_targets[move_start[s + 1] - 1].
// move_start has N + 2 entries (index 0 unused) when N > 0, else none.
extern thread_local std::vector<int32_t> move_start;
extern thread_local std::vector<int32_t> move_targets;

// Counts the builds of the lists on this thread (0: none yet), so that what
// is laid out from them can tell when they changed.
extern thread_local constinit uint64_t move_graph_version;

// Allocates and fills adjacency (and the lists) from NROW, NCOLUMN and N.
// Costs O(N) beyond the allocation, whose pages read 0 untouched.
void build_move_graph();

// Builds the lists alone, without adjacency: O(N) time and memory.
void build_move_lists();

#endif  // QUAVEL_BOARD_MOVE_GRAPH_H_

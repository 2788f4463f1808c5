// Square numbering and the leaper's move graph.
//
// Square s (1 ... N) lies at x = (s - 1) mod NROW + 1 and
// y = (s - 1) div NROW + 1; conversely s = (y - 1) * NROW + x. A move
// changes one coordinate by 1 and the other by 2, so x + y changes by an
// odd amount: the graph is bipartite and all its cycles have even length.
#ifndef QUAVEL_BOARD_MOVE_GRAPH_H_
#define QUAVEL_BOARD_MOVE_GRAPH_H_

#include <cstdint>

// The graph lives in the current run (control/run.h): adjacency[i][j] = 1
// iff square j is one move from square i (symmetric, zero diagonal), and
// the same graph as lists (move_start, move_targets) for code that must not
// scan whole rows. Both are written only here.

// Allocates and fills adjacency (and the lists) from NROW, NCOLUMN and N.
// Costs O(N) beyond the allocation, whose pages read 0 untouched. Throws
// std::bad_alloc when memory is refused.
void build_move_graph();

// Builds the lists alone, without adjacency: O(N) time and memory.
void build_move_lists();

#endif  // QUAVEL_BOARD_MOVE_GRAPH_H_

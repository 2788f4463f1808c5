// Square numbering and the leaper's move graph.
//
// Square s (1 ... N) lies at x = (s - 1) mod NROW + 1 and
// y = (s - 1) div NROW + 1; conversely s = (y - 1) * NROW + x. A move
// changes one coordinate by 1 and the other by 2, so x + y changes by an
// odd amount: the graph is bipartite and all its cycles have even length.
#ifndef QUAVEL_BOARD_MOVE_GRAPH_H_
#define QUAVEL_BOARD_MOVE_GRAPH_H_

#include <cstdint>

#include "params/parameters.h"

// The graph lives in the current run (control/run.h): adjacency[i][j] = 1
// iff square j is one move from square i (symmetric, zero diagonal), and
// the same graph as lists (move_start, move_targets) for code that must not
// scan whole rows. Both are written only here. The network engine lays
// itself out from the board (for_each_square_moves), not from them: a run
// that needs neither (the lab's, Python's) opens its board without them.

// A move between two squares, in either order.
struct SquarePair {
  int32_t a = 0;
  int32_t b = 0;
};

// The leaper's eight directions, the one statement of the move rule: a
// move changes x by dx and y by dy. Clockwise from (+1, +2), so that
// direction d + 4 (mod 8) is d's opposite.
struct LeaperStep {
  int dx;
  int dy;
};
inline constexpr LeaperStep kLeaperSteps[8] = {{1, 2},   {2, 1},   {2, -1}, {1, -2},
                                               {-1, -2}, {-2, -1}, {-2, 1}, {-1, 2}};

// The directions by step, for steps of -2 ... 2 along each axis: entry
// (dy + 2) * 5 + dx + 2 is the direction of dx, dy, or -1.
struct LeaperDirections {
  int8_t by_step[25];
};
constexpr LeaperDirections leaper_directions() {
  LeaperDirections table{};
  for (int8_t& entry : table.by_step) entry = -1;
  for (int d = 0; d < 8; ++d) {
    table.by_step[(kLeaperSteps[d].dy + 2) * 5 + kLeaperSteps[d].dx + 2] = static_cast<int8_t>(d);
  }
  return table;
}
inline constexpr LeaperDirections kLeaperDirections = leaper_directions();

// The direction (0 ... 7) of the step dx, dy, or -1 when it is not a move.
constexpr int leaper_direction(int64_t dx, int64_t dy) {
  if (dx < -2 || dx > 2 || dy < -2 || dy > 2) return -1;
  return kLeaperDirections.by_step[(dy + 2) * 5 + dx + 2];
}

// The square one leaper move from `square` in direction d (0 ... 7), or 0
// when that move leaves the nrow x ncolumn board.
int32_t leaper_target(int32_t nrow, int32_t ncolumn, int32_t square, int direction);

// The squares one move from the square at x, y (from 1) of the board of p,
// ascending, into targets[0 ... count - 1]; returns the count (at most 8).
// Squares past N do not exist (when NROW * NCOLUMN wrapped round, N covers
// less of the board).
int32_t moves_at(const Parameters& p, int32_t x, int32_t y, int32_t* targets);

// f(s, targets, count) for every square s = 1 ... N in order, with the
// squares one move from s as moves_at gives them.
template <class F>
void for_each_square_moves(const Parameters& p, F&& f) {
  int32_t targets[8];
  int32_t x = 1;
  int32_t y = 1;
  for (int32_t s = 1; s <= p.N; ++s) {
    f(s, static_cast<const int32_t*>(targets), moves_at(p, x, y, targets));
    if (++x > p.NROW) {
      x = 1;
      ++y;
    }
  }
}

// Allocates and fills adjacency (and the lists) from NROW, NCOLUMN and N.
// Costs O(N) beyond the allocation, whose pages read 0 untouched. Throws
// std::bad_alloc when memory is refused.
void build_move_graph();

// A new board from NROW, NCOLUMN and N, with its lists: O(N) time and memory.
void build_move_lists();

// A new board without the lists, for runs on the network alone: the engine
// lays out anew at its next start. O(1); frees lists of an earlier board.
void open_board();

// The lists of the board already open, built if missing, without making the
// board new (the engine keeps its state): for code that reads them.
void ensure_move_lists();

#endif  // QUAVEL_BOARD_MOVE_GRAPH_H_

// From the moves a run chose to one closed tour: repair, then join.
//
// This works on plain data only (the board's size and lists of squares) and
// reads nothing of the network, so it serves any set of moves: a settled
// network's cycles, an unsettled network's last state, or a state made by
// hand. Squares are numbered as the program numbers them: square s lies at
// x = (s - 1) mod nrow + 1, y = (s - 1) div nrow + 1.
//
// Repair reaches a 2-factor (every square on exactly two chosen moves),
// changing few moves: surplus moves are dropped, moves between two squares
// with a surplus first, then squares short of moves are served by
// augmenting paths. The leaper's move graph is bipartite (every move changes
// the colour of the square), so an augmenting path from a square short of
// moves alternates between moves not chosen and chosen ones and ends on a
// square of the other colour that is short too; a breadth-first search from
// the square finds the shortest one, and it stays near the square. When no
// path exists from a square, no 2-factor keeps it either: the board has
// none.
//
// Join merges the 2-factor's cycles into one. The basic exchange takes a
// move a-b of one cycle and a move c-d of another, where a-c and b-d are
// leaper moves, and swaps the two chosen moves for those two: the cycles
// become one, whatever their direction. A union-find over the cycles tells
// in O(1) whether two squares lie on different cycles. A cycle that no
// basic exchange joins is joined by a three-move exchange: after a-c
// replaces a-b and c-d, the open ends b and d are closed through a third
// move e-f (b-e and f-d added, e-f dropped), where e-f lies on a third
// cycle, which is then joined as well, or on one of the two, where the
// order of the moves along the cycles (each cycle is kept read one way
// round) tells whether one cycle came out. On small boards two cycles may
// be left that neither joins; then the path left by the first half is
// rotated (Posa's rotations, searched to a bounded depth and work) until
// its ends are one move apart.
//
// These exchanges are local, and a board may leave cycles that none of them
// joins: on a board 3 squares across, two cycles that meet across a clean
// cut (one wholly on each side of a line between two lines of squares) are
// never joined by an exchange of two moves, in practice not by one of
// three either, and rotations of paths as long as the board soon spend
// their budget; on wide boards small cycles at the edge can be left too.
// The search is therefore given a work limit linear in the board, and what
// is left when it stalls or reaches the limit goes on as follows. On a board at least 5 across, alternating
// exchanges of up to four chosen moves for as many others join the cycles
// left, judged by the places of the moves along their cycles. What is then
// still left is rebuilt (tour_construction.h): on a board 3 across, the
// moves near the lines where two cycles meet are chosen anew by a dynamic
// program, as few as it can (more lines around them if the tour needs
// them, up to the whole board); on wider boards the tour is built anew from
// blocks. So every board with a closed tour gets one, in time linear in the
// board; a board without one (tour_verify.h) is refused at once. Where the
// search alone joins everything its result is what it always was.
#ifndef QUAVEL_REPORT_TOUR_JOIN_H_
#define QUAVEL_REPORT_TOUR_JOIN_H_

#include <cstdint>
#include <string>
#include <vector>

#include "board/move_graph.h"  // SquarePair, the leaper's directions

// A set of moves with every square on at most eight: for each square
// (index s - 1), one bit per leaper direction (leaper_target).
using MoveMask = std::vector<uint8_t>;

struct Repair {
  std::string problem;         // "" when every square has two moves; else why not, in words
  MoveMask two_factor;         // the repaired moves (every square on two when no problem)
  int64_t squares_repaired = 0;  // squares that did not have exactly two chosen moves
  int64_t moves_dropped = 0;     // chosen moves the repair took away
  int64_t moves_added = 0;       // moves it chose that were not chosen
  std::vector<SquarePair> added;  // those moves
};

// Repairs `moves` on the nrow x ncolumn board. Moves that are not leaper
// moves on the board are a problem; a move given twice counts once.
Repair repair_to_two_factor(int32_t nrow, int32_t ncolumn, const std::vector<SquarePair>& moves);

struct Join {
  std::string problem;          // "" when one cycle came out; else why not, in words
  std::vector<int32_t> tour;    // the squares from square 1, first to its lower partner
  int64_t cycles_before = 0;    // cycles of the 2-factor given
  int64_t joins = 0;            // cycles merged into another (cycles_before - 1 on success)
  int64_t long_exchanges = 0;   // of the exchanges, those of three moves or with rotations
  int64_t rebuilt_joins = 0;    // of the joins, those of the cycles left to the rebuild
  std::vector<SquarePair> added;  // moves of the tour that were not in the 2-factor given
};

// The work the search for exchanges may do on a board of n squares before
// it leaves the cycles left to what follows, counted in squares walked (a
// pass's visit of a square counts 8, a scan's visit for longer exchanges
// 32, a rotation's path as its squares), and as much again for the
// alternating exchanges: linear in the board.
int64_t exchange_work_limit(int64_t n);

// Joins the cycles of `two_factor` (every square on exactly two moves).
// `exchange_work` is the limit of the search and of the alternating
// exchanges each (0: the rebuild alone); a negative one is
// exchange_work_limit(nrow * ncolumn).
Join join_cycles(int32_t nrow, int32_t ncolumn, MoveMask two_factor, int64_t exchange_work = -1);

// The moves of `among` that are steps of the closed `tour` (its closing
// step included).
std::vector<SquarePair> moves_in_tour(int64_t squares, const std::vector<int32_t>& tour,
                                      const std::vector<SquarePair>& among);

#endif  // QUAVEL_REPORT_TOUR_JOIN_H_

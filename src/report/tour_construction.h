// Closed tours made by construction, for the join (tour_join.h) to fall
// back on where its exchanges of moves leave cycles that none of them joins.
//
// Squares are numbered as the program numbers them (tour_join.h); moves are
// MoveMask bits by leaper_target's directions.
//
// - Boards 3 squares across (3 x L or L x 3, L even and at least 10): a
//   dynamic program along the board finds, of all closed tours, one that
//   differs least from given moves. It goes square by square, across and
//   then along; its state is what the squares of the next two lines already
//   have (no move, one or two) and which open ends belong to one path. A
//   state describes 8 squares, so there are never many (132 at most on
//   these boards), whatever the length: the time is linear in the board.
//   Squares held to their moves confine the changes to the others.
//   On these boards the exchanges of tour_join get stuck where two cycles
//   meet across a clean cut (one on each side of a line between two lines
//   of squares): the two moves an exchange needs are never both there.
// - Boards at least 5 squares across both ways: the board is cut into
//   blocks of 5 to 10 squares a side, one side of each even, each block gets
//   a closed tour from a search, and the blocks' tours are merged by one
//   exchange of two moves at each seam: along each row of blocks, then down
//   the first column of blocks, each seam by moves of the two lines of
//   squares on either side of it. The blocks' sizes are few, and so are the
//   seams between them; the tests build every one.
#ifndef QUAVEL_REPORT_TOUR_CONSTRUCTION_H_
#define QUAVEL_REPORT_TOUR_CONSTRUCTION_H_

#include <cstdint>
#include <vector>

#include "report/tour_join.h"

// Replaces `moves` (a set of moves on a board 3 squares across) by a closed
// tour with the fewest moves that `moves` does not have. A square s with
// held[s - 1] != 0 keeps its moves to the squares after it in the program's
// order along the board (x, then y, on a board 3 wide; y, then x, on one 3
// high), wherever the tour comes from. False, and `moves` as it was, when
// there is no such tour (always on a board without one; with squares held,
// when they leave none).
// REQUIRES: nrow == 3 or ncolumn == 3; held.size() and moves->size() are
// nrow * ncolumn.
bool closest_thin_tour(int32_t nrow, int32_t ncolumn, const std::vector<uint8_t>& held, MoveMask* moves);

// A closed tour of the nrow x ncolumn board from blocks, as the file's
// opening comment says; empty when a side is shorter than 5 squares or both
// are odd.
MoveMask constructed_tour(int32_t nrow, int32_t ncolumn);

#endif  // QUAVEL_REPORT_TOUR_CONSTRUCTION_H_

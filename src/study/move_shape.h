// What a set of chosen moves forms on the board.
//
// With a nonzero gain A a passing stability test leaves every square with
// exactly two chosen moves, so the moves split into disjoint cycles that
// cover the board: one cycle of N moves is a closed tour, several are a
// local minimum. With A = 0 the test only counts the moves, and N moves may
// form anything (squares with one, three or no moves); that shape is
// reported as not being cycles.
#ifndef QUAVEL_STUDY_MOVE_SHAPE_H_
#define QUAVEL_STUDY_MOVE_SHAPE_H_

#include <cstdint>
#include <string>
#include <vector>

#include "study/seeded_run.h"

struct MoveShape {
  // True iff each of the squares 1 ... N has exactly two chosen moves.
  bool cycles = false;
  // When `cycles`: each cycle's squares in walking order, the closing move
  // back to the first implied. A cycle starts at its lowest square and goes
  // first to that square's lower-numbered partner, as the program's walk
  // does from square 1. Cycles are listed by their first square, so the one
  // through square 1 comes first. Empty otherwise.
  std::vector<std::vector<int32_t>> cycle_squares;
};

// The shape of `moves` on a board of n squares.
MoveShape shape_of(int32_t n, const std::vector<Move>& moves);

// The cycle lengths in moves, ascending.
std::vector<int32_t> cycle_lengths(const MoveShape& shape);

// Working arrays of the walk over the chosen moves, kept by a caller that
// asks for shape after shape (a batch asks once a run) so that they are not
// allocated each time.
struct ShapeScratch {
  std::vector<int32_t> partners;  // each square's two partners
  std::vector<uint8_t> degrees;   // each square's chosen moves so far
  std::vector<int32_t> walked;    // the cycles' squares, one cycle after the other
  std::vector<size_t> ends;       // where each cycle ends in `walked`
  std::vector<int32_t> links;     // each square's links (list_chosen_links)
  std::vector<int32_t> lengths;   // the cycles' lengths, before they go to a row
};

// What the chosen moves of this thread's network form, read square by
// square off the network without listing them (the walk's marks do not
// count): what shape_of(n, read_chosen_moves()) says, without the squares
// of the cycles.
struct ChosenShape {
  int64_t squares_off_two = 0;  // squares of 1 ... n not on exactly two chosen moves
  bool cycles = false;          // n > 0 and every square on two: cycles
};

// The chosen moves' shape; when `lengths` is given, the cycle lengths in it
// (empty when not cycles).
ChosenShape chosen_shape(int32_t n, std::vector<int32_t>* lengths, ShapeScratch* scratch);

// The lengths joined by "+", e.g. "12+24"; "" when there are none.
std::string lengths_text(const std::vector<int32_t>& lengths);

// The lengths a text of lengths_text holds, into *lengths: "" or what is
// wrong with it (anything but whole numbers from 1 up joined by "+").
std::string read_lengths_text(const std::string& text, std::vector<int32_t>* lengths);

#endif  // QUAVEL_STUDY_MOVE_SHAPE_H_

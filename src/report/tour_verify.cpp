#include "report/tour_verify.h"

#include <algorithm>
#include <cstdlib>

#include "board/move_graph.h"

namespace {

struct Place {
  int64_t x;
  int64_t y;
};

// With nrow 6, square 9 lies at x = 8 % 6 + 1 = 3, y = 8 / 6 + 1 = 2.
Place place_of(int32_t square, int32_t nrow) { return Place{(square - 1) % nrow + 1, (square - 1) / nrow + 1}; }

bool is_leaper_move(Place from, Place to) { return leaper_direction(to.x - from.x, to.y - from.y) >= 0; }

std::string step_text(int32_t from, int32_t to) {
  return "square " + std::to_string(from) + " to square " + std::to_string(to);
}

}  // namespace

std::string verify_closed_tour(int32_t nrow, int32_t ncolumn, const std::vector<int32_t>& squares) {
  if (nrow < 1 || ncolumn < 1) return "the board has no squares";
  const int64_t n = static_cast<int64_t>(nrow) * ncolumn;
  if (static_cast<int64_t>(squares.size()) != n) {
    return "the tour has " + std::to_string(squares.size()) + " squares, the board " + std::to_string(n);
  }
  std::vector<bool> seen(static_cast<size_t>(n) + 1, false);
  // With exactly n entries, all in range and none repeated, no square can be missing. The range
  // test must come first, since the square indexes seen.
  for (int32_t square : squares) {
    if (square < 1 || square > n) return "square " + std::to_string(square) + " is not on the board";
    if (seen[square]) return "square " + std::to_string(square) + " is visited twice";
    seen[square] = true;
  }
  for (size_t i = 0; i < squares.size(); ++i) {
    const int32_t from = squares[i];
    const bool closing = i + 1 == squares.size();
    const int32_t to = closing ? squares.front() : squares[i + 1];
    if (!is_leaper_move(place_of(from, nrow), place_of(to, nrow))) {
      return (closing ? "the closing step from " : "the step from ") + step_text(from, to) + " is not a leaper move";
    }
  }
  return "";
}

std::string no_closed_tour_reason(int32_t nrow, int32_t ncolumn) {
  const int64_t short_side = std::min(nrow, ncolumn);
  const int64_t long_side = std::max(nrow, ncolumn);
  if (short_side < 1) return "it has no squares";
  if (short_side == 1) return "on a board one square across no leaper move is possible";
  if ((short_side * long_side) % 2 == 1) {
    return "it has an odd number of squares (" + std::to_string(short_side * long_side) +
           "), and a closed tour alternates between light and dark squares, so it needs as many of each";
  }
  if (short_side == 2) {
    return "on a board two squares across every square has at most two moves, and they form open chains, never a cycle";
  }
  if (short_side == 4) {
    return "on a board four squares across the squares of the two outer lines lead only into the two inner lines, so "
           "a closed tour would alternate between outer and inner squares; as it also alternates between light and "
           "dark squares, the outer squares would all be of one colour, and they are not";
  }
  if (short_side == 3 && (long_side == 4 || long_side == 6 || long_side == 8)) {
    return "the 3 x 4, 3 x 6 and 3 x 8 boards are known to have none: their moves cannot be joined into one cycle "
           "(a complete search shows it)";
  }
  return "";
}

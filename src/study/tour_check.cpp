#include "study/tour_check.h"

#include <algorithm>
#include "report/tour_verify.h"

std::string verify_tour(int32_t nrow, int32_t ncolumn, const std::vector<int32_t>& squares) {
  return verify_closed_tour(nrow, ncolumn, squares);
}

std::string numbered_board(int32_t nrow, int32_t ncolumn, const std::vector<int32_t>& squares) {
  const int64_t n = static_cast<int64_t>(nrow) * ncolumn;
  std::vector<int64_t> number(static_cast<size_t>(n) + 1, 0);
  for (size_t i = 0; i < squares.size(); ++i) number[squares[i]] = static_cast<int64_t>(i) + 1;
  const size_t width = std::to_string(n).size() + 1;
  std::string text;
  for (int64_t y = 1; y <= ncolumn; ++y) {
    for (int64_t x = 1; x <= nrow; ++x) {
      const std::string field = std::to_string(number[static_cast<size_t>((y - 1) * nrow + x)]);
      text.append(width - field.size(), ' ');
      text += field;
    }
    text += '\n';
  }
  return text;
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

#include "study/tour_check.h"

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

#include "move_shape.h"

#include <algorithm>
#include <utility>

MoveShape shape_of(int32_t n, const std::vector<Move>& moves) {
  MoveShape shape;
  if (n <= 0) return shape;
  // Each square's two partners, lower first, in flat arrays (a batch calls
  // this once a run: no allocation per square). Entries count up to three,
  // which is already too many.
  const size_t squares = static_cast<size_t>(n) + 1;
  std::vector<int32_t> partner(2 * squares, 0);
  std::vector<uint8_t> degree(squares, 0);
  for (const Move& move : moves) {
    if (move.a < 1 || move.a > n || move.b < 1 || move.b > n) return shape;
    for (const auto& [from, to] : {std::pair{move.a, move.b}, std::pair{move.b, move.a}}) {
      const uint8_t d = degree[from];
      if (d >= 2) return shape;
      partner[2 * static_cast<size_t>(from) + d] = to;
      degree[from] = static_cast<uint8_t>(d + 1);
    }
  }
  for (size_t s = 1; s < squares; ++s) {
    if (degree[s] != 2) return shape;
    if (partner[2 * s] > partner[2 * s + 1]) std::swap(partner[2 * s], partner[2 * s + 1]);
  }
  shape.cycles = true;
  // The cycles one after the other in one array, then each copied out at
  // its length; `degree` now marks the squares visited (0).
  std::vector<int32_t> walked;
  walked.reserve(squares);
  std::vector<size_t> ends;
  for (int32_t first = 1; first <= n; ++first) {
    if (degree[first] == 0) continue;
    int32_t previous = 0;
    int32_t current = first;
    while (degree[current] != 0) {
      degree[current] = 0;
      walked.push_back(current);
      const int32_t* p = &partner[2 * static_cast<size_t>(current)];
      // Leave by the partner we did not come from (at the start: the lower).
      const int32_t next = p[0] == previous ? p[1] : p[0];
      previous = current;
      current = next;
    }
    ends.push_back(walked.size());
  }
  shape.cycle_squares.reserve(ends.size());
  size_t begin = 0;
  for (size_t end : ends) {
    shape.cycle_squares.emplace_back(walked.begin() + static_cast<std::ptrdiff_t>(begin),
                                     walked.begin() + static_cast<std::ptrdiff_t>(end));
    begin = end;
  }
  return shape;
}

std::vector<int32_t> cycle_lengths(const MoveShape& shape) {
  std::vector<int32_t> lengths;
  for (const auto& cycle : shape.cycle_squares) lengths.push_back(static_cast<int32_t>(cycle.size()));
  std::sort(lengths.begin(), lengths.end());
  return lengths;
}

std::string lengths_text(const std::vector<int32_t>& lengths) {
  std::string text;
  for (int32_t length : lengths) {
    if (!text.empty()) text += '+';
    text += std::to_string(length);
  }
  return text;
}

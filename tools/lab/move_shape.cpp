#include "move_shape.h"

#include <algorithm>

MoveShape shape_of(int32_t n, const std::vector<Move>& moves) {
  MoveShape shape;
  if (n <= 0) return shape;
  // Each square's two partners, lower first.
  std::vector<std::vector<int32_t>> partners(static_cast<size_t>(n) + 1);
  for (const Move& move : moves) {
    if (move.a < 1 || move.a > n || move.b < 1 || move.b > n) return shape;
    partners[move.a].push_back(move.b);
    partners[move.b].push_back(move.a);
  }
  for (int32_t s = 1; s <= n; ++s) {
    if (partners[s].size() != 2) return shape;
    std::sort(partners[s].begin(), partners[s].end());
  }
  shape.cycles = true;
  std::vector<bool> visited(static_cast<size_t>(n) + 1, false);
  for (int32_t first = 1; first <= n; ++first) {
    if (visited[first]) continue;
    std::vector<int32_t> cycle;
    int32_t previous = 0;
    int32_t current = first;
    while (!visited[current]) {
      visited[current] = true;
      cycle.push_back(current);
      const auto& p = partners[current];
      // Leave by the partner we did not come from (at the start: the lower).
      const int32_t next = p[0] == previous ? p[1] : p[0];
      previous = current;
      current = next;
    }
    shape.cycle_squares.push_back(std::move(cycle));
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

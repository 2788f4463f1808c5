#include "study/move_shape.h"

#include <algorithm>
#include <cstring>

#include "network/engine.h"

namespace {

// The cycles through each square's two partners (scratch->partners, at 2 s
// and 2 s + 1 for s = 1 ... n, every square's degree 2 in scratch->degrees),
// one after the other in scratch->walked with the end of each in
// scratch->ends (see MoveShape for the order). Uses the degrees up: they
// mark the squares not walked yet.
void walk_partners(int32_t n, ShapeScratch* scratch) {
  std::vector<int32_t>* walked = &scratch->walked;
  std::vector<size_t>* ends = &scratch->ends;
  const int32_t* partner = scratch->partners.data();
  uint8_t* degree = scratch->degrees.data();
  ends->clear();
  walked->resize(static_cast<size_t>(n) + 1);
  int32_t* path = walked->data();
  size_t length = 0;
  for (int32_t first = 1; first <= n; ++first) {
    if (degree[first] == 0) continue;
    // The first step goes to the lower partner.
    const int32_t* start = &partner[2 * static_cast<size_t>(first)];
    int32_t previous = start[0] < start[1] ? start[1] : start[0];
    int32_t current = first;
    while (degree[current] != 0) {
      degree[current] = 0;
      path[length++] = current;
      const int32_t* p = &partner[2 * static_cast<size_t>(current)];
      // Leave by the partner we did not come from.
      const int32_t next = p[0] == previous ? p[1] : p[0];
      previous = current;
      current = next;
    }
    ends->push_back(length);
  }
  walked->resize(length);
}

// The cycles of `moves` on a board of n squares, as walk_partners lists
// them, or false when some square of 1 ... n has not exactly two moves.
bool walk_cycles(int32_t n, const std::vector<Move>& moves, ShapeScratch* scratch) {
  scratch->walked.clear();
  scratch->ends.clear();
  // Every square has two moves exactly when there are n of them, none
  // between squares outside 1 ... n or from a square to itself, and no square
  // has more than two: the degrees add up to twice the moves.
  if (n <= 0 || moves.size() != static_cast<size_t>(n)) return false;
  // Each square's two partners. Every entry of `partners` is written before
  // it is read when the moves pass the checks below.
  std::vector<int32_t>& partners = scratch->partners;
  std::vector<uint8_t>& degrees = scratch->degrees;
  const size_t squares = static_cast<size_t>(n) + 1;
  partners.resize(2 * squares);
  degrees.assign(squares, 0);
  // Plain pointers: the stores below could alias the vectors themselves.
  int32_t* partner = partners.data();
  uint8_t* degree = degrees.data();
  // Squares 1 ... n, as unsigned numbers 0 ... n - 1.
  const auto last = static_cast<uint32_t>(n - 1);
  for (const Move& move : moves) {
    const uint32_t a_from_0 = static_cast<uint32_t>(move.a) - 1u;
    const uint32_t b_from_0 = static_cast<uint32_t>(move.b) - 1u;
    if (std::max(a_from_0, b_from_0) > last || move.a == move.b) return false;
    const auto a = static_cast<size_t>(move.a);
    const auto b = static_cast<size_t>(move.b);
    const uint8_t at_a = degree[a];
    const uint8_t at_b = degree[b];
    if ((at_a | at_b) >= 2) return false;
    partner[2 * a + at_a] = move.b;
    partner[2 * b + at_b] = move.a;
    degree[a] = static_cast<uint8_t>(at_a + 1);
    degree[b] = static_cast<uint8_t>(at_b + 1);
  }
  walk_partners(n, scratch);
  return true;
}

// The squares of 1 ... n whose degree is not 2; eight at a time.
int64_t squares_off_two(const uint8_t* degree, int32_t n) {
  constexpr uint64_t kTwos = 0x0202020202020202u;
  constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Fu;
  int64_t off = 0;
  int32_t s = 1;
  for (; s + 8 <= n + 1; s += 8) {
    uint64_t eight;
    std::memcpy(&eight, degree + s, sizeof eight);
    // A byte of x is nonzero exactly where the degree is not 2: its top bit
    // set after the sum below (no carry crosses bytes, as no byte of
    // x & kLow7 exceeds 0x7F).
    const uint64_t x = eight ^ kTwos;
    const uint64_t nonzero = (((x & kLow7) + kLow7) | x) & ~kLow7;
    // One bit a byte, summed into the top byte.
    off += static_cast<int64_t>(((nonzero >> 7) * 0x0101010101010101u) >> 56);
  }
  for (; s <= n; ++s) off += degree[s] != 2;
  return off;
}

}  // namespace

MoveShape shape_of(int32_t n, const std::vector<Move>& moves) {
  MoveShape shape;
  ShapeScratch scratch;
  if (!walk_cycles(n, moves, &scratch)) return shape;
  const std::vector<int32_t>& walked_squares = scratch.walked;
  const std::vector<size_t>& cycle_ends = scratch.ends;
  shape.cycles = true;
  shape.cycle_squares.reserve(cycle_ends.size());
  size_t begin = 0;
  for (size_t end : cycle_ends) {
    shape.cycle_squares.emplace_back(walked_squares.begin() + static_cast<std::ptrdiff_t>(begin),
                                     walked_squares.begin() + static_cast<std::ptrdiff_t>(end));
    begin = end;
  }
  return shape;
}

ChosenShape chosen_shape(int32_t n, std::vector<int32_t>* lengths, ShapeScratch* scratch) {
  ChosenShape shape;
  if (lengths != nullptr) lengths->clear();
  if (n <= 0) return shape;
  list_chosen_links(&scratch->links, &scratch->degrees);
  uint8_t* degree = scratch->degrees.data();
  shape.squares_off_two = squares_off_two(degree, n);
  shape.cycles = shape.squares_off_two == 0;
  if (!shape.cycles || lengths == nullptr) return shape;
  // Each cycle once, from its lowest square, either way round: the degrees
  // mark the squares not walked yet. The lengths gather in scratch, and go
  // to *lengths in one allocation of their own size.
  std::vector<int32_t>& found = scratch->lengths;
  found.clear();
  const int32_t* link = scratch->links.data();
  for (int32_t first = 1; first <= n; ++first) {
    if (degree[first] == 0) continue;
    degree[first] = 0;
    int32_t length = 1;
    int32_t previous = first;
    int32_t current = link[2 * static_cast<size_t>(first) + 1];
    while (current != first) {
      degree[current] = 0;
      ++length;
      const int32_t next = link[2 * static_cast<size_t>(current)] ^ previous;
      previous = current;
      current = next;
    }
    found.push_back(length);
  }
  std::sort(found.begin(), found.end());
  lengths->assign(found.begin(), found.end());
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

std::string read_lengths_text(const std::string& text, std::vector<int32_t>* lengths) {
  lengths->clear();
  if (text.empty()) return "";
  const std::string problem = "bad cycle lengths '" + text + "': expected lengths joined by '+', such as 12+24";
  size_t start = 0;
  for (;;) {
    const size_t end = std::min(text.find('+', start), text.size());
    int64_t value = 0;
    if (end == start) return problem;
    for (size_t k = start; k < end; ++k) {
      if (text[k] < '0' || text[k] > '9') return problem;
      value = value * 10 + (text[k] - '0');
      if (value > INT32_MAX) return problem;
    }
    if (value < 1) return problem;
    lengths->push_back(static_cast<int32_t>(value));
    if (end == text.size()) return "";
    start = end + 1;
  }
}

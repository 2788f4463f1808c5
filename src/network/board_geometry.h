// The neurons of a whole rectangular board laid out by arithmetic: where
// each neuron lies, which neurons touch a square, and which neurons lie
// where the board repeats itself, all from the board's extents.
//
// A board of W = NROW squares across and H = NCOLUMN rows, N = W * H, has
// the same moves at every square away from its edges; its neurons (visiting
// order: b = 1 ... N, then ascending a) come in rows of the board, each row
// but the last two with R = 4W - 6 of them. So a neuron's squares, and the
// neurons at a square, follow from a division by R and a few comparisons,
// where a listed layout keeps an offset a neuron and eight slots a square
// (9 bytes a neuron; network/layout.h). Large boards that are whole
// rectangles are laid out this way (computed_layout_fits).
//
// The four moves from square b = (x, y) to a higher square a = b + step:
//   move 0: (x - 2, y + 1), step W - 2
//   move 1: (x + 2, y + 1), step W + 2
//   move 2: (x - 1, y + 2), step 2W - 1
//   move 3: (x + 1, y + 2), step 2W + 1
// ascending in step from W = 4 on, so a square's neurons come in the order
// of their moves. Rows 1 ... H - 2 have every move a column allows; row
// H - 1 has moves 0 and 1 only; row H none. Along a full row the columns
// have 2, 3, 4, ..., 4, 3, 2 moves (x = 1, 2, 3 ... W - 2, W - 1, W), so the
// first neuron of (x, y) is (y - 1) R + 0, 2, 5 + 4 (x - 3) ... 4W - 8;
// along row H - 1, 1, 1, 2, ..., 2, 1, 1: (H - 2) R + 0, 1, 2 + 2 (x - 3)
// ... 2W - 5.
#ifndef QUAVEL_NETWORK_BOARD_GEOMETRY_H_
#define QUAVEL_NETWORK_BOARD_GEOMETRY_H_

#include <cstddef>
#include <cstdint>

// A board's extents and the constants the arithmetic reads.
struct BoardGeometry {
  int32_t width = 0;   // W = NROW
  int32_t height = 0;  // H = NCOLUMN
  int32_t step[4] = {};
  size_t row_neurons = 0;   // R = 4W - 6
  size_t full_rows = 0;     // neurons of rows 1 ... H - 2: (H - 2) R
  // k / R as (k * row_reciprocal) >> 64, exact for k < 2^32: the
  // reciprocal is floor(2^64 / R) + 1, its error per unit of k below 2^-64,
  // so k * reciprocal / 2^64 lies below k / R + 2^-32, and the next whole
  // number lies at least 1 / R > 2^-32 above k / R.
  uint64_t row_reciprocal = 0;
};

// The smallest extents laid out this way (W = 5 keeps the moves' steps
// ascending with room; H = 5 gives at least three full rows).
constexpr int32_t kComputedMinimumSide = 5;

// The geometry of a W x H board. REQUIRES: both at least
// kComputedMinimumSide and W * H < 2^31.
inline BoardGeometry board_geometry(int32_t width, int32_t height) {
  BoardGeometry g;
  g.width = width;
  g.height = height;
  g.step[0] = width - 2;
  g.step[1] = width + 2;
  g.step[2] = 2 * width - 1;
  g.step[3] = 2 * width + 1;
  g.row_neurons = 4 * static_cast<size_t>(width) - 6;
  g.full_rows = static_cast<size_t>(height - 2) * g.row_neurons;
  g.row_reciprocal = ~uint64_t{0} / g.row_neurons + 1;
  return g;
}

// Neurons of the board: the full rows' and row H - 1's 2W - 4.
inline size_t geometry_neurons(const BoardGeometry& g) {
  return g.full_rows + 2 * static_cast<size_t>(g.width) - 4;
}

// The moves to higher squares from (x, y), a bit each (bit j: move j).
inline unsigned moves_up(const BoardGeometry& g, int32_t x, int32_t y) {
  const bool one_row = y <= g.height - 1;
  const bool two_rows = y <= g.height - 2;
  return (one_row && x >= 3 ? 1u : 0u) | (one_row && x <= g.width - 2 ? 2u : 0u) |
         (two_rows && x >= 2 ? 4u : 0u) | (two_rows && x <= g.width - 1 ? 8u : 0u);
}

// The first neuron whose square b is (x, y) (where the square has any).
inline size_t first_neuron_at(const BoardGeometry& g, int32_t x, int32_t y) {
  const auto w = static_cast<size_t>(g.width);
  const auto column = static_cast<size_t>(x);
  if (y <= g.height - 2) {
    const size_t before = column == 1 ? 0 : column == 2 ? 2 : column == w ? 4 * w - 8 : 5 + 4 * (column - 3);
    return static_cast<size_t>(y - 1) * g.row_neurons + before;
  }
  const size_t before = column == 1 ? 0 : column == 2 ? 1 : column == w ? 2 * w - 5 : 2 + 2 * (column - 3);
  return g.full_rows + before;
}

// Where neuron k lies: its square b = (x, y) and its move j (a = b +
// step[j]).
struct NeuronPlace {
  int32_t x, y;
  unsigned move;
};

// The high 64 bits of k * m, for k < 2^32 (the product of 32-bit halves
// where there is no 128-bit type: k * hi(m) + the carry of k * lo(m) stays
// below 2^64).
inline uint64_t high_product(uint64_t k, uint64_t m) {
#if defined(__SIZEOF_INT128__)
  return static_cast<uint64_t>((static_cast<unsigned __int128>(k) * m) >> 64);
#else
  return (k * (m >> 32) + ((k * (m & 0xFFFFFFFFu)) >> 32)) >> 32;
#endif
}

inline NeuronPlace neuron_place(const BoardGeometry& g, size_t k) {
  const auto w = static_cast<size_t>(g.width);
  if (k < g.full_rows) {
    const auto row = static_cast<size_t>(high_product(k, g.row_reciprocal));
    const size_t r = k - row * g.row_neurons;
    const auto y = static_cast<int32_t>(row + 1);
    // Columns 1 and 2 have moves 1, 3 and 1, 2, 3; columns W - 1 and W
    // moves 0, 2, 3 and 0, 2.
    if (r < 2) return {1, y, r == 0 ? 1u : 3u};
    if (r < 5) return {2, y, static_cast<unsigned>(r - 1)};
    if (r < 4 * w - 11) return {static_cast<int32_t>(3 + (r - 5) / 4), y, static_cast<unsigned>((r - 5) & 3)};
    if (r < 4 * w - 8) {
      const unsigned e = static_cast<unsigned>(r - (4 * w - 11));
      return {g.width - 1, y, e == 0 ? 0u : e + 1};
    }
    return {g.width, y, r == 4 * w - 8 ? 0u : 2u};
  }
  // Row H - 1: moves 0 and 1 as the columns allow (1 only, then both,
  // then 0 only).
  const size_t r = k - g.full_rows;
  const int32_t y = g.height - 1;
  if (r < 2) return {static_cast<int32_t>(r + 1), y, 1u};
  if (r < 2 * w - 6) return {static_cast<int32_t>(3 + (r - 2) / 2), y, static_cast<unsigned>((r - 2) & 1)};
  return {static_cast<int32_t>(r - (2 * w - 6)) + g.width - 1, y, 0u};
}

inline int32_t place_square(const BoardGeometry& g, int32_t x, int32_t y) { return (y - 1) * g.width + x; }

// The neurons touching square (x, y), in ascending order of their other
// square, as a listed layout's incidence row has them: first those from
// lower squares (s - step[3], s - step[2], s - step[1], s - step[0], each
// where that square has the move), then the square's own, by move.
struct SquareNeurons {
  int32_t neuron[8];
  int32_t other[8];  // the other square of each
  unsigned count;
};

inline SquareNeurons square_neurons(const BoardGeometry& g, int32_t x, int32_t y) {
  SquareNeurons n;
  n.count = 0;
  const int32_t s = place_square(g, x, y);
  // From lower squares, by descending step: the square d rows down and dx
  // columns over reaches (x, y) by move j, its neuron for it at its first
  // plus the moves it has below j.
  struct Down {
    int32_t dx, dy;
    unsigned move;
  };
  constexpr Down kDown[4] = {{-1, 2, 3}, {1, 2, 2}, {-2, 1, 1}, {2, 1, 0}};
  for (const Down& d : kDown) {
    const int32_t fx = x + d.dx;
    const int32_t fy = y - d.dy;
    if (fx < 1 || fx > g.width || fy < 1) continue;
    const unsigned moves = moves_up(g, fx, fy);
    if ((moves >> d.move & 1u) == 0) continue;
    n.neuron[n.count] = static_cast<int32_t>(first_neuron_at(g, fx, fy) +
                                              static_cast<size_t>(__builtin_popcount(moves & ((1u << d.move) - 1))));
    n.other[n.count] = place_square(g, fx, fy);
    ++n.count;
  }
  const unsigned own = moves_up(g, x, y);
  auto k = static_cast<int32_t>(first_neuron_at(g, x, y));
  for (unsigned j = 0; j < 4; ++j) {
    if ((own >> j & 1u) == 0) continue;
    n.neuron[n.count] = k++;
    n.other[n.count] = s + g.step[j];
    ++n.count;
  }
  return n;
}

// True iff the neurons touching a neuron's two squares lie at the same
// distances from it as for every neuron of the same move in the middle of
// the board (NetworkState::touching): both squares have all four moves up
// and their first neurons lie on the same straight line along the row as
// those of the four squares below that reach them, which all have all four
// moves too: columns 5 ... W - 4 for both squares, b from row 3 on, a up
// to row H - 2.
inline bool place_is_regular(const BoardGeometry& g, const NeuronPlace& p) {
  constexpr int32_t kDx[4] = {-2, 2, -1, 1};
  constexpr int32_t kDy[4] = {1, 1, 2, 2};
  const int32_t ax = p.x + kDx[p.move];
  const int32_t ay = p.y + kDy[p.move];
  return p.x >= 5 && p.x <= g.width - 4 && ax >= 5 && ax <= g.width - 4 && p.y >= 3 && ay <= g.height - 2;
}

#endif  // QUAVEL_NETWORK_BOARD_GEOMETRY_H_

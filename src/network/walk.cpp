#include "network/walk.h"

#include "control/run.h"
#include "network/network_state.h"

namespace {

// The walk's step from a square along its moves, ascending: the first whose
// entry (V[square][other] for a row step, V[other][square] for a column
// step) is chosen and not cleared; clears it and returns `other`, or 0.
template <bool kRowStep, class T, class Squares>
inline int32_t follow_in(const NetworkState& w, const T* output, uint8_t* marks, const Squares& squares,
                         int32_t square) {
  if (square < 1 || static_cast<size_t>(square) > w.squares) return 0;
  // The square's neurons in ascending order of their other square; unused
  // slots, which point past the last neuron, come last.
  int32_t room[kSlotsPerSquare];
  const int32_t* incident = square_slots_at(w, static_cast<size_t>(square), room);
  const size_t count = w.count;
  for (size_t i = 0; i < kSlotsPerSquare; ++i) {
    const auto k = static_cast<size_t>(incident[i]);
    if (k >= count) break;
    if (output[k] == 0) continue;
    const auto [a, b] = squares.pair_of(k);
    const int32_t other = a == square ? b : a;
    const int32_t row = kRowStep ? square : other;
    const int32_t column = kRowStep ? other : square;
    const uint8_t bit = row > column ? 1 : 2;  // V[a][b] or V[b][a]
    if ((marks[k] & bit) != 0) continue;
    marks[k] = static_cast<uint8_t>(marks[k] | bit);
    return other;
  }
  return 0;
}

template <bool kRowStep>
int32_t follow(int32_t square) {
  NetworkState& w = this_run().engine;
  w.marks_written = true;
  return with_lanes(w, [&](auto lanes) {
    return with_square_view(
        w, [&](const auto& squares) { return follow_in<kRowStep>(w, lanes.output, w.marks.data(), squares, square); });
  });
}

}  // namespace

int32_t follow_row(int32_t row) { return follow<true>(row); }

int32_t follow_column(int32_t column) { return follow<false>(column); }

bool follow_walk(int32_t square, int64_t pairs, std::vector<int32_t>* squares) {
  NetworkState& w = this_run().engine;
  w.marks_written = true;
  uint8_t* marks = w.marks.data();
  return with_lanes(w, [&](auto lanes) {
    return with_square_view(w, [&](const auto& view) {
      for (int64_t pair = 0; pair < pairs; ++pair) {
        const int32_t reached = follow_in<true>(w, lanes.output, marks, view, square);
        if (reached == 0) return false;
        squares->push_back(reached);
        square = follow_in<false>(w, lanes.output, marks, view, reached);
        if (square == 0) return false;
        squares->push_back(square);
      }
      return true;
    });
  });
}

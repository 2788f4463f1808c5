#include "network/layout.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "board/move_graph.h"
#include "control/run.h"

namespace {

// The arrays' places in the block, each on a cache line (64 bytes), for a
// board of `squares` squares: room for four neurons a square, as many as a
// square can have moves to higher squares, so that the board is laid out in
// one pass over its moves; nothing reads the room past the last neuron
// (but the lanes' slack).
struct Layout {
  size_t potential, change, output, awake, square_base, square_offset, marks, ahead, incident, slots_used;
  size_t bytes = 0;
};

// A computed layout has none of the arrays of squares.
Layout layout_for(size_t squares, size_t lane_bytes, bool computed) {
  Layout at{};
  const auto place = [&at](size_t bytes) {
    const size_t first = at.bytes;
    at.bytes += (bytes + 63) / 64 * 64;
    return first;
  };
  const size_t room = 4 * squares;
  const size_t lanes = room + kSweepSlack;
  const size_t listed = computed ? 0 : 1;
  at.potential = place(lanes * lane_bytes);
  at.change = place(lanes * lane_bytes);
  at.output = place(lanes * lane_bytes);
  at.awake = place((lanes >> kBlockShift) + 1 + kAwakeRoom);
  at.square_base = place(listed * ((room + kBlockSize - 1) >> kBlockShift) * sizeof(int32_t));
  at.square_offset = place(listed * room);
  at.marks = place(listed * room);
  at.ahead = place(lists_ahead(squares) ? listed * room * sizeof(uint64_t) : 0);
  at.incident = place(listed * (squares + 1) * kSlotsPerSquare * sizeof(int32_t));
  at.slots_used = place(listed * (squares + 1));
  return at;
}

// Points the state's arrays at their places in `block`, as long as
// w.count and w.squares say.
void point_into(NetworkState& w, std::byte* block, const Layout& at, bool narrow) {
  const size_t lanes = w.count + kSweepSlack;
  const size_t listed = w.computed ? 0 : 1;
  w.narrow = narrow;
  w.potential = block + at.potential;
  w.change = block + at.change;
  w.output = block + at.output;
  w.awake = {reinterpret_cast<uint8_t*>(block + at.awake), (lanes >> kBlockShift) + 1 + kAwakeRoom};
  w.square_base = {reinterpret_cast<int32_t*>(block + at.square_base),
                   listed * ((w.count + kBlockSize - 1) >> kBlockShift)};
  w.square_offset = {reinterpret_cast<uint8_t*>(block + at.square_offset), listed * w.count};
  w.marks = {w.computed ? w.computed_marks.data() : reinterpret_cast<uint8_t*>(block + at.marks), w.count};
  w.ahead = {reinterpret_cast<uint64_t*>(block + at.ahead), lists_ahead(w.squares) ? listed * w.count : 0};
  w.incident = {reinterpret_cast<int32_t*>(block + at.incident), listed * (w.squares + 1) * kSlotsPerSquare};
  w.slots_used = {reinterpret_cast<uint8_t*>(block + at.slots_used), listed * (w.squares + 1)};
}

// touching_ahead and touching_lanes, from touching.
void list_touching_lanes(NetworkState& w) {
  std::memset(w.touching_ahead, 0, sizeof w.touching_ahead);
  std::memset(w.touching_lanes, 0, sizeof w.touching_lanes);
  for (unsigned step = 0; step < 4; ++step) {
    for (const int32_t d : w.touching[step]) {
      if (d > 0 && d < static_cast<int32_t>(kBlockSize)) {
        w.touching_ahead[step][kBlockSize + static_cast<size_t>(d)] = 0xFF;
      }
      if (d > 0 && d < static_cast<int32_t>(2 * kBlockSize)) w.touching_lanes[step] |= uint64_t{1} << d;
    }
  }
}

// A computed layout: the distances of touching from the geometry, those of
// the first regular neuron of each move (board_geometry.h says why they
// hold for every regular one). Its marks hold the walk's bits alone (a
// neuron's kind and squares come from the geometry), in bytes of their own
// that read 0 (clean_computed_marks).
void lay_out_computed(NetworkState& w) {
  const BoardGeometry& g = w.geometry;
  for (unsigned j = 0; j < 4; ++j) w.a_step[j] = g.step[j];
  bool found[4] = {};
  std::memset(w.touching, 0, sizeof w.touching);
  size_t k = 0;
  for (int32_t y = 1; y < g.height; ++y) {
    for (int32_t x = 1; x <= g.width; ++x) {
      const unsigned moves = moves_up(g, x, y);
      for (unsigned j = 0; j < 4; ++j) {
        if ((moves >> j & 1u) == 0) continue;
        if (!found[j] && place_is_regular(g, NeuronPlace{x, y, j})) {
          found[j] = true;
          const int32_t b = place_square(g, x, y);
          int32_t slots[2 * kSlotsPerSquare];
          square_slots(w, static_cast<size_t>(b + g.step[j]), slots);
          square_slots(w, static_cast<size_t>(b), slots + kSlotsPerSquare);
          for (size_t i = 0; i < 2 * kSlotsPerSquare; ++i) w.touching[j][i] = slots[i] - static_cast<int32_t>(k);
        }
        ++k;
      }
    }
  }
  list_touching_lanes(w);
}

// Finds the neurons whose neighbours lie at the same distances as those of
// a square in the middle of the board (NetworkState::touching): both their
// squares have the neurons at their slots as far from the first neuron of
// the square's own as that square's, and their square a's
// first neuron lies as far from b's as the middle square's neighbour by
// that step. Nothing is assumed of the board: a neuron is marked only where
// its incidence rows are seen to be what touching says. Uses slots_used as
// scratch.
void mark_regular_neurons(NetworkState& w) {
  std::memset(w.touching, 0, sizeof w.touching);
  list_touching_lanes(w);
  const size_t squares = w.squares;
  if (squares == 0) return;
  const int32_t* incident = w.incident.data();
  const auto row = [incident](size_t s) { return incident + s * kSlotsPerSquare; };
  // A square with eight moves has four to lower squares, so its own
  // neurons are slots 4 to 7.
  constexpr size_t kOwn = kSlotsPerSquare / 2;
  // The pattern: that of the first square from the middle of the board on
  // with eight moves and the same distances as the three squares after it
  // (next to the edges, squares with eight moves have neighbours with
  // fewer, which changes the distances). Else no square counts as regular.
  const auto has_eight = [&](size_t s) {
    for (size_t i = 0; i < kSlotsPerSquare; ++i) {
      const auto slot = static_cast<size_t>(row(s)[i]);
      if (slot >= w.count) return false;
      const int32_t at = i < kOwn ? square_a_of(w, slot) : square_b_of(w, slot);
      if (at != static_cast<int32_t>(s)) return false;
    }
    return true;
  };
  const auto same_distances = [&](size_t s, size_t t) {
    for (size_t i = 0; i < kSlotsPerSquare; ++i) {
      if (row(s)[i] - row(s)[kOwn] != row(t)[i] - row(t)[kOwn]) return false;
    }
    return true;
  };
  constexpr size_t kRun = 4;
  size_t middle = (squares + 1) / 2;
  const auto starts_run = [&](size_t s) {
    if (s + kRun - 1 > squares || !has_eight(s)) return false;
    for (size_t t = s + 1; t < s + kRun; ++t) {
      if (!same_distances(s, t)) return false;
    }
    return true;
  };
  while (middle <= squares && !starts_run(middle)) ++middle;
  const bool pattern = middle <= squares;
  int32_t distance[kSlotsPerSquare] = {};
  for (size_t i = 0; pattern && i < kSlotsPerSquare; ++i) distance[i] = row(middle)[i] - row(middle)[kOwn];
  uint8_t* regular = w.slots_used.data();
  regular[0] = 0;
  for (size_t s = 1; s <= squares; ++s) {
    const int32_t* slots = row(s);
    // Without branches: most squares of a large board are regular.
    int32_t differ = 0;
    for (size_t i = 0; i < kSlotsPerSquare; ++i) differ |= (slots[i] - slots[kOwn]) ^ distance[i];
    regular[s] = pattern && differ == 0 ? 1 : 0;
  }
  if (!pattern) return;
  // By step, from the first regular square on whose own neuron with that
  // step leads to a regular square: the rank of that neuron among the
  // square's own, and how far the first neuron of the square it leads to
  // lies past the square's first.
  int32_t rank[4] = {-1, -1, -1, -1};
  int32_t lead[4] = {};
  for (size_t s = middle, found = 0; s <= squares && found < 4; ++s) {
    if (regular[s] == 0) continue;
    for (size_t i = kOwn; i < kSlotsPerSquare; ++i) {
      const auto k = static_cast<size_t>(row(s)[i]);
      const unsigned step = step_of(w, k);
      const auto a = static_cast<size_t>(square_a_of(w, k));
      if (regular[a] == 0 || rank[step] >= 0) continue;
      rank[step] = static_cast<int32_t>(i - kOwn);
      lead[step] = row(a)[kOwn] - row(s)[kOwn];
      ++found;
    }
  }
  for (unsigned step = 0; step < 4; ++step) {
    if (rank[step] < 0) continue;
    for (size_t i = 0; i < kSlotsPerSquare; ++i) {
      w.touching[step][i] = lead[step] + distance[i] - rank[step];
      w.touching[step][kSlotsPerSquare + i] = distance[i] - rank[step];
    }
  }
  list_touching_lanes(w);
  // A neuron is marked where its square b is regular, so only those
  // squares' own four neurons (slots 4 to 7) are looked at: the one of rank
  // r must take the step of that rank and lead to a regular square a whose
  // first neuron lies where lead says. (Held in locals: the stores to the
  // marks could alias the state's fields, as far as the compiler knows.)
  int32_t step_at[kOwn] = {-1, -1, -1, -1};
  int32_t a_step[4];
  for (unsigned step = 0; step < 4; ++step) {
    if (rank[step] >= 0) step_at[rank[step]] = static_cast<int32_t>(step);
    a_step[step] = w.a_step[step];
  }
  for (size_t r = 0; r < kOwn; ++r) {
    if (step_at[r] < 0) return;
  }
  const size_t count = w.count;
  const ListedSquares view = listed_squares(w);
  uint8_t* marks = w.marks.data();
  for (size_t b = 1; b <= squares; ++b) {
    if (regular[b] == 0) continue;
    const int32_t first_b = row(b)[kOwn];
    // The neurons are in order of b: the first and the last of the four
    // on b, the two between them are too.
    const auto first = static_cast<size_t>(first_b);
    if (first + kOwn > count || view.b_of(first) != static_cast<int32_t>(b) ||
        view.b_of(first + kOwn - 1) != static_cast<int32_t>(b)) {
      continue;
    }
#pragma GCC unroll 4
    for (size_t r = 0; r < kOwn; ++r) {
      const int32_t step = step_at[r];
      const auto a = static_cast<size_t>(static_cast<int32_t>(b) + a_step[step]);
      const uint8_t mark = marks[first + r];
      const bool same = step_in(mark) == static_cast<unsigned>(step) && a <= squares && regular[a] != 0 &&
                        row(a)[kOwn] - first_b == lead[step];
      marks[first + r] = static_cast<uint8_t>(mark | (same ? kRegularBit : 0));
    }
  }
}

// NetworkState::ahead: a marked neuron's from touching_lanes, any other's
// from its incidence rows, which list the neurons after it in order.
void list_ahead(NetworkState& w) {
  uint64_t* ahead = w.ahead.data();
  const size_t listed = w.ahead.size();
  const uint8_t* marks = w.marks.data();
  const int32_t* incident = w.incident.data();
  const ListedSquares view = listed_squares(w);
  for (size_t k = 0; k < listed; ++k) {
    const uint8_t mark = marks[k];
    const size_t lane = k & (kBlockSize - 1);
    if ((mark & kRegularBit) != 0) {
      ahead[k] = w.touching_lanes[step_in(mark)] << lane;
      continue;
    }
    const SquarePair squares = view.pair_of(k);
    const int32_t b = squares.b;
    const int32_t* rows[2] = {&incident[static_cast<size_t>(squares.a) * kSlotsPerSquare],
                              &incident[static_cast<size_t>(b) * kSlotsPerSquare]};
    // Slots past the next block's end (or in the slack) are not listed.
    const size_t first = k - lane;
    const size_t end = std::min(first + 2 * kBlockSize, listed);
    uint64_t lanes = 0;
    for (const int32_t* row : rows) {
      for (size_t i = 0; i < kSlotsPerSquare; ++i) {
        const auto other = static_cast<size_t>(row[i]);
        if (other > k && other < end) lanes |= uint64_t{1} << (other - first);
      }
    }
    ahead[k] = lanes;
  }
}

// NetworkState::whole_touch, from the incidence rows.
void list_whole_touch(NetworkState& w) {
  const size_t count = w.count;
  const size_t stride = whole_touch_stride(w);
  w.whole_touch.resize(sweeps_whole(w) ? count * stride : 0);
  std::fill(w.whole_touch.begin(), w.whole_touch.end(), 0);
  if (w.whole_touch.empty()) return;
  int8_t* touch = w.whole_touch.data();
  const int32_t* incident = w.incident.data();
  for_each_neuron_squares(w, [&](size_t k, int32_t a, int32_t b) {
    for (const int32_t s : {a, b}) {
      for (size_t i = 0; i < kSlotsPerSquare; ++i) {
        const auto other = static_cast<size_t>(incident[static_cast<size_t>(s) * kSlotsPerSquare + i]);
        if (other < count) ++touch[k * stride + other];
      }
    }
  });
}

// What both layouts do last: room for a sweep's flips (a sweep flips each
// neuron at most once), and the graph laid out for.
void finish_layout(NetworkState& w, uint64_t graph) {
  w.flips.resize(w.count + 1);
  w.flip_count = 0;
  w.graph = graph;
}

}  // namespace

bool computed_layout_fits(const Parameters& p) {
  return p.NROW >= kComputedMinimumSide && p.NCOLUMN >= kComputedMinimumSide &&
         int64_t{p.NROW} * p.NCOLUMN == p.N &&
         geometry_neurons(board_geometry(p.NROW, p.NCOLUMN)) >= kComputedNeurons;
}

void lay_out(NetworkState& w, bool narrow) { lay_out_as(w, narrow, computed_layout_fits(this_run().parameters)); }

void lay_out_as(NetworkState& w, bool narrow, bool computed) {
  const Run& run = this_run();
  const int32_t n = run.parameters.N;
  const size_t squares = n > 0 ? static_cast<size_t>(n) : 0;
  const size_t lane_bytes = narrow ? sizeof(int8_t) : sizeof(int32_t);
  const Layout at = layout_for(squares, lane_bytes, computed);
  // Nothing is laid out until the end, should the block be refused.
  w.graph = 0;
  w.count = 0;
  w.squares = 0;
  if (w.block.size() < at.bytes) {
    LargeArray<std::byte>().swap(w.block);  // the old block goes before the new one comes
    w.block.resize(at.bytes);
  }
  w.squares = squares;
  w.computed = computed;
  w.geometry = computed ? board_geometry(run.parameters.NROW, run.parameters.NCOLUMN) : BoardGeometry{};
  w.count = computed ? geometry_neurons(w.geometry) : 4 * squares;  // room, until the neurons are counted
  if (computed) {
    w.marks_written = true;  // whatever the bytes held before
    clean_computed_marks(w);
  } else {
    w.computed_marks = ZeroedBytes();
  }
  point_into(w, w.block.data(), at, narrow);
  std::memset(w.block.data(), 0, at.awake);  // the lanes
  std::fill(w.awake.begin(), w.awake.end(), 1);
  if (computed) {
    lay_out_computed(w);
    finish_layout(w, run.move_graph_version);
    return;
  }
  // Square s meets its neurons with a lower other square (where s is a)
  // before those with a higher one (where s is b), each group ascending:
  // slot i of s is the neuron to the i-th square one move from s.
  Lanes<uint8_t>& used = w.slots_used;
  std::fill(used.begin(), used.end(), 0);
  int32_t* square_base = w.square_base.data();
  uint8_t* square_offset = w.square_offset.data();
  uint8_t* marks = w.marks.data();  // the step; no entry cleared
  int32_t* incident = w.incident.data();
  // The steps from b to a, as the moves show them (four at most); the i-th
  // move of a square to a higher one mostly takes the step the i-th of the
  // square before took, which is tried first.
  int32_t steps = 0;
  std::fill(std::begin(w.a_step), std::end(w.a_step), 0);
  int32_t last_found[4] = {};
  int32_t block_b = 0;  // the square b of the current block's first neuron
  size_t k = 0;
  for_each_square_moves(run.parameters, [&](int32_t b, const int32_t* targets, int32_t moves) {
    int32_t higher = 0;
    for (int32_t i = 0; i < moves; ++i) {
      const int32_t a = targets[i];
      if (a <= b) continue;
      // A move to a higher square goes one or two rows on, one of four
      // (dx, dy): so four steps at most.
      int32_t found = last_found[higher];
      if (found >= steps || w.a_step[found] != a - b) {
        found = 0;
        while (found < steps && w.a_step[found] != a - b) ++found;
        if (found == steps) w.a_step[steps++] = a - b;
        last_found[higher] = found;
      }
      ++higher;
      // A block's neurons lie on few squares: between the squares b of two
      // neurons in a row lie at most two squares without a move to a
      // higher one (on a board three rows high, x = 2 of the next-to-last
      // column; where N cuts a row short, x = 1 and 2 of the row that
      // leaps past N): so 32 neurons span at most 93 squares and an
      // offset fits a byte. The layout test checks it on every board up
      // to 12 x 12, cut short anywhere.
      if ((k & (kBlockSize - 1)) == 0) square_base[k >> kBlockShift] = block_b = b;
      square_offset[k] = static_cast<uint8_t>(b - block_b);
      marks[k] = static_cast<uint8_t>(found << kStepShift);
      incident[static_cast<size_t>(a) * kSlotsPerSquare + used[a]++] = static_cast<int32_t>(k);
      incident[static_cast<size_t>(b) * kSlotsPerSquare + used[b]++] = static_cast<int32_t>(k);
      ++k;
    }
  });
  for (size_t mark = 0; mark < std::size(w.a_slots); ++mark) {
    w.a_slots[mark] = static_cast<ptrdiff_t>(w.a_step[step_in(static_cast<uint8_t>(mark))]) *
                      static_cast<ptrdiff_t>(kSlotsPerSquare);
  }
  const size_t count = k;  // a neuron per move a > b
  // Unused slot i points at scratch slot count + i, so that the updates
  // through unused slots of one square do not queue on one address.
  for (size_t s = 0; s <= squares; ++s) {
    for (size_t i = used[s]; i < kSlotsPerSquare; ++i) {
      incident[s * kSlotsPerSquare + i] = static_cast<int32_t>(count + i);
    }
  }
  w.count = count;
  point_into(w, w.block.data(), at, narrow);
  mark_regular_neurons(w);
  list_ahead(w);
  list_whole_touch(w);
  finish_layout(w, run.move_graph_version);
}

// The arrays after the lanes are the same in both layouts: one copy.
void widen_lanes(NetworkState& w) {
  const Layout narrow = layout_for(w.squares, sizeof(int8_t), w.computed);
  const Layout at = layout_for(w.squares, sizeof(int32_t), w.computed);
  LargeArray<std::byte> wide(at.bytes);
  const LaneSet<int8_t> bytes = lanes_of<int8_t>(w);
  std::memcpy(wide.data() + at.awake, w.block.data() + narrow.awake, narrow.bytes - narrow.awake);
  point_into(w, wide.data(), at, false);
  const LaneSet<int32_t> words = lanes_of<int32_t>(w);
  for (size_t k = 0; k < w.count + kSweepSlack; ++k) {
    words.potential[k] = bytes.potential[k];
    words.change[k] = bytes.change[k];
    words.output[k] = bytes.output[k];
  }
  w.block.swap(wide);
}

void clean_computed_marks(NetworkState& w) {
  if (!w.marks_written) return;
  // Fresh bytes rather than cleared ones: clearing would write (and so
  // keep) every page, where a walk wrote a few.
  w.computed_marks = ZeroedBytes();
  w.computed_marks = ZeroedBytes(w.count + kSweepSlack);
  w.marks = {w.computed_marks.data(), w.count};
  w.marks_written = false;
}

uint64_t engine_bytes(int64_t n) {
  if (n <= 0) return 0;
  const uint64_t squares = static_cast<uint64_t>(n);
  // Per square: move_start, eight move_targets (when a caller builds the
  // lists), eight incidence slots, a count of them used and an entry of
  // the walk. Per neuron (at most four per square): potential, change and
  // output (four bytes each at most), its lower square's offset and its
  // share of its block's base (a byte each at most), its marks (the walk's
  // and its step), a flip of the last sweep, a chosen move, a remembered
  // potential (four bytes when some potential does not fit one), output
  // and flip; unless the network is large, its lanes ahead (eight bytes).
  // A network that sweeps whole has its touch counts, a byte for each of
  // its lanes a neuron.
  const uint64_t ahead = lists_ahead(static_cast<size_t>(squares)) ? 8 : 0;
  const uint64_t whole = kWholeTouch * kWholeTouch;
  return squares * (4 + 32 + 32 + 1 + 4) + 4 * squares * (4 + 4 + 4 + 1 + 1 + 1 + 4 + 8 + 4 + 1 + 4 + ahead) + whole +
         4096;
}

uint64_t engine_bytes(const Parameters& p) {
  if (p.N <= 0 || !computed_layout_fits(p)) return engine_bytes(p.N);
  const auto squares = static_cast<uint64_t>(p.N);
  // As above, without the offsets, bases, incidence slots and their
  // counts, and with a byte a square of degrees while the changes are
  // computed.
  return squares * (4 + 32 + 1 + 4) + 4 * squares * (4 + 4 + 4 + 1 + 4 + 8 + 4 + 1 + 4) + 4096;
}

void release_engine() { this_run().engine = NetworkState{}; }

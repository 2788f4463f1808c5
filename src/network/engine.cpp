#include "network/engine.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <iterator>

#include "board/move_graph.h"
#include "control/run.h"
#include "network/network.h"
#include "network/sweep_kernels.h"

namespace {

SweepRule current_rule() {
  const Parameters& parameters = this_run().parameters;
  return SweepRule{static_cast<uint32_t>(parameters.A), parameters.UMAX, parameters.UMIN, parameters.UTP,
                   parameters.LTP};
}

// --- Lane width ------------------------------------------------------------
//
// Byte lanes hold a network exactly when every value a sweep computes lies
// within -128 ... 127 as the 32-bit update computes it:
// - a change is gain * (4 - d), d the degree sum of two squares, 0 ... 16:
//   when 4 gain and -12 gain (taken in 64 bits) lie in range, every such
//   product lies between them, and none wraps in 32 bits either;
// - with UMAX and UMIN in range, a potential p and a change c in range sum
//   to p + c within -256 ... 254, which no 32-bit sum wraps. Saturated to a
//   byte, the sum differs from the true one only beyond -128 or 127, and
//   there both clamp alike: a sum above 127 >= UMAX clamps to UMAX and then
//   to max(UMAX, UMIN); a sum below -128 <= UMIN stays below UMAX and
//   clamps to UMIN. Every clamped potential lies in range;
// - with UTP and LTP in range, comparing a byte with them is exact;
// - a start potential lies in range (start_fits_bytes), as does every
//   potential set by hand (set_neuron widens the lanes for one that does
//   not).
// A rule outside these bounds (a run's parameters changed mid-way, a gain
// set for the stability test) widens the lanes to 32 bits before it is
// used; they stay wide until the next start.

bool in_byte(int64_t value) { return value >= -128 && value <= 127; }

bool gain_fits_bytes(uint32_t gain) {
  const int64_t a = static_cast<int32_t>(gain);
  return in_byte(4 * a) && in_byte(-12 * a);
}

bool rule_fits_bytes(const SweepRule& rule) {
  return gain_fits_bytes(rule.gain) && in_byte(rule.umax) && in_byte(rule.umin) && in_byte(rule.utp) &&
         in_byte(rule.ltp);
}

// Every start_potential(r), r = 0 ... 32767, lies in range: it is UMIN plus
// r / 32767 * (UMAX - UMIN + 1), the range taken modulo 2^32, truncated,
// which moves monotonically from UMIN at r = 0 to UMIN + range at r =
// 32767; with both ends in range (in 64 bits) none wraps.
bool start_fits_bytes(const Parameters& parameters) {
  const auto range =
      static_cast<int32_t>(static_cast<uint32_t>(parameters.UMAX) - static_cast<uint32_t>(parameters.UMIN) + 1u);
  return in_byte(parameters.UMIN) && in_byte(int64_t{parameters.UMIN} + range);
}

// --- Layout ----------------------------------------------------------------

// The arrays' places in the block, each on a cache line (64 bytes), for a
// board of `squares` squares: room for four neurons a square, as many as a
// square can have moves to higher squares, so that the board is laid out in
// one pass over its moves; nothing reads the room past the last neuron
// (but the lanes' slack).
struct Layout {
  size_t potential, change, output, awake, square_base, square_offset, marks, ahead, incident, slots_used;
  size_t bytes = 0;
};

Layout layout_for(size_t squares, size_t lane_bytes) {
  Layout at{};
  const auto place = [&at](size_t bytes) {
    const size_t first = at.bytes;
    at.bytes += (bytes + 63) / 64 * 64;
    return first;
  };
  const size_t room = 4 * squares;
  const size_t lanes = room + kSweepSlack;
  at.potential = place(lanes * lane_bytes);
  at.change = place(lanes * lane_bytes);
  at.output = place(lanes * lane_bytes);
  at.awake = place((lanes >> kBlockShift) + 1 + kAwakeRoom);
  at.square_base = place(((room + kBlockSize - 1) >> kBlockShift) * sizeof(int32_t));
  at.square_offset = place(room);
  at.marks = place(room);
  at.ahead = place(lists_ahead(squares) ? room * sizeof(uint32_t) : 0);
  at.incident = place((squares + 1) * kSlotsPerSquare * sizeof(int32_t));
  at.slots_used = place(squares + 1);
  return at;
}

// Points the state's arrays at their places in `block`, as long as
// w.count and w.squares say.
void point_into(NetworkState& w, std::byte* block, const Layout& at, bool narrow) {
  const size_t lanes = w.count + kSweepSlack;
  w.narrow = narrow;
  w.potential = block + at.potential;
  w.change = block + at.change;
  w.output = block + at.output;
  w.awake = {reinterpret_cast<uint8_t*>(block + at.awake), (lanes >> kBlockShift) + 1 + kAwakeRoom};
  w.square_base = {reinterpret_cast<int32_t*>(block + at.square_base), (w.count + kBlockSize - 1) >> kBlockShift};
  w.square_offset = {reinterpret_cast<uint8_t*>(block + at.square_offset), w.count};
  w.marks = {reinterpret_cast<uint8_t*>(block + at.marks), w.count};
  w.ahead = {reinterpret_cast<uint32_t*>(block + at.ahead), lists_ahead(w.squares) ? w.count : 0};
  w.incident = {reinterpret_cast<int32_t*>(block + at.incident), (w.squares + 1) * kSlotsPerSquare};
  w.slots_used = {reinterpret_cast<uint8_t*>(block + at.slots_used), w.squares + 1};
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
  std::memset(w.touching_ahead, 0, sizeof w.touching_ahead);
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
    for (const int32_t d : w.touching[step]) {
      if (d > 0 && d < static_cast<int32_t>(kBlockSize)) {
        w.touching_ahead[step][kBlockSize + static_cast<size_t>(d)] = 0xFF;
      }
    }
  }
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
  const SquareView view = square_view(w);
  uint8_t* marks = w.marks.data();
  for (size_t b = 1; b <= squares; ++b) {
    if (regular[b] == 0) continue;
    const int32_t first_b = row(b)[kOwn];
    // The neurons are in order of b: the first and the last of the four
    // on b, the two between them are too.
    const auto first = static_cast<size_t>(first_b);
    if (first + kOwn > count || square_b_of(view, first) != static_cast<int32_t>(b) ||
        square_b_of(view, first + kOwn - 1) != static_cast<int32_t>(b)) {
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

// NetworkState::ahead: a marked neuron's from touching_ahead, any other's
// from its incidence rows, which list its block's later neurons in order.
void list_ahead(NetworkState& w) {
  uint32_t* ahead = w.ahead.data();
  const size_t listed = w.ahead.size();
  // By step, the lanes a marked neuron's flip changes as seen from lane 0.
  uint32_t from_first[4] = {};
  for (size_t step = 0; step < 4; ++step) {
    for (size_t d = 1; d < kBlockSize; ++d) {
      if (w.touching_ahead[step][kBlockSize + d] != 0) from_first[step] |= uint32_t{1} << d;
    }
  }
  const uint8_t* marks = w.marks.data();
  const int32_t* incident = w.incident.data();
  const SquareView view = square_view(w);
  for (size_t k = 0; k < listed; ++k) {
    const uint8_t mark = marks[k];
    const size_t lane = k & (kBlockSize - 1);
    if ((mark & kRegularBit) != 0) {
      ahead[k] = from_first[step_in(mark)] << lane;
      continue;
    }
    const int32_t b = square_b_of(view, k);
    const int32_t* rows[2] = {&incident[static_cast<size_t>(square_a_from(view, b, mark)) * kSlotsPerSquare],
                              &incident[static_cast<size_t>(b) * kSlotsPerSquare]};
    // Slots past the block's end (or in the slack) are not in it.
    const size_t end = std::min(k - lane + kBlockSize, listed);
    uint32_t lanes = 0;
    for (const int32_t* row : rows) {
      for (size_t i = 0; i < kSlotsPerSquare; ++i) {
        const auto other = static_cast<size_t>(row[i]);
        if (other > k && other < end) lanes |= uint32_t{1} << (other & (kBlockSize - 1));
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

// Lays the engine out for the current move graph, in byte lanes or 32-bit
// ones: the neurons in visiting order with their squares and the incidence
// slots. Everything else is left for the caller to set. The block keeps its
// size when the next board is no larger, so runs on one board allocate
// nothing after the first. Not inlined: a batch lays out once for many
// starts, and inlined into draw_engine_start it cost every start of a 6 x 6
// batch 11 instructions (callgrind).
[[gnu::noinline]] void lay_out(NetworkState& w, bool narrow) {
  const Run& run = this_run();
  const int32_t n = run.parameters.N;
  const size_t squares = n > 0 ? static_cast<size_t>(n) : 0;
  const size_t lane_bytes = narrow ? sizeof(int8_t) : sizeof(int32_t);
  const Layout at = layout_for(squares, lane_bytes);
  // Nothing is laid out until the end, should the block be refused.
  w.graph = 0;
  w.count = 0;
  w.squares = 0;
  if (w.block.size() < at.bytes) {
    LargeArray<std::byte>().swap(w.block);  // the old block goes before the new one comes
    w.block.resize(at.bytes);
  }
  w.squares = squares;
  w.count = 4 * squares;  // room, until the neurons are counted
  point_into(w, w.block.data(), at, narrow);
  std::memset(w.block.data(), 0, at.awake);  // the lanes
  std::fill(w.awake.begin(), w.awake.end(), 1);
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
  // A sweep flips each neuron at most once.
  w.flips.resize(count + 1);
  w.flip_count = 0;
  w.graph = run.move_graph_version;
}

// Byte lanes to 32-bit ones, every value kept, in a block of their own
// (the old one is freed); nothing changes when that cannot be allocated.
// The arrays after the lanes are the same in both layouts: one copy.
[[gnu::noinline]] void widen_lanes(NetworkState& w) {
  const Layout narrow = layout_for(w.squares, sizeof(int8_t));
  const Layout at = layout_for(w.squares, sizeof(int32_t));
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

// Every block must be updated in the next sweep: the potentials, the outputs,
// the changes or the rule changed wholesale.
void wake_all(NetworkState& w) {
  std::fill(w.awake.begin(), w.awake.end(), 1);
  w.busy = true;
}

// A sweep under another rule than the last: every block is updated, in
// 32-bit lanes unless the rule fits bytes.
[[gnu::noinline]] void take_rule(NetworkState& w) {
  w.awake_rule = current_rule();
  if (w.narrow && !rule_fits_bytes(w.awake_rule)) widen_lanes(w);
  wake_all(w);
}

// Every neuron's change from the outputs, for the given gain (in 32-bit
// lanes unless it fits bytes).
void compute_changes(NetworkState& w, uint32_t gain) {
  if (w.narrow && !gain_fits_bytes(gain)) widen_lanes(w);
  const int32_t* incident = w.incident.data();
  const size_t squares = w.squares;
  with_lanes(w, [&](auto lanes) {
    using T = std::remove_pointer_t<decltype(lanes.output)>;
    using Word = std::make_unsigned_t<T>;
    // gain * (4 - degree(a) - degree(b)) as 4 gain, less gain * degree(s)
    // at each of the neuron's two squares s: a square's degree is the
    // outputs (-1 for a chosen move) at its slots, and it is taken off the
    // change of every neuron there. Unused slots point at the slack, whose
    // outputs are 0 and whose changes are scratch.
    std::fill(lanes.change, lanes.change + w.count, static_cast<T>(4u * gain));
    for (size_t s = 1; s <= squares; ++s) {
      const int32_t* slots = incident + s * kSlotsPerSquare;
      uint32_t degree = 0;
#pragma GCC unroll 8
      for (size_t i = 0; i < kSlotsPerSquare; ++i) degree -= static_cast<uint32_t>(lanes.output[slots[i]]);
      const auto less = static_cast<Word>(gain * degree);
#pragma GCC unroll 8
      for (size_t i = 0; i < kSlotsPerSquare; ++i) {
        T& change = lanes.change[slots[i]];
        change = static_cast<T>(static_cast<Word>(static_cast<Word>(change) - less));
      }
    }
  });
  w.change_gain = gain;
  for (size_t half = 0; half < kBlockSize; half += kBlockSize / 2) {
    for (size_t times = 0; times < 3; ++times) {
      w.whole_steps[0][half + times] = static_cast<int8_t>(static_cast<uint8_t>(times * gain));
      w.whole_steps[1][half + times] = static_cast<int8_t>(static_cast<uint8_t>(0u - times * gain));
    }
  }
  wake_all(w);
}

// Neurons k ... end - 1, one after the other, in lanes of T. The clamps and
// trip points are computed without branches (the potentials near the trip
// points would make them unpredictable); the only branch is taken on a
// flip. True iff a potential or an output changed.
template <class T, bool kWake>
bool sweep_range_portable(NetworkState& w, const LaneSet<T>& lanes, const SweepRule& rule, size_t k,
                          const size_t end, int32_t*& flip_at) {
  T* potential = lanes.potential;
  const T* output = lanes.output;
  const T* change = lanes.change;
  uint32_t moved = 0;
  for (; k < end; ++k) {
    // The 32-bit sum wraps; a sum of two bytes never does (rule_fits_bytes).
    int32_t x = static_cast<int32_t>(static_cast<uint32_t>(potential[k]) + static_cast<uint32_t>(change[k]));
    x = x > rule.umax ? rule.umax : x;
    x = x < rule.umin ? rule.umin : x;
    moved |= static_cast<uint32_t>(x ^ potential[k]);
    potential[k] = static_cast<T>(x);
    const int32_t old = output[k];
    const int32_t above = -static_cast<int32_t>(x > rule.utp);
    const int32_t below = -static_cast<int32_t>(x < rule.ltp);
    const int32_t now = (old | above) & ~below;
    if (now != old) {
      apply_flip<T, kWake>(w, lanes, k, static_cast<T>(now), rule.gain);
      *flip_at++ = static_cast<int32_t>(k);
      moved = 1;
    }
  }
  return moved != 0;
}

// The portable kernel's sweep: the rule and the lanes, for every block.
template <class T>
struct PortablePass {
  static constexpr bool kWholeBlocks = false;
  SweepRule rule;
  LaneSet<T> lanes;
  int32_t* flip_at;  // where the next flip is listed
  template <bool kWake>
  bool range(NetworkState& w, size_t k, size_t end) {
    return sweep_range_portable<T, kWake>(w, lanes, rule, k, end, flip_at);
  }
};

template <bool kMany>
[[gnu::flatten]] bool sweep_portable(NetworkState& w, const SweepRule& rule, int64_t sweeps, const KernelLooks& looks) {
  if (w.narrow) return run_sweeps_of<kMany>(w, PortablePass<int8_t>{rule, lanes_of<int8_t>(w), nullptr}, sweeps, looks);
  return run_sweeps_of<kMany>(w, PortablePass<int32_t>{rule, lanes_of<int32_t>(w), nullptr}, sweeps, looks);
}

bool runs_everywhere() { return true; }

// Kernel 0 of the list; the family's table follows it.
constexpr SweepKernelRow kPortableKernel{"portable", runs_everywhere, sweep_portable<false>, sweep_portable<true>};

const SweepKernelRow& kernel_row(SweepKernel kernel) {
  return kernel.index == 0 ? kPortableKernel : family_sweep_kernels()[kernel.index - 1];
}

// The walk's step from a square along its moves, ascending: the first whose
// entry (V[square][other] for a row step, V[other][square] for a column
// step) is chosen and not cleared; clears it and returns `other`, or 0.
template <bool kRowStep, class T>
inline int32_t follow_in(const NetworkState& w, const T* output, uint8_t* marks, int32_t square) {
  if (square < 1 || static_cast<size_t>(square) > w.squares) return 0;
  // The square's neurons in ascending order of their other square; unused
  // slots, which point past the last neuron, come last.
  const int32_t* incident = &w.incident[static_cast<size_t>(square) * kSlotsPerSquare];
  const size_t count = w.count;
  const SquareView squares = square_view(w);
  for (size_t i = 0; i < kSlotsPerSquare; ++i) {
    const auto k = static_cast<size_t>(incident[i]);
    if (k >= count) break;
    if (output[k] == 0) continue;
    const int32_t b = square_b_of(squares, k);
    const int32_t a = square_a_from(squares, b, marks[k]);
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
  return with_lanes(w, [&](auto lanes) { return follow_in<kRowStep>(w, lanes.output, w.marks.data(), square); });
}

}  // namespace

std::vector<SweepKernel> sweep_kernels() {
  std::vector<SweepKernel> kernels;
  for (size_t index = 0; index <= family_sweep_kernels().size(); ++index) kernels.push_back(SweepKernel{index});
  return kernels;
}

const char* sweep_kernel_name(SweepKernel kernel) { return kernel_row(kernel).name; }

bool sweep_kernel_available(SweepKernel kernel) { return kernel_row(kernel).runs_here(); }

SweepKernel fastest_sweep_kernel() {
  const std::span<const SweepKernelRow> family = family_sweep_kernels();
  for (size_t i = 0; i < family.size(); ++i) {
    if (family[i].runs_here()) return SweepKernel{i + 1};
  }
  return SweepKernel{0};
}

namespace {

// The first sweep of a run that chose no kernel.
[[gnu::noinline]] void choose_fastest_kernel() { select_sweep_kernel(fastest_sweep_kernel()); }

}  // namespace

void select_sweep_kernel(SweepKernel kernel) { this_run().sweep_kernel = &kernel_row(kernel); }

void draw_engine_start() {
  Run& run = this_run();
  NetworkState& w = run.engine;
  const Parameters& parameters = run.parameters;
  const bool narrow = !run.wide_lanes && rule_fits_bytes(current_rule()) && start_fits_bytes(parameters);
  if (w.graph != run.move_graph_version || w.graph == 0 || w.narrow != narrow) lay_out(w, narrow);
  // Batches draw start after start under the same UMAX and UMIN: from the
  // second such draw on, the 32768 possible start potentials come from a
  // table of start_potential's own values.
  StartTable& table = run.start_table;
  if (parameters.UMAX != table.umax || parameters.UMIN != table.umin) {
    table.potential.clear();
    table.umax = parameters.UMAX;
    table.umin = parameters.UMIN;
    table.draws_alike = 0;
  }
  // A draw of more neurons than the table has entries builds it at once.
  if (table.potential.empty() && (++table.draws_alike >= 2 || w.count >= 32768)) {
    table.potential.resize(32768);
    list_start_potentials(table.potential.data());
  }
  const size_t count = w.count;
  with_lanes(w, [&](auto lanes) {
    using T = std::remove_pointer_t<decltype(lanes.potential)>;
    T* potential = lanes.potential;
    T* output = lanes.output;
    // The generator's state in a local, which the stores cannot alias.
    uint32_t random = run.random_state;
    const auto set = [potential, output](size_t k, int32_t start) {
      potential[k] = static_cast<T>(start);
      output[k] = static_cast<T>(-static_cast<int32_t>(start > 0));
    };
    if (table.potential.empty()) {
      for (size_t k = 0; k < count; ++k) set(k, start_potential(next_random_of(&random)));
    } else {
      const int32_t* start = table.potential.data();
#pragma GCC unroll 4
      for (size_t k = 0; k < count; ++k) set(k, start[next_random_of(&random)]);
    }
    run.random_state = random;
  });
  // The walk's marks, eight at a time (the marks' room past the last
  // neuron is the layout's, and nobody reads it).
  uint8_t* marks = w.marks.data();
  for (size_t k = 0; k < count; k += 8) {
    uint64_t eight;
    std::memcpy(&eight, marks + k, sizeof eight);
    eight &= ~(uint64_t{0x0101010101010101} * kClearedBits);
    std::memcpy(marks + k, &eight, sizeof eight);
  }
  compute_changes(w, static_cast<uint32_t>(parameters.A));
  w.still = false;
  w.flip_count = 0;
  w.remembered = false;
}

// What the single-sweep entry of a kernel is given to look at: nothing.
constexpr KernelLooks kNoLooks{};

// Makes the engine ready to sweep under the run's rule; false when a sweep
// would change nothing (no network started, or still under the same rule).
inline bool ready_to_sweep(Run& run, NetworkState& w) {
  if (w.graph == 0) return false;
  const SweepRule& rule = w.awake_rule;
  if (rule == current_rule()) {
    if (w.still) return false;
  } else {
    take_rule(w);
  }
  if (w.change_gain != rule.gain) compute_changes(w, rule.gain);
  if (run.sweep_kernel == nullptr) choose_fastest_kernel();
  return true;
}

SweepsDone sweep_many(int64_t count, const SweepLooks& looks) {
  Run& run = this_run();
  NetworkState& w = run.engine;
  w.flip_count = 0;
  SweepsDone done;
  if (count <= 0) return done;
  const bool sweeping = ready_to_sweep(run, w);
  const SweepRule& rule = w.awake_rule;
  // The sweeps run, each of which may have changed something.
  int64_t swept = 0;
  if (sweeping) {
    if (count == 1) {
      // One sweep: the caller looks at the repeat itself.
      w.still = !run.sweep_kernel->sweep(w, rule, 1, kNoLooks);
      done.sweeps = 1;
      done.flipped_in = w.flip_count == 0 ? 0 : 1;
      done.settled = looks.test_first == 1 && network_settled(w, run.parameters.N);
      return done;
    }
    run.sweep_kernel->sweeps(w, rule, count, KernelLooks{looks, run.parameters.N});
    done.flipped_in = w.flipped_in;
    if (w.settled || w.repeated || !w.still) {
      done.sweeps = w.swept;
      done.settled = w.settled;
      return done;
    }
    swept = w.swept;
  }
  // From sweep swept + 1 on, nothing changes: every test sees the same
  // state, and a repeat shows at once or never (the kernel looked after the
  // sweep that changed nothing last).
  done.sweeps = count;
  const int64_t from = swept + 1;
  if (from > count) return done;
  int64_t test = looks.test_first;
  if (test != 0 && test < from) {
    const int64_t every = looks.test_every;
    test = every == 0 ? 0 : test + (from - test + every - 1) / every * every;
  }
  if (test > count) test = 0;
  // At sweep `from` the test comes before the repeat, as in the run loop.
  if (test == from && is_unsettled() == 0) {
    done.sweeps = from;
    done.settled = true;
  } else if (swept == 0 && looks.repeats && state_repeats(w)) {
    done.sweeps = from;
  } else if (test != 0 && test != from && is_unsettled() == 0) {
    done.sweeps = test;
    done.settled = true;
  }
  return done;
}

void sweep() {
  Run& run = this_run();
  NetworkState& w = run.engine;
  w.flip_count = 0;
  if (ready_to_sweep(run, w)) w.still = !run.sweep_kernel->sweep(w, w.awake_rule, 1, kNoLooks);
}

namespace {

// Lanes eight bytes at a time: eight byte lanes or two 32-bit ones in a
// word, the lowest lane in the lowest bits whatever the byte order. The
// room past the last neuron (kSweepSlack) lets the last word run over it;
// the outputs there are 0.
template <class T>
constexpr size_t kLanesPerWord = sizeof(uint64_t) / sizeof(T);

// Bit 0 of each lane of a word; an output of 1 (-1 in the lanes) sets them
// all.
template <class T>
constexpr uint64_t kLaneBits = sizeof(T) == 1 ? 0x0101010101010101u : 0x0000000100000001u;

template <class T>
inline uint64_t lane_word(const T* lanes) {
  static_assert(sizeof(T) == 1 || sizeof(T) == 4);
  uint64_t word;
  std::memcpy(&word, lanes, sizeof word);
  if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
  return word;
}

// The chosen lanes of a word of outputs: their bits 0 summed into the top
// lane by the multiplication.
template <class T>
inline unsigned chosen_in(uint64_t outputs) {
  return static_cast<unsigned>(((outputs & kLaneBits<T>) * kLaneBits<T>) >> (64 - 8 * sizeof(T)));
}

template <class T>
size_t count_chosen(const T* output, size_t count) {
  size_t chosen = 0;
  for (size_t k = 0; k < count; k += kLanesPerWord<T>) chosen += chosen_in<T>(lane_word(output + k));
  return chosen;
}

// f(k) for each neuron k < count whose output is 1, in order: a step per
// word and one per chosen neuron, a quarter of the neurons or fewer.
template <class T, class F>
inline void for_each_chosen(const T* output, size_t count, F&& f) {
  for (size_t first = 0; first < count; first += kLanesPerWord<T>) {
    for (uint64_t word = lane_word(output + first) & kLaneBits<T>; word != 0; word &= word - 1) {
      f(first + static_cast<size_t>(__builtin_ctzll(word)) / (8 * sizeof(T)));
    }
  }
}

}  // namespace

bool network_settled(const NetworkState& w, int32_t squares) {
  // A word of lanes at a time: a chosen move with a change, and the count
  // of chosen moves.
  const size_t count = w.count;
  return with_lanes(w, [&](auto lanes) {
    using T = std::remove_cv_t<std::remove_pointer_t<decltype(lanes.output)>>;
    uint32_t chosen = 0;
    for (size_t k = 0; k < count; k += kLanesPerWord<T>) {
      const uint64_t outputs = lane_word(lanes.output + k);
      if ((outputs & lane_word(lanes.change + k)) != 0) return false;
      chosen += chosen_in<T>(outputs);
    }
    // Each chosen move is two nonzero entries of V, one in each triangle.
    return 2u * chosen == 2u * static_cast<uint32_t>(squares);
  });
}

int is_unsettled() {
  Run& run = this_run();
  NetworkState& w = run.engine;
  const uint32_t gain = static_cast<uint32_t>(run.parameters.A);
  if (w.graph != 0 && w.change_gain != gain) compute_changes(w, gain);
  return network_settled(w, run.parameters.N) ? 0 : 1;
}

void list_chosen_neurons(std::vector<int32_t>* chosen) {
  const NetworkState& w = this_run().engine;
  with_lanes(w, [&](auto lanes) {
    chosen->resize(count_chosen(lanes.output, w.count));
    int32_t* slot = chosen->data();
    for_each_chosen(lanes.output, w.count, [&](size_t k) { *slot++ = static_cast<int32_t>(k); });
  });
}

namespace {

// True iff values[k] == bytes[k] for every k < count. In blocks without a
// branch inside, which the compiler vectorizes; most compares of a run find
// a difference in the first block.
template <class T>
bool same_as_bytes(const T* values, const int8_t* bytes, size_t count) {
  constexpr size_t kBlock = 64;
  size_t k = 0;
  for (; k + kBlock <= count; k += kBlock) {
    uint32_t differ = 0;
    for (size_t i = 0; i < kBlock; ++i) differ |= static_cast<uint32_t>(values[k + i] ^ bytes[k + i]);
    if (differ != 0) return false;
  }
  for (; k < count; ++k) {
    if (values[k] != bytes[k]) return false;
  }
  return true;
}

// Potentials and outputs to a byte each; true iff every potential fits one.
// The arrays do not overlap (restrict), so the compiler vectorizes the loop.
template <class T>
bool narrow_copy(const T* __restrict potential, const T* __restrict output, int8_t* __restrict narrow,
                 int8_t* __restrict narrow_output, size_t count) {
  uint32_t outside = 0;
  for (size_t k = 0; k < count; ++k) {
    narrow[k] = static_cast<int8_t>(potential[k]);
    narrow_output[k] = static_cast<int8_t>(output[k]);
    outside |= (static_cast<uint32_t>(potential[k]) + 128u) >> 8;
  }
  return outside == 0;
}

}  // namespace

void forget_network_state() {
  NetworkState& w = this_run().engine;
  w.remembered = false;
  // Arrays of 2 MiB and more are mappings of their own, which go back to the
  // system when freed (platform/memory.h); smaller ones stay for the next run.
  constexpr size_t kMapped = size_t{2} << 20;
  if (w.remembered_potential.capacity() >= kMapped || w.remembered_wide.capacity() * sizeof(int32_t) >= kMapped) {
    LargeArray<int8_t>().swap(w.remembered_potential);
    LargeArray<int8_t>().swap(w.remembered_output);
    LaneArray().swap(w.remembered_wide);
  }
}

bool remember_network_state() {
  NetworkState& w = this_run().engine;
  // Only states that such sweeps lead to are compared: comparing after
  // sweeps that move potentials without flipping (a network relaxing)
  // would cost O(neurons) each and seldom find a repeat.
  if (w.flip_count == 0 && !w.still) return false;
  const size_t count = w.count;
  // One pass, which the compiler vectorizes: each potential and output to a
  // byte (an output is 0 or -1, which a byte holds exactly), and whether
  // some potential lies outside -128 ... 127, where the byte copy does not
  // hold it.
  w.remembered_potential.resize(count);
  w.remembered_output.resize(count);
  int8_t* narrow = w.remembered_potential.data();
  int8_t* remembered_output = w.remembered_output.data();
  w.remembered_narrow = with_lanes(
      w, [&](auto lanes) { return narrow_copy(lanes.potential, lanes.output, narrow, remembered_output, count); });
  if (w.remembered_narrow) {
    LaneArray().swap(w.remembered_wide);
  } else {
    const int32_t* potential = lanes_of<int32_t>(w).potential;  // byte lanes always fit bytes
    w.remembered_wide.assign(potential, potential + count);
  }
  w.remembered_flips.assign(w.flips.data(), w.flips.data() + w.flip_count);
  w.remembered = true;
  return true;
}

bool network_state_repeats() { return state_repeats(this_run().engine); }

bool state_repeats(const NetworkState& w) {
  if (!w.remembered || w.flip_count != w.remembered_flips.size() ||
      !std::equal(w.remembered_flips.begin(), w.remembered_flips.end(), w.flips.data())) {
    return false;
  }
  if (w.flip_count == 0 && !w.still) return false;  // remembered when still
  const size_t count = w.count;
  return with_lanes(w, [&](auto lanes) {
    if (!w.remembered_narrow) {
      // Only 32-bit lanes hold a potential outside a byte.
      if (std::memcmp(lanes.potential, w.remembered_wide.data(), count * sizeof(int32_t)) != 0) return false;
    } else if (!same_as_bytes(lanes.potential, w.remembered_potential.data(), count)) {
      return false;
    }
    return same_as_bytes(lanes.output, w.remembered_output.data(), count);
  });
}

void list_chosen_moves(std::vector<SquarePair>* moves) {
  const NetworkState& w = this_run().engine;
  with_lanes(w, [&](auto lanes) {
    moves->resize(count_chosen(lanes.output, w.count));
    SquarePair* slot = moves->data();
    const SquareView squares = square_view(w);
    for_each_chosen(lanes.output, w.count, [&](size_t k) {
      const int32_t b = square_b_of(squares, k);
      *slot++ = SquarePair{square_a_from(squares, b, squares.marks[k]), b};
    });
  });
}

void list_chosen_links(std::vector<int32_t>* link, std::vector<uint8_t>* degree) {
  const Run& run = this_run();
  const NetworkState& w = run.engine;
  // Room for squares 1 ... N, and for every square of the network laid out.
  const size_t room = std::max(run.parameters.N > 0 ? static_cast<size_t>(run.parameters.N) : 0, w.squares) + 1;
  degree->assign(room, 0);
  link->assign(2 * room, 0);
  uint8_t* count = degree->data();
  int32_t* links = link->data();
  const SquareView squares = square_view(w);
  with_lanes(w, [&](auto lanes) {
    for_each_chosen(lanes.output, w.count, [&](size_t k) {
      const int32_t b = square_b_of(squares, k);
      const int32_t a = square_a_from(squares, b, squares.marks[k]);
      const auto at_a = static_cast<size_t>(a);
      const auto at_b = static_cast<size_t>(b);
      links[2 * at_a] ^= b;
      links[2 * at_a + 1] = b;
      links[2 * at_b] ^= a;
      links[2 * at_b + 1] = a;
      // At most eight moves a square: no wrap.
      ++count[at_a];
      ++count[at_b];
    });
  });
}

int32_t follow_row(int32_t row) { return follow<true>(row); }

int32_t follow_column(int32_t column) { return follow<false>(column); }

bool follow_walk(int32_t square, int64_t pairs, std::vector<int32_t>* squares) {
  NetworkState& w = this_run().engine;
  uint8_t* marks = w.marks.data();
  return with_lanes(w, [&](auto lanes) {
    for (int64_t pair = 0; pair < pairs; ++pair) {
      const int32_t reached = follow_in<true>(w, lanes.output, marks, square);
      if (reached == 0) return false;
      squares->push_back(reached);
      square = follow_in<false>(w, lanes.output, marks, reached);
      if (square == 0) return false;
      squares->push_back(square);
    }
    return true;
  });
}

void refresh_network_tables() {
  Run& run = this_run();
  const NetworkState& w = run.engine;
  if (run.U == nullptr || run.V == nullptr || w.graph == 0) return;
  const SquareMatrix U = run.U;
  const SquareMatrix V = run.V;
  with_lanes(w, [&](auto lanes) {
    for_each_neuron_squares(w, [&](size_t k, int32_t a, int32_t b) {
      const int32_t on = lanes.output[k] != 0 ? 1 : 0;
      U[a][b] = lanes.potential[k];
      V[a][b] = (w.marks[k] & 1) != 0 ? 0 : on;
      V[b][a] = (w.marks[k] & 2) != 0 ? 0 : on;
    });
  });
}

int64_t neuron_count() { return static_cast<int64_t>(this_run().engine.count); }
int32_t neuron_square_a(int64_t k) { return square_a_of(this_run().engine, static_cast<size_t>(k)); }
int32_t neuron_square_b(int64_t k) { return square_b_of(this_run().engine, static_cast<size_t>(k)); }
int neuron_output(int64_t k) {
  return with_lanes(this_run().engine, [k](auto lanes) { return lanes.output[static_cast<size_t>(k)] != 0 ? 1 : 0; });
}
int32_t neuron_potential(int64_t k) {
  return with_lanes(this_run().engine,
                    [k](auto lanes) { return static_cast<int32_t>(lanes.potential[static_cast<size_t>(k)]); });
}
int engine_lane_bits() { return this_run().engine.narrow ? 8 : 32; }
std::span<const int32_t> last_sweep_flips() {
  const NetworkState& w = this_run().engine;
  return {w.flips.data(), w.flip_count};
}

namespace {

// The update's order: above UTP turns the output on, then below LTP off, so
// a potential that is both (UTP < LTP) leaves it off.
PotentialBand band_of(int32_t potential, int32_t ltp, int32_t utp) {
  if (potential < ltp) return kBelowLtp;
  if (potential > utp) return kAboveUtp;
  return kBetweenTrips;
}

}  // namespace

void list_neuron_bands(std::vector<uint8_t>* bands) {
  const Run& run = this_run();
  const NetworkState& w = run.engine;
  bands->resize(w.count);
  with_lanes(w, [&](auto lanes) {
    for (size_t k = 0; k < w.count; ++k) {
      (*bands)[k] = band_of(lanes.potential[k], run.parameters.LTP, run.parameters.UTP);
    }
  });
}

void list_band_changes(std::vector<uint8_t>* bands, std::vector<int32_t>* changes) {
  // Every recorded sweep of a page passes over all neurons here: the trip
  // points and the arrays are read once, not through the run per neuron.
  const Run& run = this_run();
  const int32_t ltp = run.parameters.LTP, utp = run.parameters.UTP;
  uint8_t* old = bands->data();
  with_lanes(run.engine, [&](auto lanes) {
    const auto* potential = lanes.potential;
    for (size_t k = 0; k < run.engine.count; ++k) {
      const uint8_t band = band_of(potential[k], ltp, utp);
      if (band == old[k]) continue;
      changes->push_back(static_cast<int32_t>(3 * k + (band + 3u - old[k]) % 3));
      old[k] = band;
    }
  });
}

int64_t find_neuron(int32_t a, int32_t b) {
  const NetworkState& w = this_run().engine;
  if (b < 1 || static_cast<size_t>(b) > w.squares) return -1;
  for (size_t i = 0; i < kSlotsPerSquare; ++i) {
    const size_t k = static_cast<size_t>(w.incident[static_cast<size_t>(b) * kSlotsPerSquare + i]);
    if (k < w.count && square_b_of(w, k) == b && square_a_of(w, k) == a) return static_cast<int64_t>(k);
  }
  return -1;
}

void set_neuron(int64_t index, int32_t potential, int output) {
  NetworkState& w = this_run().engine;
  const size_t k = static_cast<size_t>(index);
  if (w.narrow && !in_byte(potential)) widen_lanes(w);
  with_lanes(w, [&](auto lanes) {
    using T = std::remove_pointer_t<decltype(lanes.potential)>;
    lanes.potential[k] = static_cast<T>(potential);
    const T now = output != 0 ? -1 : 0;
    if (now != lanes.output[k]) apply_flip<T>(w, lanes, k, now, w.change_gain);
  });
  w.awake[k >> kBlockShift] = 1;
  w.marks[k] = static_cast<uint8_t>(w.marks[k] & ~kClearedBits);
  w.still = false;
  w.remembered = false;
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
  // and flip; unless the network is large, its lanes ahead. A network that
  // sweeps whole has its touch counts, a byte for each of its lanes a
  // neuron.
  const uint64_t ahead = lists_ahead(static_cast<size_t>(squares)) ? 4 : 0;
  const uint64_t whole = kWholeTouch * kWholeTouch;
  return squares * (4 + 32 + 32 + 1 + 4) + 4 * squares * (4 + 4 + 4 + 1 + 1 + 1 + 4 + 8 + 4 + 1 + 4 + ahead) + whole +
         4096;
}

void release_engine() { this_run().engine = NetworkState{}; }

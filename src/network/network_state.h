// The network's state: the neurons laid out for the sweep kernels.
//
// Neuron k (0 ... count - 1) is the k-th move a > b in visiting order (b =
// 1 ... N, then a = b + 1 ... N); it keeps its potential, its output and its
// change of potential, gain * (4 - degree(a) - degree(b)), which every flip
// keeps in step, so that an update reads only the neuron's own entries.
// Potential, change and output are lanes of one width: bytes when every
// value a sweep computes fits one (network/sweep_rule.h says when, and why
// the byte arithmetic then gives the 32-bit results exactly), else 32-bit
// words. The neurons are grouped in blocks of 32, each with a flag that says
// whether the next sweep must update it.
//
// One NetworkState per run (control/run.h holds it). Who writes it:
// layout.h lays it out for a board and widens its lanes, start.h draws a
// start into it, changes.h computes the changes and applies a flip,
// the kernels (sweep_kernels.h) sweep it, repeats.h remembers a state of it,
// walk.h sets the walk's marks and views.h reads it and sets single neurons.
// Code outside src/network goes through network/engine.h.
//
// The inline helpers at the end read it as this format says: a neuron's
// squares, the lanes typed, the blocks.
#ifndef QUAVEL_NETWORK_NETWORK_STATE_H_
#define QUAVEL_NETWORK_NETWORK_STATE_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "board/move_graph.h"
#include "network/board_geometry.h"
#include "network/sweep_rule.h"
#include "platform/memory.h"

// Room after the last neuron in every per-neuron array that a vector kernel
// reads, so that it may load and store a whole block past the end; the
// first slots after the last neuron are also where unused incidence slots
// point.
constexpr size_t kSweepSlack = 32;

// Every square has at most eight moves, so at most eight neurons.
constexpr size_t kSlotsPerSquare = 8;

// From this many neurons on (a board of about 45 x 45), a network is large:
// its rows of incidence slots are rarely in the cache, and a flip of a
// neuron away from the edges takes its neighbours from
// NetworkState::touching instead, which reads only the neuron's marks, at a
// few more instructions. A smaller network keeps NetworkState::ahead. Laid
// out with room for four neurons a square, a board keeps it when that room
// is less.
constexpr size_t kLargeNeurons = size_t{1} << 13;
inline bool lists_ahead(size_t squares) { return 4 * squares < kLargeNeurons; }

// From this many neurons on (a board of about 256 x 256), a network's
// lanes outgrow a core's second-level cache several times over: whatever a
// flip reads besides them (marks, incidence rows) is rarely in the cache
// either, and a listed layout fetches its marks ahead of the sweep, a
// stream beside the lanes'.
constexpr size_t kFarNeurons = size_t{1} << 18;

// From this many neurons on (a board of about 512 x 512), a board that is a
// whole rectangle is laid out from its geometry (network/board_geometry.h),
// which keeps no lists of squares (9 bytes a neuron less) and whose flips
// read no marks, so that its sweep streams the three lanes alone. Below it
// the lists take little memory, and a flip that reads them (its marks
// fetched ahead) costs less than one that computes them: on 260 x 260 the
// first 100 sweeps took 0.16 ns an update computed, 0.13 listed.
constexpr size_t kComputedNeurons = size_t{1} << 20;

// The sweep passes over neurons in blocks of 32 in visiting order (block j
// holds neurons 32 j ... 32 j + 31). Once the first sweeps are over, almost
// every neuron sits at a fixed point of its update; a block whose last
// update changed no potential and no output, and none of whose neurons'
// inputs changed since, would change nothing again, so the sweep passes
// over it without reading it.
constexpr size_t kBlockShift = 5;
constexpr size_t kBlockSize = size_t{1} << kBlockShift;

// A network of at most this many blocks (256 neurons: a board of 9 x 9 or
// smaller) is swept in one pass over all its neurons. Its flags all stay
// set, and flips set none; a flip adds to whole blocks (whole_touch, below),
// which the next update of a block reads straight from the store, where
// bytes stored one by one would first have to land. Each block more makes
// every flip dearer by an add.
constexpr size_t kWholeSweepBlocks = 8;

// A neuron's entries in NetworkState::whole_touch at most: a lane for each
// lane of a network that sweeps whole.
constexpr size_t kWholeTouch = kWholeSweepBlocks * kBlockSize;

// A sweep over the awake blocks reads their flags in groups of this many,
// one bit a block (network/sweep_pass.h).
constexpr size_t kAwakeGroup = 64;

// Room past the last block's flag in `awake`, so that a scan may read a
// whole group of flags there (the flags in it are set).
constexpr size_t kAwakeRoom = kAwakeGroup;

// A lane array: 32-bit lanes on a cache line, advised for huge pages when
// large (platform/memory.h).
using LaneArray = LargeArray<int32_t>;

// Bytes that read 0 until written, and whose pages take no memory until
// then (platform/memory.h: allocate_zeroed). Throws std::bad_alloc when
// refused.
class ZeroedBytes {
 public:
  ZeroedBytes() = default;
  explicit ZeroedBytes(size_t size) : data_(static_cast<uint8_t*>(allocate_zeroed(size))), size_(size) {
    if (data_ == nullptr) throw std::bad_alloc();
  }
  ~ZeroedBytes() { release_zeroed(data_, size_); }
  ZeroedBytes(const ZeroedBytes&) = delete;
  ZeroedBytes& operator=(const ZeroedBytes&) = delete;
  ZeroedBytes(ZeroedBytes&& other) noexcept : data_(other.data_), size_(other.size_) {
    other.data_ = nullptr;
    other.size_ = 0;
  }
  ZeroedBytes& operator=(ZeroedBytes&& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    return *this;
  }
  uint8_t* data() const { return data_; }
  size_t size() const { return size_; }

 private:
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
};

// One of the state's arrays, a part of its one block of memory
// (NetworkState::block): its first element and its length.
template <class T>
struct Lanes {
  T* first = nullptr;
  size_t length = 0;
  T* data() { return first; }
  const T* data() const { return first; }
  T& operator[](size_t i) { return first[i]; }
  const T& operator[](size_t i) const { return first[i]; }
  size_t size() const { return length; }
  T* begin() { return first; }
  T* end() { return first + length; }
  const T* begin() const { return first; }
  const T* end() const { return first + length; }
};

// Neuron k in visiting order joins squares a > b, b = square_base[k / 32] +
// square_offset[k] (square_b_of) in a listed layout, or as the board's
// geometry computes it (network/board_geometry.h) in a computed one, and
// a = b + a_step[step_of(w, k)] (square_a_of): the moves to a higher square
// differ by one of four steps
// on a board (one row and two columns, or two rows and one column, either
// way), and the 32 neurons of a block lie on a few squares in a row
// (layout.cpp says why fewer than 256). An output flips rarely (about 0.5 %
// of the updates of the first 100 sweeps from a random start, most of them
// in the first five), and a flip is the only thing that changes what other
// neurons read: hence the changes kept per neuron.
struct NetworkState {
  NetworkState() = default;
  // The arrays below point into `block`: a moved state keeps them, a copy
  // would not.
  NetworkState(const NetworkState&) = delete;
  NetworkState& operator=(const NetworkState&) = delete;
  NetworkState(NetworkState&&) = default;
  NetworkState& operator=(NetworkState&&) = default;

  uint64_t graph = 0;   // the run's move_graph_version laid out for; 0: none
  size_t count = 0;     // neurons
  size_t squares = 0;   // N, or 0 for an empty board
  bool narrow = false;  // byte lanes; otherwise 32-bit ones
  // A large board that is a whole rectangle keeps neither the squares of
  // its neurons nor the neurons of its squares (square_base, square_offset,
  // incident and ahead are empty): its geometry computes them.
  bool computed = false;
  BoardGeometry geometry;
  // The arrays of the laid-out network, each on a cache line, in one block
  // of memory: one mapping, advised for huge pages as a whole, where an
  // array each would be too small for them on middle-sized boards. It keeps
  // its size for the next board when that is no larger.
  LargeArray<std::byte> block;
  // Per neuron, count + kSweepSlack lanes (the slack is scratch):
  std::byte* potential = nullptr;  // U[a][b]
  std::byte* change = nullptr;     // gain * (4 - degree sum), wrapped to the lane, for change_gain
  std::byte* output = nullptr;     // 0, or -1 (every bit set) for a chosen move; 0 in the slack
  // Per block, the square b of its first neuron; per neuron, count entries,
  // its b less that:
  Lanes<int32_t> square_base;
  Lanes<uint8_t> square_offset;
  int32_t a_step[4] = {};
  // For each value of a neuron's marks, how far its square a's incidence
  // slots lie past b's: a_step of its step, times kSlotsPerSquare (set with
  // a_step; a flip reads it straight from the marks).
  ptrdiff_t a_slots[32] = {};
  // Bits 0 and 1 (kClearedBits): the entries the walk has cleared, V[a][b]
  // and V[b][a]; bits 2 and 3 (step_in): which of a_step leads from b to a;
  // bit 4 (kRegularBit): the neuron lies where the board repeats itself
  // (touching, below). A computed layout keeps the walk's bits alone (its
  // geometry gives the rest), written only where a walk or set_neuron
  // clears an entry: until then its pages are never touched (a fresh
  // mapping reads 0) and take no memory.
  Lanes<uint8_t> marks;
  ZeroedBytes computed_marks;  // a computed layout's marks
  bool marks_written = false;  // computed: some walk bit may be set
  // The neurons touching square s: incident[8 s] ... incident[8 s + 7], in
  // the order of move_targets of s (ascending other square); unused slots
  // point into the scratch slots of change. Empty in a computed layout
  // (square_slots gives them both ways).
  Lanes<int32_t> incident;
  // Away from the board's edges, every square has the same eight moves and
  // every row of squares the same count of neurons, so the neurons touching
  // a neuron's two squares lie at the same distances from it for every
  // neuron of a step: touching[step][i] is neuron k + touching[step][i] =
  // incident[8 a + i] for i < 8, incident[8 b + i - 8] after, for every
  // neuron k whose marks have kRegularBit (the layout finds them). A flip of
  // such a neuron reads no incidence row: on a large board, those rows are
  // rarely in the cache.
  int32_t touching[4][2 * kSlotsPerSquare] = {};
  // The same, seen from a block: touching_ahead[step][kBlockSize + d] is
  // all bits set where some touching[step][i] is d, for 0 < d < kBlockSize,
  // and 0 elsewhere. So the kBlockSize bytes from kBlockSize - f on say which
  // lanes after lane f of its block the flip of a marked neuron at lane f
  // changes. (Only the neuron itself touches both its squares, so no d > 0
  // is listed twice.) A kernel that holds a block's changes in a register
  // updates them from here after a flip, not from memory, where its byte
  // stores have not yet landed.
  uint8_t touching_ahead[4][2 * kBlockSize] = {};
  // The same as a word: bit d of touching_lanes[step] is set where some
  // touching[step][i] is d, for 0 < d < 2 kBlockSize. So touching_lanes
  // shifted by a marked neuron's lane in its block says which lanes after
  // its own its flip changes, of its block (the low 32 bits) and the next.
  uint64_t touching_lanes[4] = {};
  // The same for every neuron of a network that is not large (lists_ahead),
  // count entries: bit j is set where the neuron's flip changes lane j of
  // the 64 lanes from the first of its block on (its block, then the next),
  // for the lanes after its own. A large network keeps none: there most
  // neurons are marked, the flips of the others read their changes back,
  // and the list would cost more to make than it saves.
  Lanes<uint64_t> ahead;
  // For a network that sweeps_whole, what `ahead` lists, for every block:
  // the flip of neuron k changes lane j of block i whole_touch[S k +
  // kBlockSize i + j] times, S = whole_touch_stride(w), 32 lanes for each
  // block of the network (0, 1, or 2 for neuron k itself, at both its
  // squares), each time by the flip's step; empty for other networks.
  // whole_steps[0] starts each 16-byte half with the bytes 0, change_gain
  // and 2 change_gain (wrapped to a byte), what a flip to 0 adds to a lane
  // it touches 0, 1 or 2 times; whole_steps[1] holds the same negated, for
  // a flip to -1. So a byte shuffle of the flip's whole_steps by a block's
  // whole_touch is what the flip adds there.
  LargeArray<int8_t> whole_touch;
  alignas(32) int8_t whole_steps[2][kBlockSize] = {};
  uint32_t change_gain = 0;   // the gain `change` was computed with
  Lanes<uint8_t> slots_used;  // scratch for the layout: a count per square
  // The last sweep changed no potential and no output: the network is at a
  // fixed point of the update under `awake_rule`, and a sweep under the same
  // rule would change nothing either (a settled network stays so).
  bool still = false;
  // The neurons whose output flipped in the last sweep, in visiting order:
  // flips[0 ... flip_count - 1]. Room for every neuron (a sweep flips each
  // at most once); a kernel appends through its pass's cursor (flip_at),
  // which stays in a register where a count in the state would be read and
  // written at every flip.
  LargeArray<int32_t> flips;
  size_t flip_count = 0;
  // Of the last call of a kernel's several sweeps: the last that flipped an
  // output (0: none), how many it ran, and whether it stopped at a test that
  // passed or at a repeat.
  int64_t flipped_in = 0;
  int64_t swept = 0;
  bool settled = false;
  bool repeated = false;
  // A state the run may come back to (network/repeats.h): potentials,
  // outputs and the flips of the sweep that led to it. The potentials are
  // kept a byte each when every one of them fits one (the usual case: the
  // clamps keep them within UMIN ... UMAX), else in remembered_wide; the
  // outputs a bit each, 64 to a word (bit i of word j: neuron 64 j + i
  // chosen).
  bool remembered = false;
  bool remembered_narrow = false;
  LargeArray<int8_t> remembered_potential;
  LaneArray remembered_wide;
  LargeArray<uint64_t> remembered_output;
  std::vector<int32_t> remembered_flips;
  // Per block of neurons (plus room for the scratch slots and kAwakeRoom
  // more): 0 when the block's last update changed no potential and no
  // output and, since then, no flip changed the change of its neurons,
  // nothing set them by hand and the rule is still `awake_rule`; otherwise
  // 1, and the next sweep updates it. Kept while the network is not busy
  // (below).
  Lanes<uint8_t> awake;
  SweepRule awake_rule{};
  // A young network changes most of its blocks at every sweep, and passing
  // over them all, keeping no flags (flips wake nothing), costs less than
  // keeping them: the network is busy. Every flag set (wake_all) makes it
  // busy; a busy sweep that changes few blocks ends it and a sweep that
  // finds most blocks awake begins it again (network/sweep_pass.h).
  bool busy = true;
};

// A neuron's marks: the walk's two bits, its step above them and above
// that whether touching lists its neighbours.
constexpr uint8_t kClearedBits = 3;
constexpr unsigned kStepShift = 2;
constexpr uint8_t kRegularBit = 16;
static_assert((kClearedBits | (3u << kStepShift) | kRegularBit) < sizeof(NetworkState::a_slots) / sizeof(ptrdiff_t),
              "a_slots covers every mark");
inline unsigned step_in(uint8_t mark) { return static_cast<unsigned>(mark >> kStepShift) & 3u; }
inline unsigned step_of(const NetworkState& w, size_t k) { return step_in(w.marks[k]); }

// Whether a neuron's neighbours lie at the distances of touching (marked
// regular) and which move it is (its step, touching's index): from its
// marks in a listed layout, from the geometry in a computed one, where a
// flip then reads no array of the neuron's (on a board past the caches,
// its marks would have to be fetched ahead of the sweep, a fourth stream
// beside its three lanes).
struct NeuronKind {
  bool regular;
  unsigned step;
};
inline NeuronKind kind_from_marks(const NetworkState& w, size_t k) {
  const uint8_t mark = w.marks[k];
  return {(mark & kRegularBit) != 0, step_in(mark)};
}
inline NeuronKind kind_from_geometry(const NetworkState& w, size_t k) {
  const NeuronPlace place = neuron_place(w.geometry, k);
  return {place_is_regular(w.geometry, place), place.move};
}
inline NeuronKind kind_of(const NetworkState& w, size_t k) {
  return w.computed ? kind_from_geometry(w, k) : kind_from_marks(w, k);
}

// Where neurons' squares are read from, the arrays' addresses held once: a
// loop that stores bytes, which could alias the state's own fields as far
// as the compiler knows, then does not read them again at every neuron.
// One kind for each layout (with_square_view gives the state's), so that a
// loop over neurons has no test of the layout at each.
struct ListedSquares {
  const int32_t* base;
  const uint8_t* offset;
  const uint8_t* marks;
  const int32_t* a_step;
  int32_t b_of(size_t k) const { return base[k >> kBlockShift] + offset[k]; }
  // A neuron's squares a > b.
  SquarePair pair_of(size_t k) const {
    const int32_t b = b_of(k);
    return {b + a_step[step_in(marks[k])], b};
  }
};
struct ComputedSquares {
  const BoardGeometry* geometry;
  int32_t b_of(size_t k) const {
    const NeuronPlace place = neuron_place(*geometry, k);
    return place_square(*geometry, place.x, place.y);
  }
  SquarePair pair_of(size_t k) const {
    const NeuronPlace place = neuron_place(*geometry, k);
    const int32_t b = place_square(*geometry, place.x, place.y);
    return {b + geometry->step[place.move], b};
  }
};
inline ListedSquares listed_squares(const NetworkState& w) {
  return {w.square_base.data(), w.square_offset.data(), w.marks.data(), w.a_step};
}

// f(squares) with the state's kind of view: code over neurons' squares is
// written once, for both layouts.
template <class F>
inline decltype(auto) with_square_view(const NetworkState& w, F&& f) {
  return w.computed ? f(ComputedSquares{&w.geometry}) : f(listed_squares(w));
}

inline int32_t square_b_listed(const NetworkState& w, size_t k) { return listed_squares(w).b_of(k); }
inline int32_t square_b_of(const NetworkState& w, size_t k) {
  return with_square_view(w, [k](const auto& squares) { return squares.b_of(k); });
}
inline int32_t square_a_of(const NetworkState& w, size_t k) {
  return with_square_view(w, [k](const auto& squares) { return squares.pair_of(k).a; });
}

// f(k, a, b) for every neuron k in visiting order with its squares a > b:
// for passes over all of them, a block's base read once, or in a computed
// layout each square's moves taken in turn.
template <class F>
inline void for_each_neuron_squares(const NetworkState& w, F&& f) {
  if (w.computed) {
    const BoardGeometry& g = w.geometry;
    size_t k = 0;
    int32_t b = 1;
    for (int32_t y = 1; y < g.height; ++y) {
      for (int32_t x = 1; x <= g.width; ++x, ++b) {
        const unsigned moves = moves_up(g, x, y);
        for (unsigned j = 0; j < 4; ++j) {
          if ((moves >> j & 1u) != 0) f(k++, b + g.step[j], b);
        }
      }
    }
    return;
  }
  const int32_t* base = w.square_base.data();
  const uint8_t* offset = w.square_offset.data();
  const uint8_t* marks = w.marks.data();
  const size_t count = w.count;
  for (size_t first = 0; first < count; first += kBlockSize) {
    const int32_t block_b = base[first >> kBlockShift];
    const size_t end = first + kBlockSize < count ? first + kBlockSize : count;
    for (size_t k = first; k < end; ++k) {
      const int32_t b = block_b + offset[k];
      f(k, b + w.a_step[step_in(marks[k])], b);
    }
  }
}

// The neurons touching square s (1 ... squares), in ascending order of
// their other square, the slots left over pointing at scratch lanes past
// the last neuron (count + i), as a listed layout's incidence row has them:
// that row itself, or (computed) `room` filled with them.
inline const int32_t* square_slots_at(const NetworkState& w, size_t s, int32_t* room);

inline void square_slots(const NetworkState& w, size_t s, int32_t* slots) {
  if (!w.computed) {
    for (size_t i = 0; i < kSlotsPerSquare; ++i) slots[i] = w.incident[s * kSlotsPerSquare + i];
    return;
  }
  square_slots_at(w, s, slots);
}

inline const int32_t* square_slots_at(const NetworkState& w, size_t s, int32_t* room) {
  if (!w.computed) return &w.incident[s * kSlotsPerSquare];
  int32_t* slots = room;
  const BoardGeometry& g = w.geometry;
  const auto square = static_cast<int32_t>(s);
  const SquareNeurons at = square_neurons(g, (square - 1) % g.width + 1, (square - 1) / g.width + 1);
  for (size_t i = 0; i < kSlotsPerSquare; ++i) {
    slots[i] = i < at.count ? at.neuron[i] : static_cast<int32_t>(w.count + i);
  }
  return slots;
}

// The three lane arrays of a state, typed: int8_t for a narrow state,
// int32_t otherwise.
template <class T>
struct LaneSet {
  T* potential;
  T* change;
  T* output;
};

template <class T>
inline LaneSet<T> lanes_of(const NetworkState& w) {
  return {reinterpret_cast<T*>(w.potential), reinterpret_cast<T*>(w.change), reinterpret_cast<T*>(w.output)};
}

// f(lanes_of<T>(w)) with the state's own lane type: code over the lanes is
// written once, for both widths.
template <class F>
inline decltype(auto) with_lanes(const NetworkState& w, F&& f) {
  return w.narrow ? f(lanes_of<int8_t>(w)) : f(lanes_of<int32_t>(w));
}

// The blocks of the laid-out network, the last one possibly partial.
inline size_t block_count(const NetworkState& w) { return (w.count + kBlockSize - 1) >> kBlockShift; }

inline bool sweeps_whole(const NetworkState& w) { return block_count(w) <= kWholeSweepBlocks; }

// A neuron's entries in NetworkState::whole_touch: a lane for each lane of
// the network's blocks; at most kWholeTouch.
inline size_t whole_touch_stride(const NetworkState& w) { return block_count(w) << kBlockShift; }

// Every block must be updated in the next sweep: the potentials, the
// outputs, the changes or the rule changed wholesale.
inline void wake_all(NetworkState& w) {
  std::memset(w.awake.data(), 1, w.awake.size());
  w.busy = true;
}

#endif  // QUAVEL_NETWORK_NETWORK_STATE_H_

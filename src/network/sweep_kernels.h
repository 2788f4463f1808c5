// The network's state as the engine lays it out, and what the sweep kernels
// share: the rule an update applies, the flip every kernel applies the same
// way, the pass over the awake blocks and the rows of the kernel table.
//
// Internal to src/network (the run record, control/run.h, holds one
// NetworkState per run): engine.cpp works on it, holds the portable kernel
// and chooses among kernels; the kernels written for one processor family
// live in a source file of their own that CMake compiles only for that
// family (sweep_x86.cpp on x86-64; sweep_generic.cpp, with none,
// elsewhere), which lists them in its table (family_sweep_kernels). Code
// outside src/network goes through network/engine.h.
#ifndef QUAVEL_NETWORK_SWEEP_KERNELS_H_
#define QUAVEL_NETWORK_SWEEP_KERNELS_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <span>
#include <type_traits>
#include <vector>

#include "network/engine.h"
#include "platform/memory.h"

// Room after the last neuron in every per-neuron array that a vector kernel
// reads, so that it may load and store a whole block past the end; the
// first slots after the last neuron are also where unused incidence slots
// point.
constexpr size_t kSweepSlack = 32;

// Every square has at most eight moves, so at most eight neurons.
constexpr size_t kSlotsPerSquare = 8;

// From this many neurons on (a board of about 45 x 45), a network is large:
// a flip of a neuron away from the edges takes its neighbours from
// NetworkState::touching, which costs less time than reading its squares'
// incidence rows, though a few more instructions (6 % less a sweep from
// 50 x 50 on, 10 % on 100 x 100, 18 % on 200 x 200, and nothing on
// 30 x 30). Laid out with room for four neurons a square, a board keeps
// NetworkState::ahead when that room is less.
constexpr size_t kLargeNeurons = size_t{1} << 13;
inline bool lists_ahead(size_t squares) { return 4 * squares < kLargeNeurons; }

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
// set, and flips set none; a flip adds to whole blocks (whole_touch, below).
// Against sweeping the awake blocks with byte stores at a flip, that took
// 7 to 12 % off a sweep on 7 x 7, 8 x 8 and 9 x 9 with AVX-512 (3 to 7 %
// with AVX2). 6 x 6, swept whole before with a flip fixed at three blocks,
// takes as long as then, and its batch 5 % more instructions a run. Every
// block more makes every flip dearer; no bound above 8 was measured.
constexpr size_t kWholeSweepBlocks = 8;

// The parameters an update reads, with the gain as an unsigned word so that
// products wrap round as defined behaviour.
struct SweepRule {
  uint32_t gain;
  int32_t umax, umin, utp, ltp;
  bool operator==(const SweepRule&) const = default;
};

// A lane array: 32-bit lanes on a cache line, advised for huge pages when
// large (platform/memory.h).
using LaneArray = LargeArray<int32_t>;

// One of the engine's arrays, a part of its one block of memory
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

// Neuron k (0 ... count - 1) in visiting order joins squares a > b, b =
// square_base[k / 32] + square_offset[k] (square_b_of), a = b +
// a_step[step_of(w, k)] (square_a_of): the moves to a higher square differ
// by one of four steps on a board (one row and two columns, or two rows and
// one column, either way), and the 32 neurons of a block lie on a few
// squares in a row (lay_out says why fewer than 256). An output flips rarely
// (about 0.5 % of the updates of the first 100 sweeps from a random start,
// most of them in the first five),
// and a flip is the only thing that changes what other neurons read; so
// each neuron keeps its change of potential, gain * (4 - degree(a) -
// degree(b)), updated on flips, and an update reads only its own entries.
//
// Potential, change and output are lanes of one width: bytes (int8_t) when
// every value a sweep computes fits one under the rule (rule_fits_bytes in
// engine.cpp says when, and why the byte arithmetic then gives the 32-bit
// results exactly), else 32-bit words; lanes_of<T> and with_lanes give them
// typed.
struct NetworkState {
  NetworkState() = default;
  // The arrays below point into `block`: a moved state keeps them, a copy
  // would not.
  NetworkState(const NetworkState&) = delete;
  NetworkState& operator=(const NetworkState&) = delete;
  NetworkState(NetworkState&&) = default;
  NetworkState& operator=(NetworkState&&) = default;

  uint64_t graph = 0;  // the run's move_graph_version laid out for; 0: none
  size_t count = 0;    // neurons
  size_t squares = 0;  // N, or 0 for an empty board
  bool narrow = false;  // byte lanes; otherwise 32-bit ones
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
  // (touching, below).
  Lanes<uint8_t> marks;
  // The neurons touching square s: incident[8 s] ... incident[8 s + 7], in
  // the order of move_targets of s (ascending other square); unused slots
  // point into the scratch slots of change.
  Lanes<int32_t> incident;
  // Away from the board's edges, every square has the same eight moves and
  // every row of squares the same count of neurons, so the neurons touching
  // a neuron's two squares lie at the same distances from it for every
  // neuron of a step: touching[step][i] is neuron k + touching[step][i] =
  // incident[8 a + i] for i < 8, incident[8 b + i - 8] after, for every
  // neuron k whose marks have kRegularBit (mark_regular_neurons in
  // engine.cpp finds them). A flip of such a neuron reads no incidence row:
  // on a large board, those rows are rarely in the cache.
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
  // The same for every neuron of a network that is not large (lists_ahead),
  // count entries: bit j is set where the neuron's flip changes lane j of
  // its block, for the lanes after its own. A large network keeps none:
  // listing them took a 200 x 200 run 3.8 M instructions more (5 %), and
  // there most neurons are marked; the flips of the others read their
  // changes back.
  Lanes<uint32_t> ahead;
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
  uint32_t change_gain = 0;  // the gain `change` was computed with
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
  // A state the run may come back to (remember_network_state): potentials,
  // outputs and the flips of the sweep that led to it. The potentials are
  // kept a byte each when every one of them fits one (the usual case: the
  // clamps keep them within UMIN ... UMAX), else in remembered_wide; the
  // outputs, 0 or -1, a byte each.
  bool remembered = false;
  bool remembered_narrow = false;
  LargeArray<int8_t> remembered_potential;
  LaneArray remembered_wide;
  LargeArray<int8_t> remembered_output;
  std::vector<int32_t> remembered_flips;
  // Per block of neurons (plus room for the scratch slots and kAwakeRoom more): 0 when the block's
  // last update changed no potential and no output and, since then, no flip
  // changed the change of its neurons, nothing set them by hand and the rule
  // is still `awake_rule`; otherwise 1, and the next sweep updates it.
  // Kept while the network is not busy (below).
  Lanes<uint8_t> awake;
  SweepRule awake_rule{};
  // A young network changes most of its blocks at every sweep, and passing
  // over them all, keeping no flags (flips wake nothing), costs less than
  // keeping them: the network is busy. Every flag set (wake_all) makes it
  // busy; a busy sweep that changes few blocks ends it (end_busy_if_quiet)
  // and a sweep that finds most blocks awake begins it again.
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

// Where neurons' squares are read from, the arrays' addresses held once: a
// loop that stores bytes, which could alias the state's own fields as far
// as the compiler knows, then does not read them again at every neuron.
struct SquareView {
  const int32_t* base;
  const uint8_t* offset;
  const uint8_t* marks;
  const int32_t* a_step;
};
inline SquareView square_view(const NetworkState& w) {
  return {w.square_base.data(), w.square_offset.data(), w.marks.data(), w.a_step};
}
inline int32_t square_b_of(const SquareView& v, size_t k) { return v.base[k >> kBlockShift] + v.offset[k]; }
// A neuron's square a from its square b and its marks.
inline int32_t square_a_from(const SquareView& v, int32_t b, uint8_t mark) { return b + v.a_step[step_in(mark)]; }

inline int32_t square_b_of(const NetworkState& w, size_t k) { return square_b_of(square_view(w), k); }
inline int32_t square_a_from(const NetworkState& w, int32_t b, uint8_t mark) {
  return square_a_from(square_view(w), b, mark);
}
inline int32_t square_a_of(const NetworkState& w, size_t k) { return square_a_from(w, square_b_of(w, k), w.marks[k]); }

// f(k, a, b) for every neuron k in visiting order with its squares a > b:
// for passes over all of them, a block's base read once.
template <class F>
inline void for_each_neuron_squares(const NetworkState& w, F&& f) {
  const int32_t* base = w.square_base.data();
  const uint8_t* offset = w.square_offset.data();
  const uint8_t* marks = w.marks.data();
  const size_t count = w.count;
  for (size_t first = 0; first < count; first += kBlockSize) {
    const int32_t block_b = base[first >> kBlockShift];
    const size_t end = first + kBlockSize < count ? first + kBlockSize : count;
    for (size_t k = first; k < end; ++k) {
      const int32_t b = block_b + offset[k];
      f(k, square_a_from(w, b, marks[k]), b);
    }
  }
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

// Neuron k's output has just flipped to `now` (0 or -1): the degrees of both
// its squares change by one, and with them the change of every neuron
// touching them (neuron k's own twice, as it is listed at both squares),
// and (kWake) the blocks of all of them must be updated in the next sweep.
// The changes are stepped modulo the lane's width, which gives each one's
// value exactly: it is one that the lanes hold (scratch slots, which hold
// no neuron, wrap as they will).
// `gain` is w.change_gain, which a kernel reads once. Inlined into the
// kernels, whose constants then stay in registers. A kernel for large
// boards (kNearby) takes the neighbours of a neuron with kRegularBit from
// touching, not from the incidence rows. Returns what it added to each
// change.
template <class T, bool kWake = true, bool kNearby = false>
__attribute__((always_inline)) inline std::make_unsigned_t<T> apply_flip(NetworkState& w, const LaneSet<T>& lanes,
                                                                         size_t k, T now, uint32_t gain) {
  using Word = std::make_unsigned_t<T>;
  lanes.output[k] = now;
  // One more chosen move at a square lowers the change by the gain: the
  // gain negated where `now` is -1 (all bits set), as it stands where 0.
  const auto step = static_cast<Word>((gain ^ static_cast<uint32_t>(static_cast<int32_t>(now))) -
                                      static_cast<uint32_t>(static_cast<int32_t>(now)));
  T* change = lanes.change;
  [[maybe_unused]] uint8_t* awake = w.awake.data();
  if constexpr (kNearby) {
    const uint8_t mark = w.marks[k];
    if ((mark & kRegularBit) != 0) {
      const int32_t* touching = w.touching[step_in(mark)];
#pragma GCC unroll 16
      for (size_t i = 0; i < 2 * kSlotsPerSquare; ++i) {
        const size_t slot = k + static_cast<size_t>(static_cast<ptrdiff_t>(touching[i]));
        change[slot] = static_cast<T>(static_cast<Word>(static_cast<Word>(change[slot]) + step));
        if constexpr (kWake) awake[slot >> kBlockShift] = 1;
      }
      return step;
    }
  }
  // Each slot is read once, so the stores below, which could alias the
  // slots for all the compiler knows, cost no second read.
  const int32_t b = square_b_of(w, k);
  const int32_t* at_b = &w.incident[static_cast<size_t>(b) * kSlotsPerSquare];
  const int32_t* at_a = at_b + w.a_slots[w.marks[k]];
#pragma GCC unroll 16
  for (size_t i = 0; i < 2 * kSlotsPerSquare; ++i) {
    const auto slot = static_cast<size_t>(i < kSlotsPerSquare ? at_a[i] : at_b[i - kSlotsPerSquare]);
    change[slot] = static_cast<T>(static_cast<Word>(static_cast<Word>(change[slot]) + step));
    if constexpr (kWake) awake[slot >> kBlockShift] = 1;
  }
  return step;
}

// The blocks of the laid-out network, the last one possibly partial.
inline size_t block_count(const NetworkState& w) { return (w.count + kBlockSize - 1) >> kBlockShift; }

inline bool sweeps_whole(const NetworkState& w) { return block_count(w) <= kWholeSweepBlocks; }

// A neuron's entries in NetworkState::whole_touch: a lane for each lane of
// the network's blocks; at most kWholeTouch.
inline size_t whole_touch_stride(const NetworkState& w) { return block_count(w) << kBlockShift; }
constexpr size_t kWholeTouch = kWholeSweepBlocks * kBlockSize;

// A busy network's sweep that changed fewer than this many blocks in 64
// ends its busy sweeps; a sweep over the awake blocks that changed more than
// this many in 64 begins them. (The sweep after the end updates every
// block, but changes as few as the one before.) Measured on the first 100
// sweeps of boards from 8 x 8 to 200 x 200, where a busy sweep costs more
// instructions than a sweep over the awake blocks from about a third of
// them awake on, but less time down to about a quarter: the flags, read,
// written and set by flips, and the branches on them cost more than the
// updates they save. Also best on 1000 x 1000, of 8, 16, 32 and 48.
constexpr size_t kBusyEndsBelow = 16;
constexpr size_t kBusyBeginsAbove = 48;

// Ends a busy network's whole sweeps after one that changed `changed` of its
// `blocks` blocks, if fewer than kBusyEndsBelow in 64: every flag is set, as
// nothing kept them.
inline void end_busy_if_quiet(NetworkState& w, size_t changed, size_t blocks) {
  if (changed * 64 >= blocks * kBusyEndsBelow) return;
  std::memset(w.awake.data(), 1, w.awake.size());
  w.busy = false;
}

// After a sweep over the awake blocks that changed `changed` of `blocks`.
inline void begin_busy_if_most(NetworkState& w, size_t changed, size_t blocks) {
  if (changed * 64 > blocks * kBusyBeginsAbove) w.busy = true;
}

// Room past the last block's flag in `awake`, so that a scan may read a
// whole group of flags there (the flags in it are set).
constexpr size_t kAwakeRoom = 32;

// The first awake block from `block` on, or a number >= block_count when
// there is none; eight flags at a time, as most blocks sleep once a run is
// under way. A pass may scan wider with its own next_awake (same contract).
inline size_t next_awake_block(const uint8_t* awake, size_t block, size_t blocks) {
  while (block < blocks) {
    uint64_t flags;
    std::memcpy(&flags, awake + block, sizeof flags);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    if (flags != 0) return block + (static_cast<size_t>(__builtin_ctzll(flags)) >> 3);
#else
    if (flags != 0) return block + (static_cast<size_t>(__builtin_clzll(flags)) >> 3);
#endif
    block += 8;
  }
  return block;
}

template <class Pass>
inline size_t next_awake(const uint8_t* awake, size_t block, size_t blocks) {
  if constexpr (requires { Pass::next_awake(awake, block, blocks); }) {
    return Pass::next_awake(awake, block, blocks);
  } else {
    return next_awake_block(awake, block, blocks);
  }
}

// The first awake block after `block`: most often the very next one while
// a run is young, which costs one test.
template <class Pass>
inline size_t awake_block_after(const uint8_t* awake, size_t block, size_t blocks) {
  return awake[block + 1] != 0 ? block + 1 : next_awake<Pass>(awake, block + 1, blocks);
}

// What a kernel's several sweeps look at after each: the caller's looks,
// and the N that the stability test counts chosen moves against.
struct KernelLooks {
  SweepLooks looks;
  int32_t squares;
};

// A kernel's entry: one sweep over the awake blocks, in order (over all
// neurons when sweeps_whole); each flip is applied and listed in w.flips,
// and each block updated is left awake iff its update changed a potential
// or an output. Returns false only when the sweep changed no potential and
// no output. The `sweeps` and `looks` arguments are the other entry's.
// REQUIRES: w.change_gain = rule.gain, w.awake_rule = rule.
//
// A kernel's other entry runs `sweeps` such sweeps (at least one) with one
// setup, and the looks after each: w.flips holds the last sweep's flips.
// It stops early after a sweep that changed nothing (every sweep after it
// would change nothing either), after a test that passed and after a
// repeat. It sets w.still iff the last sweep run changed nothing,
// w.flipped_in to the last sweep (1 ... sweeps) that flipped an output, 0
// when none did, w.swept to the sweeps it ran and w.settled and w.repeated
// to why it stopped. Returns !w.still.
//
// The two are the one function template of the kernel, run_sweeps_of<kMany>
// at its end: a single sweep (a large network's, a step of a replay) has
// none of the loop's bookkeeping in its code.
using SweepFunction = bool (*)(NetworkState& w, const SweepRule& rule, int64_t sweeps, const KernelLooks& looks);

// network_state_repeats of a state (engine.cpp).
bool state_repeats(const NetworkState& w);

// The stability test of a state (is_unsettled == 0) with N = squares.
// REQUIRES: w.change_gain is the run's gain.
bool network_settled(const NetworkState& w, int32_t squares);

// A sweep of a network that sweeps_whole: every block, keeping no flags.
// (A pass whose kernel serves only such networks, kEveryBlock, has nothing
// else in its code.)
template <class Pass>
inline bool sweep_every_block(NetworkState& w, Pass& pass) {
  if constexpr (Pass::kWholeBlocks) {
    const size_t blocks = block_count(w);
    if (blocks == 0) return false;
    const size_t last = blocks - 1;
    // Counted, not or-ed (`||`): so a 6 x 6 sweep takes 6 % less time
    // (GCC 12), for a few more instructions.
    size_t changed = 0;
    for (size_t block = 0; block < last; ++block) changed += pass.template block<false, false>(w, block);
    changed += pass.template block<false, true>(w, last);
    return changed != 0;
  } else {
    return pass.template range<false>(w, 0, w.count);
  }
}

// The sweep of a kernel over the awake blocks, written once for every
// kernel. `pass` holds what the kernel set up for the whole sweep (the
// rule's constants, the arrays) and the cursor where the next flip goes
// (flip_at), and pass.range<kWake>(w, k, end) updates neurons k ... end - 1
// in visiting order, applying and listing each flip
// (kWake: waking the blocks it touches), and returns true iff a potential or
// an output changed. A pass that takes a block as one vector (kWholeBlocks)
// has pass.block<kWake, kLast>(w, block) instead, which updates the block's
// neurons, all 32 of them unless it is the last block (kLast), where it
// knows how many there are.
//
// A block's flag is left as its update says: a flip inside it wakes it, but
// a flip makes the update's answer true anyway, so the flag needs no
// clearing before the update. A busy network's sweep passes over every
// block, keeping no flag, and then counts the blocks that changed
// (end_busy_if_quiet); the other sweeps count those they updated that changed
// (begin_busy_if_most).
//
// Code compiled for an instruction set (a function with a target
// attribute) cannot be inlined into this template, which has none: GCC and
// clang refuse it for always_inline. So a kernel's range is a plain inline
// member, and its sweep function, which has the target and calls this, is
// [[gnu::flatten]]: this loop and the range are both inlined into it at
// once, with the kernel's constants in registers across blocks. This
// template is not always_inline either: GCC would then inline it first and
// the range only late, which costs instructions in every sweep, as does
// reading the whole pass's end from a copy of w.count (GCC 12, callgrind).
template <class Pass>
inline bool sweep_awake_blocks(NetworkState& w, Pass& pass) {
  if (sweeps_whole(w)) return sweep_every_block(w, pass);
  const size_t blocks = block_count(w);
  uint8_t* awake = w.awake.data();
  if constexpr (Pass::kWholeBlocks) {
    if (blocks == 0) return false;
    const size_t last = blocks - 1;
    if (w.busy) {
      size_t changed = 0;
      for (size_t block = 0; block < last; ++block) changed += pass.template block<false, false>(w, block);
      changed += pass.template block<false, true>(w, last);
      end_busy_if_quiet(w, changed, blocks);
      return changed != 0;
    }
    // The last block, the one that may be partial, after the loop: it comes
    // last in order anyway, and flips before it may have woken it.
    size_t changed_blocks = 0;
    for (size_t block = next_awake<Pass>(awake, 0, last); block < last;
         block = awake_block_after<Pass>(awake, block, last)) {
      const bool changed = pass.template block<true, false>(w, block);
      awake[block] = changed ? 1 : 0;
      changed_blocks += changed;
    }
    if (awake[last] != 0) {
      const bool changed = pass.template block<true, true>(w, last);
      awake[last] = changed ? 1 : 0;
      changed_blocks += changed;
    }
    begin_busy_if_most(w, changed_blocks, blocks);
    return changed_blocks != 0;
  } else {
    const size_t count = w.count;
    if (w.busy) {
      size_t changed = 0;
      for (size_t k = 0; k < count; k += kBlockSize)
        changed += pass.template range<false>(w, k, k + kBlockSize < count ? k + kBlockSize : count);
      end_busy_if_quiet(w, changed, blocks);
      return changed != 0;
    }
    size_t changed_blocks = 0;
    for (size_t block = next_awake<Pass>(awake, 0, blocks); block < blocks;
         block = awake_block_after<Pass>(awake, block, blocks)) {
      const size_t k = block << kBlockShift;
      const size_t end = k + kBlockSize < count ? k + kBlockSize : count;
      const bool changed = pass.template range<true>(w, k, end);
      awake[block] = changed ? 1 : 0;
      changed_blocks += changed;
    }
    begin_busy_if_most(w, changed_blocks, blocks);
    return changed_blocks != 0;
  }
}

// One sweep of a pass (sweep_awake_blocks), its flips listed in w.flips.
template <class Pass>
inline bool sweep_listing_flips(NetworkState& w, Pass& pass) {
  int32_t* const first = w.flips.data();
  pass.flip_at = first;
  bool changed;
  if constexpr (requires { Pass::kEveryBlock; }) {
    changed = Pass::kEveryBlock ? sweep_every_block(w, pass) : sweep_awake_blocks(w, pass);
  } else {
    changed = sweep_awake_blocks(w, pass);
  }
  w.flip_count = static_cast<size_t>(pass.flip_at - first);
  return changed;
}

// The sweeps of a kernel's several-sweeps entry, with what the kernel set
// up once for all of them: a run loop that looks at the network only at its
// tests (a small network's sweeps cost little more than their setup) asks
// for them in one call.
template <class Pass>
inline void sweep_repeatedly(NetworkState& w, Pass& pass, int64_t sweeps, const KernelLooks& looks) {
  int64_t flipped_in = 0;
  int64_t next_test = looks.looks.test_first;
  // In locals: the kernel's byte stores could alias the caller's looks.
  const int64_t test_every = looks.looks.test_every;
  const bool repeats = looks.looks.repeats;
  const int32_t squares = looks.squares;
  for (int64_t s = 1;; ++s) {
    const bool changed = sweep_listing_flips(w, pass);
    if (w.flip_count != 0) flipped_in = s;
    bool settled = false;
    if (s == next_test) {
      next_test += test_every;
      settled = network_settled(w, squares);
    }
    bool repeated = false;
    if (!settled && repeats) {
      w.still = !changed;  // state_repeats reads it
      repeated = state_repeats(w);
    }
    if (settled || repeated || !changed || s >= sweeps) {
      w.flipped_in = flipped_in;
      w.swept = s;
      w.still = !changed;
      w.settled = settled;
      w.repeated = repeated;
      return;
    }
  }
}

// A kernel's entries' common end (SweepFunction): one sweep, or (kMany)
// `sweeps` of them.
template <bool kMany, class Pass>
inline bool run_sweeps_of(NetworkState& w, Pass&& pass, int64_t sweeps, const KernelLooks& looks) {
  if constexpr (kMany) {
    sweep_repeatedly(w, pass, sweeps, looks);
    return !w.still;
  } else {
    return sweep_listing_flips(w, pass);
  }
}

// A row of a processor family's kernel table.
struct SweepKernelRow {
  const char* name;     // short name, for messages, test names and benchmark tables
  bool (*runs_here)();  // true iff this processor has the instructions it needs
  SweepFunction sweep;   // one sweep
  SweepFunction sweeps;  // several
};

// The kernels written for the processor family this build is for, in order
// of preference: the first that runs here is the one sweep uses by default,
// those after it run only when chosen. Empty on a family without any. The
// table in the family's source file is the one list of its kernels.
std::span<const SweepKernelRow> family_sweep_kernels();

#endif  // QUAVEL_NETWORK_SWEEP_KERNELS_H_

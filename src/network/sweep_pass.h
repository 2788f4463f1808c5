// The sweep a kernel runs, written once for every kernel: the pass over the
// awake blocks, the flips listed, and the several sweeps in a row with the
// looks after each.
//
// A kernel supplies a pass: what it set up for a whole sweep (the rule's
// constants, the arrays), the cursor where the next flip goes (flip_at), and
// pass.block<kWake, kLast>(w, block), which updates the block's neurons in
// visiting order, all 32 of them unless it is the last block (kLast), where
// it knows how many there are, applies and lists each flip (kWake: waking
// the blocks it touches), and returns true iff a potential or an output
// changed. A pass that updates any range of neurons rather than a block as
// one vector has its block from BlocksAsRanges. A pass may read the flags
// wider with its own awake_bits, and one whose kernel serves only networks
// that sweeps_whole says so (kEveryBlock): it then has no code for the
// others.
//
// The several-sweeps loop tests and compares the state it sweeps itself
// (network/stability.h, network/repeats.h); nothing here calls back into
// the code that chose the kernel.
#ifndef QUAVEL_NETWORK_SWEEP_PASS_H_
#define QUAVEL_NETWORK_SWEEP_PASS_H_

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "network/network_state.h"
#include "network/repeats.h"
#include "network/stability.h"
#include "network/sweep_rule.h"

// What a run of several sweeps looks at after each of its sweeps (counted
// from 1): the stability test after sweeps test_first, test_first +
// test_every, ... (test_first 0: none; test_every 0: test_first only),
// stopping after one that passes; and (repeats) whether the sweep brought
// the remembered state back (network_state_repeats), stopping there.
struct SweepLooks {
  int64_t test_first = 0;
  int64_t test_every = 0;
  bool repeats = false;
};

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

// A busy network's sweep that changed fewer than this many blocks in 64
// ends its busy sweeps; a sweep over the awake blocks that changed more than
// this many in 64 begins them. (The sweep after the end updates every
// block, but changes as few as the one before.) A busy sweep costs more
// instructions than a sweep over the awake blocks from about a third of
// them awake on, but less time down to about a quarter: the flags, read,
// written and set by flips, and the branches on them cost more than the
// updates they save.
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

// The awake flags of the kAwakeGroup blocks from `flags` on, a bit each
// (bit i: flags[i] != 0), eight at a time. A pass may read them wider with
// its own awake_bits (same contract).
inline uint64_t awake_bits_portable(const uint8_t* flags) {
  constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Fu;
  uint64_t bits = 0;
  for (size_t i = 0; i < kAwakeGroup; i += 8) {
    uint64_t eight;
    std::memcpy(&eight, flags + i, sizeof eight);
#if __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
    eight = __builtin_bswap64(eight);
#endif
    // The top bit of each byte that is not 0, gathered into the top byte
    // (bit 7 of byte j to bit 56 + j) by the multiplication.
    const uint64_t nonzero = (((eight & kLow7) + kLow7) | eight) & ~kLow7;
    bits |= ((nonzero >> 7) * 0x0102040810204080u >> 56) << i;
  }
  return bits;
}

template <class Pass>
inline uint64_t awake_bits(const uint8_t* flags) {
  if constexpr (requires { Pass::awake_bits(flags); }) {
    return Pass::awake_bits(flags);
  } else {
    return awake_bits_portable(flags);
  }
}

// For a pass that updates a range of neurons (its range<kWake>(w, k,
// end)): the update of a block (kLast: the last one, which may be partial)
// as the range of its neurons.
template <class Pass>
struct BlocksAsRanges {
  template <bool kWake, bool kLast>
  bool block(NetworkState& w, size_t block) {
    const size_t k = block << kBlockShift;
    return static_cast<Pass*>(this)->template range<kWake>(w, k, kLast ? w.count : k + kBlockSize);
  }
};

// Every one of the `blocks` blocks (at least one), keeping no flags;
// returns how many changed. Counted, not or-ed (`||`): the count takes no
// branch at each block. Always inlined, unlike the templates below: it
// holds no more than the loop, and as a level of calls of its own it would
// have the block update inlined into it late, which costs the whole sweeps
// of small networks instructions at every block.
//
// A pass may take two blocks in a row at a time (its pair(w, block), which
// updates blocks block and block + 1, neither of them the last, and
// returns how many of them changed).
template <class Pass>
__attribute__((always_inline)) inline size_t update_every_block(NetworkState& w, Pass& pass, size_t blocks) {
  const size_t last = blocks - 1;
  size_t changed = 0;
  size_t block = 0;
  if constexpr (requires { pass.pair(w, block); }) {
    for (; block + 1 < last; block += 2) changed += pass.pair(w, block);
  }
  for (; block < last; ++block) changed += pass.template block<false, false>(w, block);
  changed += pass.template block<false, true>(w, last);
  return changed;
}

// The awake ones of the `blocks` blocks (at least one), in order, each
// flag left as its update says; returns how many changed. A flip inside a
// block wakes it, but a flip makes the update's answer true anyway, so the
// flag needs no clearing before the update.
//
// The flags are read a group at a time into a word, a bit a block, and the
// blocks taken from its bits: one test a block awake, where a scan of the
// flags that follows each block costs a branch on every flag it passes and
// one that the processor guesses wrong at most awake blocks. A block whose
// update flipped an output may have woken later blocks of its group: the
// group's flags after it are read again.
template <class Pass>
inline size_t update_awake_blocks(NetworkState& w, Pass& pass, size_t blocks) {
  uint8_t* awake = w.awake.data();
  // The last block, the one that may be partial, after the loop: it comes
  // last in order anyway, and flips before it may have woken it.
  const size_t last = blocks - 1;
  size_t changed_blocks = 0;
  for (size_t group = 0; group < last; group += kAwakeGroup) {
    // The group's blocks before `last` (its flags past it are the room's).
    const uint64_t in_group = last - group >= kAwakeGroup ? ~uint64_t{0} : (uint64_t{1} << (last - group)) - 1;
    for (uint64_t bits = awake_bits<Pass>(awake + group) & in_group; bits != 0;) {
      const auto i = static_cast<unsigned>(__builtin_ctzll(bits));
      const size_t block = group + i;
      const int32_t* flips_before = pass.flip_at;
      const bool changed = pass.template block<true, false>(w, block);
      awake[block] = changed ? 1 : 0;
      changed_blocks += changed;
      bits &= bits - 1;
      if (pass.flip_at != flips_before) {
        // The bits after i, as the flips left them.
        bits = awake_bits<Pass>(awake + group) & in_group & (~uint64_t{1} << i);
      }
    }
  }
  if (awake[last] != 0) {
    const bool changed = pass.template block<true, true>(w, last);
    awake[last] = changed ? 1 : 0;
    changed_blocks += changed;
  }
  return changed_blocks;
}

// One sweep of the pass. A network that sweeps_whole is swept whole,
// keeping no flags (flips set none); a busy one passes over every block,
// keeping no flag, and then counts the blocks that changed
// (end_busy_if_quiet); the other sweeps count those they updated that
// changed (begin_busy_if_most).
//
// Code compiled for an instruction set (a function with a target
// attribute) cannot be inlined into this template, which has none: GCC and
// clang refuse it for always_inline. So a kernel's block or range is a
// plain inline member, and its sweep function, which has the target and
// calls this, is [[gnu::flatten]]: these loops and the block update are all
// inlined into it at once, with the kernel's constants in registers across
// blocks. This template and update_awake_blocks are not always_inline
// either: GCC would then inline them first and the block update only late,
// with the constants no longer held across blocks.
template <class Pass>
inline bool sweep_awake_blocks(NetworkState& w, Pass& pass) {
  const size_t blocks = block_count(w);
  bool whole;
  if constexpr (requires { Pass::kEveryBlock; }) {
    whole = Pass::kEveryBlock || sweeps_whole(w);
  } else {
    whole = sweeps_whole(w);
  }
  if (whole) {
    if (blocks == 0) return false;
    return update_every_block(w, pass, blocks) != 0;
  }
  // More than kWholeSweepBlocks blocks from here on.
  if (w.busy) {
    const size_t changed = update_every_block(w, pass, blocks);
    end_busy_if_quiet(w, changed, blocks);
    return changed != 0;
  }
  const size_t changed = update_awake_blocks(w, pass, blocks);
  begin_busy_if_most(w, changed, blocks);
  return changed != 0;
}

// One sweep of a pass (sweep_awake_blocks), its flips listed in w.flips.
template <class Pass>
inline bool sweep_listing_flips(NetworkState& w, Pass& pass) {
  int32_t* const first = w.flips.data();
  pass.flip_at = first;
  const bool changed = sweep_awake_blocks(w, pass);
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

#endif  // QUAVEL_NETWORK_SWEEP_PASS_H_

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
// one vector has its block from BlocksAsRanges. A pass may scan the flags
// wider with its own next_awake, and one whose kernel serves only networks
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
template <class Pass>
__attribute__((always_inline)) inline size_t update_every_block(NetworkState& w, Pass& pass, size_t blocks) {
  const size_t last = blocks - 1;
  size_t changed = 0;
  for (size_t block = 0; block < last; ++block) changed += pass.template block<false, false>(w, block);
  changed += pass.template block<false, true>(w, last);
  return changed;
}

// The awake ones of the `blocks` blocks (at least one), in order, each
// flag left as its update says; returns how many changed. A flip inside a
// block wakes it, but a flip makes the update's answer true anyway, so the
// flag needs no clearing before the update.
template <class Pass>
inline size_t update_awake_blocks(NetworkState& w, Pass& pass, size_t blocks) {
  uint8_t* awake = w.awake.data();
  // The last block, the one that may be partial, after the loop: it comes
  // last in order anyway, and flips before it may have woken it.
  const size_t last = blocks - 1;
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

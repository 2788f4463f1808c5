// The repeat memory: one remembered state of the network, and whether the
// network is back in it.
//
// A sweep depends on the potentials and outputs alone: once a network is
// back in a state it was in P sweeps before, its sweeps repeat with period
// P. A run loop remembers a state and compares later ones with it to notice
// that; the kernels' several-sweeps loop compares after each sweep when
// asked to. Only states that a sweep which flipped some output (or changed
// nothing at all) led to are remembered and compared: a network relaxing,
// its potentials moving without a flip, would cost O(neurons) a sweep and
// seldom repeat. A start forgets the remembered state.
#ifndef QUAVEL_NETWORK_REPEATS_H_
#define QUAVEL_NETWORK_REPEATS_H_

#include "network/network_state.h"

// Forgets the remembered state, giving its memory back when it is large
// (a run loop that is over compares no more; a batch's small networks keep
// theirs for the next run).
void forget_network_state();

// Remembers the potentials and outputs as they are now, and the flips of
// the last sweep, when that sweep flipped some output or changed nothing at
// all; returns whether it did. O(neurons).
bool remember_network_state();

// True iff the potentials and outputs equal the remembered ones. Compares
// them only when the last sweep flipped the same neurons as the sweep that
// led to the remembered state (so also flipped some, or changed nothing);
// otherwise answers false at once. O(flips), or O(neurons) when it
// compares.
bool network_state_repeats();

// network_state_repeats of the state w.
bool state_repeats(const NetworkState& w);

#endif  // QUAVEL_NETWORK_REPEATS_H_

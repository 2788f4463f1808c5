// The tour walk's steps along the chosen moves.
//
// The walk reads V as the tables show it: V[a][b] = V[b][a] = 1 for a chosen
// move, and each step clears the one entry it followed, so that no entry is
// followed twice. The engine keeps those cleared entries as two bits in each
// neuron's marks; a start and set_neuron clear them again. A square's
// neurons are looked at in ascending order of their other square, as a
// scan of the square's row or column of V would meet them.
#ifndef QUAVEL_NETWORK_WALK_H_
#define QUAVEL_NETWORK_WALK_H_

#include <cstdint>
#include <vector>

// The row step of the tour walk: the lowest square c with V[row][c] != 0
// (a chosen move whose entry in that direction is not cleared yet); clears
// that entry and returns c, or returns 0 when there is none. O(8).
int32_t follow_row(int32_t row);

// The column step: the lowest square r with V[r][column] != 0; clears that
// entry and returns r, or 0 when there is none. O(8).
int32_t follow_column(int32_t column);

// `pairs` pairs of steps from `square`: a row step, then a column step from
// the square it reached, which the next pair starts from. Appends each
// square reached to *squares; returns false at the first step that finds
// none, true when every step found one. O(8) a step.
bool follow_walk(int32_t square, int64_t pairs, std::vector<int32_t>* squares);

#endif  // QUAVEL_NETWORK_WALK_H_

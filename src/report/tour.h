// Reading the chosen moves off a settled network, and plain matrix dumps.
//
// The walk starts at square 1 and alternates a row step (the lowest k with
// V[current][k] != 0) and a column step (the lowest c with V[c][k] != 0,
// k being the square just reached, which becomes current). Every entry it
// follows is set to 0, so it never turns straight back along the move it
// came by. Each square reached is printed as "[%3d]->", ten to a line. The
// steps are the engine's (follow_row, follow_column): the walk needs no
// table, and a dump after it shows V as the walk left it.
#ifndef QUAVEL_REPORT_TOUR_H_
#define QUAVEL_REPORT_TOUR_H_

// Walks and prints the chosen moves from square 1, and lists the squares it
// prints, in order, in the run's `walk`. Returns 0 when, before a row step,
// at least N moves have been followed; 1 when a step finds no entry to
// follow. Destroys the moves it follows: V is not symmetric after.
int trace_tour();

// Makes room in the run's `walk` for the longest walk of the current board
// (N + 2 squares), so that trace_tour allocates nothing: a refusal comes
// with the run's other memory, before anything is printed, not in the
// middle of the walk's text. The room stays for later runs on the board.
void reserve_tour_walk();

// Print the matrix one console line per column: line i lists entries
// [1][i] ... [N][i], each followed by a comma. U and V are written from the
// engine first; a table not allocated yet is allocated (and, for adjacency,
// filled from the move lists) and left for the caller to release.
void dump_adjacency();
void dump_U();
void dump_V();

#endif  // QUAVEL_REPORT_TOUR_H_

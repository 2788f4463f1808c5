// A picture of the board and the chosen moves, as an SVG document.
//
// The board is drawn WIDTH squares across and HEIGHT down: x = 1 ... NROW
// from left to right (numbered above the board) and y = 1 ... NCOLUMN from
// top to bottom (numbered on the left), so square s = (y - 1) * NROW + x.
// Moves join the centres of their squares.
//
// - A closed tour is one closed path. Each square shows its place in the
//   tour in a disc (1 ... N, in the order the program's walk prints the
//   squares), square 1 is a dark disc and the first step carries an arrow.
// - A local minimum shows each cycle as a closed path; the colour tells its
//   length, and a legend ties every colour to its lengths. Square 1, where
//   the walk starts and breaks off, is a dark disc.
// - Anything else (no passing test, or the gain A = 0) shows the moves as
//   separate lines, with a vermilion frame on every square whose number of chosen
//   moves is not two, the number written in it.
//
// The squares are scaled to the board (48 pixels on small boards, down to a
// few pixels on large ones), and what cannot be read at that size is left
// out: square numbers first, then the discs, then most axis numbers. The
// colours are the palette the replay page uses (palette.h), so that the
// picture and the page of one run look alike; they are told apart with
// colour-blind eyes (the Okabe-Ito set); text
// has a contrast of at least 7 : 1 against what is behind it. A caption under
// the board says what the picture shows. Everything is drawn from the moves
// given; nothing reads the network.
#ifndef QUAVEL_STUDY_SVG_PICTURE_H_
#define QUAVEL_STUDY_SVG_PICTURE_H_

#include <cstdint>
#include <string>
#include <vector>

#include "study/move_shape.h"
#include "study/seeded_run.h"

// The document for `moves` (with their `shape`) on an nrow x ncolumn board
// (nrow across, ncolumn down). `caption` is lines of plain text (escaped
// here), shown under the board and joined as the document's title.
// REQUIRES: nrow * ncolumn does not wrap (board_wraps in values.h).
// `marks` (tours only) draws groups of the tour's moves over it in a colour
// of their own, each group with its words in the legend: the lab's repair
// and joins. Empty groups are left out; with marks the tour is paler.
struct MarkedMoves {
  std::string words;        // what the group is, for the legend: "moves the joins chose"
  std::vector<Move> moves;
};
std::string svg_picture(int32_t nrow, int32_t ncolumn, const std::vector<Move>& moves, const MoveShape& shape,
                        const std::vector<std::string>& caption, const std::vector<MarkedMoves>& marks = {});

// The caption for a run: board, seed and outcome; the cycles or moves.
std::vector<std::string> run_caption(int32_t nrow, int32_t ncolumn, const SeededRun& run, const MoveShape& shape);

#endif  // QUAVEL_STUDY_SVG_PICTURE_H_

// A picture of the board and the chosen moves, as an SVG document.
//
// Squares are drawn as a chequered grid, x = 1 ... NROW from left to right
// and y = 1 ... NCOLUMN from top to bottom, each labelled with its number.
// When every square has two chosen moves, each cycle is one closed path
// ("M" to its first square, "L" to each next one, "Z" back), in a colour of
// its own; a closed tour is the one path, with its first square (square 1)
// ringed as the start. Moves that do not form cycles are drawn as separate
// lines. A caption under the board says what the picture shows.
// Everything is drawn from the moves given; nothing reads the network.
#ifndef QUAVEL_TOOLS_LAB_SVG_PICTURE_H_
#define QUAVEL_TOOLS_LAB_SVG_PICTURE_H_

#include <cstdint>
#include <string>
#include <vector>

#include "move_shape.h"
#include "seeded_run.h"

// The document for `moves` (with their `shape`) on an nrow x ncolumn board.
// `caption` is lines of plain text (escaped here), shown under the board
// and joined as the document's title.
std::string svg_picture(int32_t nrow, int32_t ncolumn, const std::vector<Move>& moves, const MoveShape& shape,
                        const std::vector<std::string>& caption);

// The caption for a run: board, seed and outcome; the cycles or moves.
std::vector<std::string> run_caption(int32_t nrow, int32_t ncolumn, const SeededRun& run, const MoveShape& shape);

#endif  // QUAVEL_TOOLS_LAB_SVG_PICTURE_H_

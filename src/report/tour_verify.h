// Checking a closed tour by the board's geometry alone, and which boards
// have one at all.
//
// A tour is given as the squares in the order visited, each once, the
// closing move from the last back to the first implied. Squares are
// numbered as the program numbers them: square s lies at
// x = (s - 1) mod nrow + 1, y = (s - 1) div nrow + 1. Nothing here reads the
// network, its move graph or how the tour was made.
#ifndef QUAVEL_REPORT_TOUR_VERIFY_H_
#define QUAVEL_REPORT_TOUR_VERIFY_H_

#include <cstdint>
#include <string>
#include <vector>

// "" when `squares` is a closed tour of the nrow x ncolumn board: nrow *
// ncolumn entries, every square once, every step (the closing one too) one
// leaper move, one coordinate changing by 1 and the other by 2. Otherwise
// the first fault found, in words.
std::string verify_closed_tour(int32_t nrow, int32_t ncolumn, const std::vector<int32_t>& squares);

// Why the nrow x ncolumn board has no closed tour at all, or "" when it
// has one. Such boards are known exactly (Schwenk, 1991): an odd number of
// squares; a side of 1, 2 or 4 squares; 3 x 4, 3 x 6 and 3 x 8 (either way
// round). Every other board of at least 5 x 5 squares, and 3 x 10 and
// longer, has one. The lab, the join and the live page all ask this.
std::string no_closed_tour_reason(int32_t nrow, int32_t ncolumn);

#endif  // QUAVEL_REPORT_TOUR_VERIFY_H_

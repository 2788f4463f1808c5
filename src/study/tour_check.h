// Checking a closed tour by the board's geometry alone, and printing it.
//
// A tour is given as the squares in the order visited, each once, the
// closing move from the last back to the first implied. Squares are
// numbered as the program numbers them: square s lies at
// x = (s - 1) mod nrow + 1, y = (s - 1) div nrow + 1. Nothing here reads the
// network or its move graph.
#ifndef QUAVEL_STUDY_TOUR_CHECK_H_
#define QUAVEL_STUDY_TOUR_CHECK_H_

#include <cstdint>
#include <string>
#include <vector>

// The core's check (report/tour_verify.h): "" when `squares` is a closed
// tour of the nrow x ncolumn board, otherwise the first fault, in words.
std::string verify_tour(int32_t nrow, int32_t ncolumn, const std::vector<int32_t>& squares);

// The board as rows of move numbers: line y holds, for x = 1 ... nrow, the
// number (1 ... N) of the square's place in the tour, right-aligned in
// columns one wider than N's digits. Lines end with "\n".
// REQUIRES: verify_tour(nrow, ncolumn, squares) == "".
std::string numbered_board(int32_t nrow, int32_t ncolumn, const std::vector<int32_t>& squares);

#endif  // QUAVEL_STUDY_TOUR_CHECK_H_

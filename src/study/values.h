// The values that a study's options take (seeds, seed ranges, boards),
// read from their text, and boards written as text. Each reader returns ""
// on success and otherwise a message for the user.
#ifndef QUAVEL_STUDY_VALUES_H_
#define QUAVEL_STUDY_VALUES_H_

#include <cstdint>
#include <string>

// A seed: a decimal number 0 ... 4294967295.
std::string read_seed(const std::string& text, uint32_t* seed);

// A range of seeds "FIRST..LAST", both included, FIRST <= LAST; a single
// seed "S" is the range S..S.
std::string read_seed_range(const std::string& text, uint32_t* first, uint32_t* last);

// A board "WIDTHxHEIGHT", as "10x6" (or "10X6"): 10 squares across (x, the program's
// NROW) and 6 down (y, NCOLUMN), each side at least 1, at most 2147483647
// squares in all. The program numbers the squares along x first, so its
// NROW is the length of a line of squares, the board's width.
std::string read_board(const std::string& text, int32_t* nrow, int32_t* ncolumn);

// The board as "WIDTHxHEIGHT": "10x6" for NROW 10, NCOLUMN 6.
std::string board_text(int32_t nrow, int32_t ncolumn);

// The board in words that cannot be misread: "10 wide, 6 high".
std::string board_words(int32_t nrow, int32_t ncolumn);

// "" when the board can hold a closed tour; otherwise the sentence that
// refuses it: "board 5x5 (5 wide, 5 high) has no closed tour: " and why.
std::string tourless_board(int32_t nrow, int32_t ncolumn);

// True iff NROW x NCOLUMN is past 2147483647, so that the program's square
// count N wraps and its run does not cover the board as given.
bool board_wraps(int32_t nrow, int32_t ncolumn);

#endif  // QUAVEL_STUDY_VALUES_H_

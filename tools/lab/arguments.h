// The values that quavel-lab's options take, read from their text.
// Each reader returns "" on success and otherwise a message for the user.
#ifndef QUAVEL_TOOLS_LAB_ARGUMENTS_H_
#define QUAVEL_TOOLS_LAB_ARGUMENTS_H_

#include <cstdint>
#include <string>

// A seed: a decimal number 0 ... 4294967295.
std::string read_seed(const std::string& text, uint32_t* seed);

// A range of seeds "FIRST..LAST", both included, FIRST <= LAST; a single
// seed "S" is the range S..S.
std::string read_seed_range(const std::string& text, uint32_t* first, uint32_t* last);

// A board "RxC": R squares along x (NROW), C along y (NCOLUMN), each at
// least 1, at most 2147483647 squares in all.
std::string read_board(const std::string& text, int32_t* nrow, int32_t* ncolumn);

// The board as "RxC".
std::string board_text(int32_t nrow, int32_t ncolumn);

#endif  // QUAVEL_TOOLS_LAB_ARGUMENTS_H_

// The values that quavel-lab's options take, read from their text.
// Each reader returns "" on success and otherwise a message for the user.
#ifndef QUAVEL_TOOLS_LAB_ARGUMENTS_H_
#define QUAVEL_TOOLS_LAB_ARGUMENTS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "params/parameters.h"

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

// True iff NROW x NCOLUMN is past 2147483647, so that the program's square
// count N wraps and its run does not cover the board as given.
bool board_wraps(int32_t nrow, int32_t ncolumn);

// Reads the parameter file `name` into *p. With `as_read`, the program's
// reading of whatever the file holds; otherwise the file must follow the
// format (check_parameter_file, params/parameters.h). Returns "" or the
// message: that the file cannot be read, with the system's reason
// (*unreadable is then true), or the lines that break the format, what the
// program would read, and that `accept` (the caller's way to take that
// reading, "--as-read") runs with it.
std::string read_parameters_checked(const std::string& name, bool as_read, const std::string& accept, Parameters* p,
                                    bool* unreadable);

// The same check of a parameter file's bytes, `name` standing for where
// they came from in the findings.
std::string check_parameter_bytes(const std::string& bytes, const std::string& name, bool as_read,
                                  const std::string& accept, Parameters* p);

// The parameters of `p` whose values are not the bundled Quavel.cfg's, as
// "UTP 2 (Quavel.cfg: 3), CHECK_MAX 500 (Quavel.cfg: 2000)", leaving out
// the keys `shown_elsewhere` marks (by index into kParameterKeys); "" when
// there are none.
std::string bundled_differences(const Parameters& p, const std::vector<bool>& shown_elsewhere);

#endif  // QUAVEL_TOOLS_LAB_ARGUMENTS_H_

// Parameter grids for batch studies: which values each parameter takes.
//
// A grid is a list of axes, one per `--set KEY=VALUES` option. KEY is one
// of the nine parameter keys of the file (NROW ... CHECK_MAX). VALUES is a
// comma list of items, each a whole number (`3`, `-5`) or a range
// `LO..HI` with an optional `:STEP` (`-5..-1`, `5..50:5`, `10..2:-4`). A
// range runs from LO towards HI in steps of STEP (default 1, or -1 when
// HI < LO) and stops at the last value that does not pass HI.
//
// The combinations are every choice of one value per axis, the first axis
// varying slowest, like nested loops written in the order the options were
// given. Each combination is the file's parameters with those values put in
// and N derived again, so its runs are those of a plain batch on a
// parameter file that holds the same values.
#ifndef QUAVEL_STUDY_GRID_H_
#define QUAVEL_STUDY_GRID_H_

#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "params/parameters.h"

// The nine keys, in the order of the parameter file (the core's list,
// kParameterKeys of params/parameters.h).
constexpr int kParameterKeyCount = static_cast<int>(std::size(kParameterKeys));

// Index of the keys NROW and NCOLUMN in kParameterKeys.
constexpr int kKeyNrow = 0;
constexpr int kKeyNcolumn = 1;

// The field of `p` that key number `key` (0 ... 8) names.
int32_t& parameter_field(Parameters& p, int key);
int32_t parameter_value(const Parameters& p, int key);

// Reads one value of key number `key` (0 ... 8), as `--set KEY=VALUE`
// takes it: a whole number in 32 bits with an optional sign, at least 1
// for the board's NROW and NCOLUMN. Returns "" or a message for the user.
std::string read_parameter_value(int key, const std::string& text, int32_t* value);

struct GridAxis {
  int key = 0;                  // index into kParameterKeys
  std::vector<int32_t> values;  // in the order given, no value twice
};

// Reads one `KEY=VALUES` text. Returns "" or a message for the user.
// Refuses an unknown key, an empty list or item, a number outside 32 bits,
// a range whose step is 0 or points away from HI, a value given twice, more
// than `max_values` values, and board extents below 1.
std::string read_grid_axis(const std::string& text, GridAxis* axis, uint64_t max_values);

// The number of combinations of the axes (1 for none), saturating at
// UINT64_MAX.
uint64_t combination_count(const std::vector<GridAxis>& axes);

// Combination number `index` (0 ... combination_count - 1) applied to
// `base`, N derived again. The last axis varies fastest.
Parameters combination(const Parameters& base, const std::vector<GridAxis>& axes, uint64_t index);

#endif  // QUAVEL_STUDY_GRID_H_

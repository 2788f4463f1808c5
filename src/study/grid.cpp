#include "study/grid.h"

#include <algorithm>
#include <charconv>
#include <limits>

namespace {

// The whole of `text` as an optionally signed decimal number in 32 bits.
bool read_int32(std::string_view text, int32_t* value) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.front() == '+') return false;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), *value);
  return error == std::errc() && end == text.data() + text.size();
}

// What is wrong with `value` for key number `key`: "" when nothing.
std::string value_problem(int key, int64_t value) {
  if ((key == kKeyNrow || key == kKeyNcolumn) && value < 1) return "a board needs at least one square on each side";
  return "";
}

}  // namespace

std::string read_parameter_value(int key, const std::string& text, int32_t* value) {
  if (text.empty()) return "no value: expected a whole number in 32 bits";
  int32_t read = 0;
  if (!read_int32(text, &read)) return "'" + text + "' is not a whole number in 32 bits";
  const std::string problem = value_problem(key, read);
  if (problem.empty()) *value = read;
  return problem;
}

int32_t& parameter_field(Parameters& p, int key) { return p.*kParameterKeys[key].field; }

int32_t parameter_value(const Parameters& p, int key) { return p.*kParameterKeys[key].field; }

std::string read_grid_axis(const std::string& text, GridAxis* axis, uint64_t max_values) {
  const std::string problem = "bad --set '" + text + "': ";
  const size_t equals = text.find('=');
  if (equals == std::string::npos) return problem + "expected KEY=VALUES such as UTP=2,3,4 or LTP=-5..-1";
  const std::string key = text.substr(0, equals);
  axis->key = -1;
  for (int k = 0; k < kParameterKeyCount; ++k) {
    if (key == kParameterKeys[k].name) axis->key = k;
  }
  if (axis->key < 0) {
    return problem + "unknown key '" + key +
           "' (the keys are NROW, NCOLUMN, A, UTP, LTP, UMAX, UMIN, CHECKER and CHECK_MAX)";
  }
  const std::string list = text.substr(equals + 1);
  if (list.empty()) return problem + "no values after '='";
  axis->values.clear();
  auto add = [&](int64_t value) -> std::string {
    const std::string wrong = value_problem(axis->key, value);
    if (!wrong.empty()) return problem + wrong;
    if (axis->values.size() >= max_values) {
      return problem + "more than " + std::to_string(max_values) + " values";
    }
    axis->values.push_back(static_cast<int32_t>(value));
    return "";
  };
  size_t start = 0;
  for (;;) {
    const size_t comma = list.find(',', start);
    const std::string item = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    if (item.empty()) return problem + "an empty value in the list";
    const size_t dots = item.find("..");
    if (dots == std::string::npos) {
      int32_t value = 0;
      const std::string read = read_parameter_value(axis->key, item, &value);
      if (!read.empty()) return problem + read;
      const std::string added = add(value);
      if (!added.empty()) return added;
    } else {
      const std::string bounds = item.substr(dots + 2);
      const size_t colon = bounds.find(':');
      int32_t low = 0, high = 0, step = 0;
      if (!read_int32(item.substr(0, dots), &low) || !read_int32(bounds.substr(0, colon), &high)) {
        return problem + "'" + item + "': expected a range LO..HI or LO..HI:STEP of whole numbers";
      }
      if (colon == std::string::npos) {
        step = high < low ? -1 : 1;
      } else if (!read_int32(bounds.substr(colon + 1), &step)) {
        return problem + "'" + item + "': the step is not a whole number";
      }
      if (step == 0) return problem + "'" + item + "': the step is 0";
      if ((high > low && step < 0) || (high < low && step > 0)) {
        return problem + "'" + item + "': a step of " + std::to_string(step) + " never goes from " +
               std::to_string(low) + " to " + std::to_string(high);
      }
      for (int64_t v = low; step > 0 ? v <= high : v >= high; v += step) {
        const std::string added = add(v);
        if (!added.empty()) return added;
      }
    }
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  // Sorted, a value given twice stands beside itself; a set of ten million
  // values would take 40 times their room.
  std::vector<int32_t> sorted = axis->values;
  std::sort(sorted.begin(), sorted.end());
  const auto twice = std::adjacent_find(sorted.begin(), sorted.end());
  if (twice != sorted.end()) return problem + key + " " + std::to_string(*twice) + " is given twice";
  return "";
}

uint64_t combination_count(const std::vector<GridAxis>& axes) {
  uint64_t count = 1;
  for (const GridAxis& axis : axes) {
    const uint64_t size = axis.values.size();
    if (size != 0 && count > std::numeric_limits<uint64_t>::max() / size) return std::numeric_limits<uint64_t>::max();
    count *= size;
  }
  return count;
}

Parameters combination(const Parameters& base, const std::vector<GridAxis>& axes, uint64_t index) {
  Parameters p = base;
  for (size_t i = axes.size(); i-- > 0;) {
    const uint64_t size = axes[i].values.size();
    parameter_field(p, axes[i].key) = axes[i].values[static_cast<size_t>(index % size)];
    index /= size;
  }
  p.N = square_count(p.NROW, p.NCOLUMN);
  return p;
}

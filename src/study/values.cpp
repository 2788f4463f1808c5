#include "study/values.h"

#include <charconv>
#include <limits>
#include <string_view>

#include "report/tour_verify.h"

namespace {

// The whole of `text` as a decimal number of type T (digits only).
template <typename T>
bool read_number(std::string_view text, T* value) {
  if (text.empty() || text.front() < '0' || text.front() > '9') return false;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), *value);
  return error == std::errc() && end == text.data() + text.size();
}

}  // namespace

std::string read_seed(const std::string& text, uint32_t* seed) {
  if (!read_number(text, seed)) return "bad seed '" + text + "': expected a whole number from 0 to 4294967295";
  return "";
}

std::string read_seed_range(const std::string& text, uint32_t* first, uint32_t* last) {
  const std::string problem = "bad seed range '" + text + "': ";
  const size_t dots = text.find("..");
  if (dots == std::string::npos) {
    if (!read_number(text, first)) return problem + "expected FIRST..LAST, seeds from 0 to 4294967295";
    *last = *first;
    return "";
  }
  std::string_view view(text);
  if (!read_number(view.substr(0, dots), first) || !read_number(view.substr(dots + 2), last)) {
    return problem + "expected FIRST..LAST, seeds from 0 to 4294967295";
  }
  if (*first > *last) return problem + "FIRST is above LAST";
  return "";
}

std::string read_board(const std::string& text, int32_t* nrow, int32_t* ncolumn) {
  const std::string problem = "bad board '" + text + "': ";
  const size_t x = text.find_first_of("xX");
  std::string_view view(text);
  if (x == std::string::npos || !read_number(view.substr(0, x), nrow) || !read_number(view.substr(x + 1), ncolumn)) {
    return problem + "expected WIDTHxHEIGHT such as 10x6 (10 squares wide, 6 high)";
  }
  if (*nrow < 1 || *ncolumn < 1) return problem + "both sides need at least one square";
  if (board_wraps(*nrow, *ncolumn)) {
    return problem + "more than 2147483647 squares";
  }
  return "";
}

std::string board_text(int32_t nrow, int32_t ncolumn) { return std::to_string(nrow) + "x" + std::to_string(ncolumn); }

std::string board_words(int32_t nrow, int32_t ncolumn) {
  return std::to_string(nrow) + " wide, " + std::to_string(ncolumn) + " high";
}

std::string tourless_board(int32_t nrow, int32_t ncolumn) {
  const std::string reason = no_closed_tour_reason(nrow, ncolumn);
  if (reason.empty()) return "";
  return "board " + board_text(nrow, ncolumn) + " (" + board_words(nrow, ncolumn) + ") has no closed tour: " + reason;
}

bool board_wraps(int32_t nrow, int32_t ncolumn) {
  const int64_t squares = static_cast<int64_t>(nrow) * ncolumn;
  return squares > std::numeric_limits<int32_t>::max() || squares < std::numeric_limits<int32_t>::min();
}

#include "arguments.h"

#include <charconv>
#include <cstring>
#include <limits>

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

bool board_wraps(int32_t nrow, int32_t ncolumn) {
  const int64_t squares = static_cast<int64_t>(nrow) * ncolumn;
  return squares > std::numeric_limits<int32_t>::max() || squares < std::numeric_limits<int32_t>::min();
}

std::string check_parameter_bytes(const std::string& bytes, const std::string& name, bool as_read,
                                  const std::string& accept, Parameters* p) {
  const Parameters read = parse_parameters(bytes);
  if (!as_read) {
    const ParameterCheck check = check_parameter_file(bytes);
    if (!check.findings.empty()) {
      std::string message = name + " does not follow the parameter file's format:\n";
      for (const ParameterFinding& finding : check.findings) {
        message += "  " + name + ":" + std::to_string(finding.line) + ": " + finding.problem + "\n";
      }
      if (check.more > 0) message += "  and " + std::to_string(check.more) + " more\n";
      message += "The program reads it as";
      for (size_t k = 0; k < std::size(kParameterKeys); ++k) {
        message += std::string(k == 0 ? " " : ", ") + kParameterKeys[k].name + " " +
                   std::to_string(read.*kParameterKeys[k].field);
      }
      return message + "; " + accept + " runs with that reading.";
    }
  }
  *p = read;
  return "";
}

std::string read_parameters_checked(const std::string& name, bool as_read, const std::string& accept, Parameters* p,
                                    bool* unreadable) {
  std::string bytes;
  const int error = read_parameter_bytes(name.c_str(), &bytes);
  *unreadable = error != 0;
  if (error != 0) return "cannot read the parameter file '" + name + "': " + std::strerror(error);
  return check_parameter_bytes(bytes, name, as_read, accept, p);
}

std::string bundled_differences(const Parameters& p, const std::vector<bool>& shown_elsewhere) {
  std::string text;
  for (size_t k = 0; k < std::size(kParameterKeys); ++k) {
    if (k < shown_elsewhere.size() && shown_elsewhere[k]) continue;
    const int32_t value = p.*kParameterKeys[k].field;
    if (value == kBundledValues[k]) continue;
    text += std::string(text.empty() ? "" : ", ") + kParameterKeys[k].name + " " + std::to_string(value) +
            " (Quavel.cfg: " + std::to_string(kBundledValues[k]) + ")";
  }
  return text;
}

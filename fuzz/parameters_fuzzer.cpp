// Fuzzing the parameter reader. Any bytes must read without a crash, a leak
// or undefined behaviour, and must give the fields that a plain model of the
// format gives: the bytes turned into text first, then the nine entries
// matched one after the other in a string. A file that passes the format
// check must moreover read as a person reads it.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "params/parameters.h"

namespace {

// The text the bytes stand for: CR LF is one LF, byte 26 ends it.
std::string as_text(std::string_view bytes) {
  std::string text;
  for (size_t i = 0; i < bytes.size() && bytes[i] != 26; ++i) {
    if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') continue;
    text += bytes[i];
  }
  return text;
}

struct Cursor {
  const std::string& text;
  size_t at = 0;
};

bool is_space(char c) { return c == ' ' || (c >= 9 && c <= 13); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

void skip_space(Cursor& in) {
  while (in.at < in.text.size() && is_space(in.text[in.at])) ++in.at;
}

bool take(Cursor& in, std::string_view word) {
  for (char c : word) {
    if (in.at >= in.text.size() || in.text[in.at] != c) return false;
    ++in.at;
  }
  return true;
}

// "KEY = %d\n": the key, white space, "=", white space, a signed decimal
// number modulo 2^32, white space; stops where it first fails.
void entry(Cursor& in, std::string_view key, int32_t* field) {
  if (!take(in, key)) return;
  skip_space(in);
  if (!take(in, "=")) return;
  skip_space(in);
  bool negative = false;
  if (in.at < in.text.size() && (in.text[in.at] == '+' || in.text[in.at] == '-')) {
    negative = in.text[in.at] == '-';
    ++in.at;
  }
  if (in.at >= in.text.size() || !is_digit(in.text[in.at])) return;
  uint32_t value = 0;
  while (in.at < in.text.size() && is_digit(in.text[in.at])) {
    value = value * 10u + static_cast<uint32_t>(in.text[in.at] - '0');
    ++in.at;
  }
  *field = static_cast<int32_t>(negative ? 0u - value : value);
  skip_space(in);
}

Parameters model(std::string_view bytes) {
  const std::string text = as_text(bytes);
  Cursor in{text};
  Parameters p;
  entry(in, "NROW", &p.NROW);
  entry(in, "NCOLUMN", &p.NCOLUMN);
  entry(in, "A", &p.A);
  entry(in, "UTP", &p.UTP);
  entry(in, "LTP", &p.LTP);
  entry(in, "UMAX", &p.UMAX);
  entry(in, "UMIN", &p.UMIN);
  entry(in, "CHECKER", &p.CHECKER);
  entry(in, "CHECK_MAX", &p.CHECK_MAX);
  p.N = static_cast<int32_t>(static_cast<uint32_t>(p.NROW) * static_cast<uint32_t>(p.NCOLUMN));
  return p;
}

std::string fields(const Parameters& p) {
  char text[160];
  std::snprintf(text, sizeof text, "%d %d %d %d %d %d %d %d %d N=%d", p.NROW, p.NCOLUMN, p.A, p.UTP, p.LTP, p.UMAX,
                p.UMIN, p.CHECKER, p.CHECK_MAX, p.N);
  return text;
}

// The values a person reads off a file that passed the format check: on
// the line that starts with each key, the number after its "=".
Parameters as_written(std::string_view bytes) {
  const std::string text = as_text(bytes);
  Parameters p;
  const char* keys[] = {"NROW", "NCOLUMN", "A", "UTP", "LTP", "UMAX", "UMIN", "CHECKER", "CHECK_MAX"};
  int32_t* values[] = {&p.NROW, &p.NCOLUMN, &p.A, &p.UTP, &p.LTP, &p.UMAX, &p.UMIN, &p.CHECKER, &p.CHECK_MAX};
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    const size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    std::string key = line.substr(0, equals);
    while (!key.empty() && (key.back() == ' ' || key.back() == '\t')) key.pop_back();
    for (int k = 0; k < 9; ++k) {
      if (key == keys[k]) *values[k] = static_cast<int32_t>(std::strtoll(line.c_str() + equals + 1, nullptr, 10));
    }
  }
  p.N = static_cast<int32_t>(static_cast<uint32_t>(p.NROW) * static_cast<uint32_t>(p.NCOLUMN));
  return p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::string read = fields(parse_parameters(bytes));
  const std::string expected = fields(model(bytes));
  if (read != expected) {
    std::fprintf(stderr, "reader and model differ\n reader: %s\n model:  %s\n", read.c_str(), expected.c_str());
    std::abort();
  }
  // A file the format check passes is read as it is written.
  if (check_parameter_file(bytes).findings.empty()) {
    const std::string written = fields(as_written(bytes));
    if (read != written) {
      std::fprintf(stderr, "a file in the format is misread\n reader:  %s\n written: %s\n", read.c_str(),
                   written.c_str());
      std::abort();
    }
  }
  return 0;
}

#include "walk_text.h"

#include <charconv>

std::vector<int32_t> walk_entries(const std::string& console_text) {
  // An entry is "[", padding spaces, the square's digits, "]->". The cursor
  // sequence "\x1b[2;1H" also has a "[", but no "]->" after its digits.
  std::vector<int32_t> squares;
  const char* const end = console_text.data() + console_text.size();
  for (size_t open = console_text.find('['); open != std::string::npos; open = console_text.find('[', open + 1)) {
    const char* digits = console_text.data() + open + 1;
    while (digits < end && *digits == ' ') ++digits;
    if (digits == end || *digits < '0' || *digits > '9') continue;
    int32_t square = 0;
    const auto [after, error] = std::from_chars(digits, end, square);
    if (error == std::errc() && end - after >= 3 && std::string_view(after, 3) == "]->") squares.push_back(square);
  }
  return squares;
}

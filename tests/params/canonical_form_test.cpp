// Property: a parameter file in the usual nine-line form, with any 32-bit
// values, reads back exactly those values, and N is NROW * NCOLUMN wrapped
// to 32 bits.
#include "params/parameters.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>

#include "support/process.h"
#include "control/run.h"

namespace {

// The keys as a file lays them out: padded to ten characters, then "= ".
constexpr const char* kLinePrefixes[9] = {"NROW      = ", "NCOLUMN   = ", "A         = ",
                                          "UTP       = ", "LTP       = ", "UMAX      = ",
                                          "UMIN      = ", "CHECKER   = ", "CHECK_MAX = "};

// Values near the edges of the 32-bit range come up often, the rest uniform.
int32_t draw(std::mt19937& random) {
  static constexpr int32_t kEdges[] = {0, 1, -1, 2, -2, INT32_MAX, INT32_MIN, INT32_MAX - 1, INT32_MIN + 1, 65536, 46341};
  if (random() % 4 == 0) return kEdges[random() % (sizeof kEdges / sizeof kEdges[0])];
  return static_cast<int32_t>(random());
}

std::string file_text(const int32_t (&values)[9], const char* line_end) {
  std::string text;
  for (int i = 0; i < 9; ++i) {
    char value[16];
    std::snprintf(value, sizeof value, "%d", values[i]);
    text += std::string(kLinePrefixes[i]) + value + line_end;
  }
  return text;
}

std::string values_read(const Parameters& p) {
  char text[160];
  std::snprintf(text, sizeof text, "%d %d %d %d %d %d %d %d %d N=%d", p.NROW, p.NCOLUMN, p.A, p.UTP, p.LTP, p.UMAX,
                p.UMIN, p.CHECKER, p.CHECK_MAX, p.N);
  return text;
}

std::string values_expected(const int32_t (&v)[9]) {
  const int32_t n = static_cast<int32_t>(static_cast<uint32_t>(v[0]) * static_cast<uint32_t>(v[1]));
  char text[160];
  std::snprintf(text, sizeof text, "%d %d %d %d %d %d %d %d %d N=%d", v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7],
                v[8], n);
  return text;
}

TEST(CanonicalForm, AnyValuesReadBackExactly) {
  std::mt19937 random(20240613);  // fixed, so that a failure replays
  const std::string path = make_temp_directory() + "/p.cfg";
  for (int round = 0; round < 20000; ++round) {
    int32_t values[9];
    for (int32_t& v : values) v = draw(random);
    // Files from the original console end their lines with CR LF.
    const char* line_end = round % 2 == 0 ? "\n" : "\r\n";
    const std::string text = file_text(values, line_end);
    const std::string expected = values_expected(values);
    ASSERT_EQ(values_read(parse_parameters(text)), expected) << "round " << round << ", file:\n" << text;
    if (round % 1000 == 0) {  // and now and then through a real file
      write_file(path, text);
      this_run().parameters = Parameters{};
      ASSERT_EQ(load_parameters(path.c_str()), 0);
      ASSERT_EQ(values_read(this_run().parameters), expected) << "round " << round << " from a file:\n" << text;
    }
  }
}

}  // namespace

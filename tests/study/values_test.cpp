#include "study/values.h"

#include <gtest/gtest.h>

namespace {

TEST(Arguments, SeedRanges) {
  struct Case {
    const char* text;
    bool good;
    uint32_t first, last;
  };
  const Case cases[] = {
      {"0..9", true, 0, 9},   {"7", true, 7, 7},
      {"5..5", true, 5, 5},   {"0..4294967295", true, 0, 4294967295u},
      {"9..0", false, 0, 0},  {"0..4294967296", false, 0, 0},
      {"-1..3", false, 0, 0}, {"1..", false, 0, 0},
      {"..4", false, 0, 0},   {"1...4", false, 0, 0},
      {"1..4x", false, 0, 0}, {"+1..4", false, 0, 0},
      {" 1..4", false, 0, 0}, {"", false, 0, 0},
      {"a..b", false, 0, 0},
  };
  for (const Case& c : cases) {
    uint32_t first = 99, last = 99;
    const std::string problem = read_seed_range(c.text, &first, &last);
    EXPECT_EQ(problem.empty(), c.good) << "'" << c.text << "': " << problem;
    if (c.good && problem.empty()) {
      EXPECT_EQ(first, c.first) << c.text;
      EXPECT_EQ(last, c.last) << c.text;
    }
    if (!c.good) {
      EXPECT_NE(problem.find(c.text), std::string::npos) << "the message names the text: " << problem;
    }
  }
}

TEST(Arguments, Seeds) {
  struct Case {
    const char* text;
    bool good;
    uint32_t seed;
  };
  const Case cases[] = {{"0", true, 0},           {"4294967295", true, 4294967295u},
                        {"4294967296", false, 0}, {"-1", false, 0},
                        {"12abc", false, 0},      {"", false, 0}};
  for (const Case& c : cases) {
    uint32_t seed = 99;
    const std::string problem = read_seed(c.text, &seed);
    EXPECT_EQ(problem.empty(), c.good) << "'" << c.text << "': " << problem;
    if (c.good) {
      EXPECT_EQ(seed, c.seed) << c.text;
    }
  }
}

TEST(Arguments, Boards) {
  struct Case {
    const char* text;
    bool good;
    int32_t nrow, ncolumn;
  };
  // 46341 x 46340 = 2147441940 squares fit in 32 bits; 46341 x 46341 =
  // 2147488281 do not.
  const Case cases[] = {
      {"8x8", true, 8, 8},          {"5x6", true, 5, 6},  {"1x1", true, 1, 1},  {"46341x46340", true, 46341, 46340},
      {"46341x46341", false, 0, 0}, {"0x6", false, 0, 0}, {"6x0", false, 0, 0}, {"6", false, 0, 0},
      {"6x", false, 0, 0},          {"x6", false, 0, 0},  {"6X", false, 0, 0},  {"-6x6", false, 0, 0},
      {"6x6x6", false, 0, 0},       {"axb", false, 0, 0},
  };
  // A capital X reads as x; the board is written back with x.
  int32_t width = 99, height = 99;
  EXPECT_EQ(read_board("10X6", &width, &height), "");
  EXPECT_EQ(width, 10);
  EXPECT_EQ(height, 6);
  EXPECT_NE(read_board("6X6X6", &width, &height), "");
  for (const Case& c : cases) {
    int32_t nrow = 99, ncolumn = 99;
    const std::string problem = read_board(c.text, &nrow, &ncolumn);
    EXPECT_EQ(problem.empty(), c.good) << "'" << c.text << "': " << problem;
    if (c.good) {
      EXPECT_EQ(nrow, c.nrow) << c.text;
      EXPECT_EQ(ncolumn, c.ncolumn) << c.text;
      EXPECT_EQ(board_text(nrow, ncolumn), c.text);
    }
  }
}

}  // namespace

#include "study/grid.h"

#include <gtest/gtest.h>

#include "support/network_fixture.h"

namespace {

TEST(Grid, ReadsListsAndRanges) {
  struct Case {
    const char* text;
    int key;
    std::vector<int32_t> values;
  };
  const Case cases[] = {
      {"UTP=2,3,4", 3, {2, 3, 4}},
      {"LTP=-5..-1", 4, {-5, -4, -3, -2, -1}},
      {"CHECKER=5..50:5", 7, {5, 10, 15, 20, 25, 30, 35, 40, 45, 50}},
      {"CHECKER=5..12:5", 7, {5, 10}},
      {"UMAX=10..2:-4", 5, {10, 6, 2}},
      {"UMAX=3..1", 5, {3, 2, 1}},
      {"A=7", 2, {7}},
      {"A=1..1", 2, {1}},
      {"UTP=1,5..7,+9", 3, {1, 5, 6, 7, 9}},
      {"CHECK_MAX=2147483646..2147483647", 8, {2147483646, 2147483647}},
      {"UMIN=-2147483648", 6, {-2147483647 - 1}},
      {"NROW=4..8:2", 0, {4, 6, 8}},
  };
  for (const Case& c : cases) {
    GridAxis axis;
    EXPECT_EQ(read_grid_axis(c.text, &axis, 1000), "") << c.text;
    EXPECT_EQ(axis.key, c.key) << c.text;
    EXPECT_EQ(axis.values, c.values) << c.text;
  }
}

TEST(Grid, RefusesBadAxes) {
  struct Case {
    const char* text;
    const char* message;  // part of the message
  };
  const Case cases[] = {
      {"UTP", "expected KEY=VALUES"},
      {"utp=1", "unknown key 'utp'"},
      {"N=36", "unknown key 'N'"},
      {"UTP=", "no values"},
      {"UTP=1,,2", "empty value"},
      {"UTP=1,", "empty value"},
      {"UTP=x", "'x' is not a whole number"},
      {"UTP=2147483648", "not a whole number in 32 bits"},
      {"UTP=1..5:0", "the step is 0"},
      {"UTP=1..5:-1", "never goes from 1 to 5"},
      {"UTP=5..1:2", "never goes from 5 to 1"},
      {"UTP=1..", "expected a range"},
      {"UTP=1..5:", "the step is not a whole number"},
      {"UTP=2,2", "UTP 2 is given twice"},
      {"UTP=1..3,3", "UTP 3 is given twice"},
      {"NROW=0,6", "at least one square"},
      {"UTP=1..2000", "more than 1000 values"},
  };
  for (const Case& c : cases) {
    GridAxis axis;
    const std::string problem = read_grid_axis(c.text, &axis, 1000);
    EXPECT_NE(problem.find(c.message), std::string::npos) << c.text << ": " << problem;
  }
}

// One value of a key, as --set and the live page's fields read it.
TEST(Grid, ReadsOneParameterValue) {
  struct Case {
    int key;
    const char* text;
    const char* problem;  // "": read as `value`
    int32_t value;
  };
  const Case cases[] = {
      {3, "3", "", 3},
      {4, "-2147483648", "", INT32_MIN},
      {4, "+7", "", 7},
      {0, "1", "", 1},
      {0, "0", "a board needs at least one square on each side", 0},
      {1, "-3", "a board needs at least one square on each side", 0},
      {2, "0", "", 0},  // only the board's sides need a square
      {3, "2147483648", "'2147483648' is not a whole number in 32 bits", 0},
      {3, "1.5", "'1.5' is not a whole number in 32 bits", 0},
      {3, " 3", "' 3' is not a whole number in 32 bits", 0},
      {3, "++3", "'++3' is not a whole number in 32 bits", 0},
      {3, "", "no value: expected a whole number in 32 bits", 0},
  };
  for (const Case& c : cases) {
    int32_t value = 99;
    EXPECT_EQ(read_parameter_value(c.key, c.text, &value), c.problem) << c.text;
    EXPECT_EQ(value, *c.problem == '\0' ? c.value : 99) << c.text << ": refused values leave it as it was";
  }
}

TEST(Grid, CombinationsRunLikeNestedLoops) {
  GridAxis utp, board;
  ASSERT_EQ(read_grid_axis("UTP=2,3", &utp, 1000), "");
  ASSERT_EQ(read_grid_axis("NCOLUMN=4..8:4", &board, 1000), "");
  const std::vector<GridAxis> axes = {utp, board};
  ASSERT_EQ(combination_count(axes), 4u);
  const Parameters base = typical_parameters();
  const int32_t expected[4][2] = {{2, 4}, {2, 8}, {3, 4}, {3, 8}};
  for (uint64_t i = 0; i < 4; ++i) {
    const Parameters p = combination(base, axes, i);
    EXPECT_EQ(p.UTP, expected[i][0]) << i;
    EXPECT_EQ(p.NCOLUMN, expected[i][1]) << i;
    EXPECT_EQ(p.N, 6 * expected[i][1]) << i << ": N is derived again";
    EXPECT_EQ(p.LTP, base.LTP) << i;
  }
  EXPECT_EQ(combination_count({}), 1u);
}

}  // namespace

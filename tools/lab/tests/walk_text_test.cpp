/*
 * Checks that walk_entries recovers the squares from console text, first against real runs with
 * ten seeds, compared with a second reader, then against hand-written strings holding broken or
 * foreign entries.
 */
#include "walk_text.h"

#include <gtest/gtest.h>

#include "support/network_fixture.h"

namespace {

TEST(WalkText, ReadsTheEntriesOfARun) {
  for (uint32_t seed = 0; seed < 10; ++seed) {
    start_board(typical_parameters(), seed);
    const std::string text = run_captured();
    release_board();
    const std::vector<int> expected = walk_squares(text);  // the core tests' own reader
    const std::vector<int32_t> read = walk_entries(text);
    EXPECT_EQ(std::vector<int>(read.begin(), read.end()), expected) << "seed " << seed;
  }
}

TEST(WalkText, IgnoresWhatIsNotAnEntry) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<int32_t> squares;
  };
  // In the cut-off case only two characters follow the 2, too few for "]->", so just the 1 is
  // read.
  const Case cases[] = {
      {"cursor sequence and counters", "9\xe5\x9b\x9e\r\x1b[2;1H[  1]->[ 12]->[1234]->", {1, 12, 1234}},
      {"no arrow", "[  1]-[  2]>[  3]", {}},
      {"entry cut off at the end", "[  1]->[  2]-", {1}},
      {"sign or letters", "[ -1]->[ a]->[ 7]->", {7}},
      {"empty", "", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(walk_entries(c.text), c.squares) << c.name;
}

}  // namespace

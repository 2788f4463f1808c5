/*
 * Checks the printed walk through a network's chosen moves, and the table dumps, against text
 * captured from the console. A test writes U and V by hand, loads them into the engine, and then
 * traces or dumps. Changes to the tables must be loaded before the engine is used, and the tables
 * refreshed before V is read back after a walk.
 */
#include "report/tour.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "control/console.h"
#include "network/dynamics.h"
#include "network/network.h"
#include "support/network_fixture.h"
#include "control/run.h"

namespace {

// A result of 0 means the walk closed or the board was empty; 1 means it broke off.
struct Walk {
  std::string text;
  int result;
};

// The walk of the network made by hand in U and V.
Walk walk() {
  load_engine_from_tables();
  Walk w;
  console_capture(&w.text);
  w.result = trace_tour();
  // Capture ends before the return, so the console is not left writing to a local string.
  console_capture(nullptr);
  return w;
}

class Tour : public ::testing::Test {
 protected:
  void start(int32_t nrow, int32_t ncolumn) {
    start_board(with_board(typical_parameters(), nrow, ncolumn), 1);
    // Clears what the seeded start put in the tables, so that only moves set by choose are on.
    for (int32_t i = 1; i <= this_run().parameters.N; ++i)
      for (int32_t j = 1; j <= this_run().parameters.N; ++j) this_run().V[i][j] = this_run().U[i][j] = 0;
    load_engine_from_tables();
  }
  // Sets both directions, because the walk follows and clears them separately.
  static void choose(int32_t p, int32_t q) { this_run().V[p][q] = this_run().V[q][p] = 1; }
  void TearDown() override { release_board(); }
};

TEST_F(Tour, EmptyBoardPrintsSquareOneAndSucceeds) {
  start(0, 0);
  Walk w = walk();
  EXPECT_EQ(w.text, "[  1]->");
  EXPECT_EQ(w.result, 0);
}

TEST_F(Tour, SquareOneWithoutMovesBreaksOff) {
  start(6, 6);
  choose(14, 3);
  Walk w = walk();
  EXPECT_EQ(w.text, "[  1]->");
  EXPECT_EQ(w.result, 1);
}

TEST_F(Tour, BranchTakesTheLowestEntryNotYetFollowed) {
  // Square 9 has three chosen moves (1, 5, 22): the column step at 9 takes 5.
  start(6, 6);
  choose(1, 9);
  choose(9, 22);
  choose(9, 5);
  choose(5, 16);
  Walk w = walk();
  // Going from 1 to 9 clears V[1][9], so column 9 next offers 5, ahead of 22. Square 16 has no
  // move but the one just followed, so the walk breaks off there.
  EXPECT_EQ(walk_squares(w.text), (std::vector<int>{1, 9, 5, 16}));
  EXPECT_EQ(w.result, 1);
  refresh_network_tables();
  EXPECT_EQ(this_run().V[9][1], 1) << "the walk clears only the entries it follows";
  EXPECT_EQ(this_run().V[1][9], 0);
}

TEST_F(Tour, LineBreaksAfterEveryTenthEntryAndWideNumbers) {
  // A closed 6 x 6 tour as a cycle of squares; the walk must print N + 1
  // entries on lines of 10, 10, 10 and 7.
  const std::vector<int> cycle = {1, 9, 5, 18, 29, 33, 22, 30, 34, 26, 13, 2, 10, 6, 17, 28, 36, 23, 12,
                                  4, 15, 11, 24, 35, 27, 31, 20, 7, 3, 16, 8, 19, 32, 21, 25, 14};
  start(6, 6);
  for (size_t i = 0; i < cycle.size(); ++i) choose(cycle[i], cycle[(i + 1) % cycle.size()]);
  Walk w = walk();
  EXPECT_EQ(w.result, 0);
  std::vector<std::string> lines;
  size_t from = 0;
  for (size_t nl; (nl = w.text.find('\n', from)) != std::string::npos; from = nl + 1)
    lines.push_back(w.text.substr(from, nl - from));
  // The last line has no line break after it, so the loop does not collect it.
  lines.push_back(w.text.substr(from));
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "[  1]->[  9]->[  5]->[ 18]->[ 29]->[ 33]->[ 22]->[ 30]->[ 34]->[ 26]->");
  // An entry such as "[ 21]->" is seven characters, and 37 - 30 leaves seven entries.
  EXPECT_EQ(lines[3].size(), 7u * 7u);
  std::vector<int> squares = walk_squares(w.text);
  ASSERT_EQ(squares.size(), 37u);
  EXPECT_EQ(squares.front(), 1);
  EXPECT_EQ(squares.back(), 1);
}

TEST_F(Tour, DumpsListColumns) {
  start(3, 4);
  this_run().U[6][1] = -7;
  load_engine_from_tables();
  std::string text;
  console_capture(&text);
  dump_U();
  console_capture(nullptr);
  // Line 1 is column 1: U[6][1] sits sixth.
  EXPECT_EQ(text.substr(0, text.find('\n')), "0,0,0,0,0,-7,0,0,0,0,0,0,");
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 12);

  // Without this the first line would still be that of dump_U.
  text.clear();
  console_capture(&text);
  dump_adjacency();
  console_capture(nullptr);
  // On a board 3 wide, square 1 reaches x 3, y 2 (square 6) and x 2, y 3 (square 8).
  EXPECT_EQ(text.substr(0, text.find('\n')), "0,0,0,0,0,1,0,1,0,0,0,0,");
}

}  // namespace

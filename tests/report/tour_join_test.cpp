/*
 * Takes loose sets of chosen moves to one closed tour and checks each stage. The repair turns a
 * move list into masks with two moves at each square, the join merges the cycles in those masks
 * into one walk, and the verifier checks that walk. The order matters, since the join refuses
 * masks that are not a 2-factor. Both stages report through a problem text that is empty on
 * success, so it is asserted before their results are used. Helpers bring lists, cycles and masks
 * into one form, sets of ordered pairs, for comparison.
 */
#include "report/tour_join.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "report/tour_verify.h"

namespace {

using Cycles = std::vector<std::vector<int32_t>>;

// The 6 x 6 tour that the typical parameters find from seed 3.
const std::vector<int32_t> kTour6x6 = {1,  9, 5,  18, 29, 33, 22, 30, 34, 26, 13, 2,  10, 6,  17, 28, 36, 23,
                                       12, 4, 15, 11, 24, 35, 27, 31, 20, 7,  3,  16, 8,  19, 32, 21, 25, 14};

// The index wraps, so a cycle of k squares gives k moves: 5, 18, 29, 16 gives 5-18, 18-29, 29-16
// and the closing 16-5.
std::vector<SquarePair> moves_of(const Cycles& cycles) {
  std::vector<SquarePair> moves;
  for (const auto& cycle : cycles) {
    for (size_t i = 0; i < cycle.size(); ++i) moves.push_back(SquarePair{cycle[i], cycle[(i + 1) % cycle.size()]});
  }
  return moves;
}

// The moves as a set of ordered pairs (lower square first), to compare.
std::set<std::pair<int32_t, int32_t>> move_set(const std::vector<SquarePair>& moves) {
  std::set<std::pair<int32_t, int32_t>> set;
  for (const SquarePair& m : moves) set.insert({std::min(m.a, m.b), std::max(m.a, m.b)});
  return set;
}

// The moves of a 2-factor given as masks.
std::set<std::pair<int32_t, int32_t>> move_set(int32_t nrow, int32_t ncolumn, const MoveMask& mask) {
  // Entry i of the mask belongs to square i + 1, and bit d stands for the direction that
  // leaper_target numbers d. A move marked at both of its squares enters the set once, because the
  // pair is ordered first.
  std::set<std::pair<int32_t, int32_t>> set;
  for (size_t i = 0; i < mask.size(); ++i) {
    for (int d = 0; d < 8; ++d) {
      if ((mask[i] & (1u << d)) == 0) continue;
      const int32_t s = static_cast<int32_t>(i + 1);
      const int32_t t = leaper_target(nrow, ncolumn, s, d);
      set.insert({std::min(s, t), std::max(s, t)});
    }
  }
  return set;
}

// Square x, y (from 1) of a board nrow wide.
int32_t square(int32_t nrow, int32_t x, int32_t y) { return (y - 1) * nrow + x; }

// The 8 x 8 board as sixteen 4-cycles: each 4 x 4 block splits into four.
Cycles blocks_of_four_cycles() {
  // Offsets x, y from 0 within a block. The four shapes share no cell and together cover all 16,
  // so every square gets exactly two moves.
  const int shapes[4][4][2] = {{{0, 0}, {1, 2}, {3, 3}, {2, 1}},
                               {{3, 0}, {2, 2}, {0, 3}, {1, 1}},
                               {{1, 0}, {0, 2}, {2, 3}, {3, 1}},
                               {{2, 0}, {3, 2}, {1, 3}, {0, 1}}};
  Cycles cycles;
  for (int bx = 0; bx < 2; ++bx) {
    for (int by = 0; by < 2; ++by) {
      for (const auto& shape : shapes) {
        std::vector<int32_t> cycle;
        // For the right-hand upper block (bx 1, by 0) the offset 1, 2 becomes x = 6, y = 3, which
        // is square 2 * 8 + 6 = 22.
        for (const auto& xy : shape) cycle.push_back(square(8, 4 * bx + xy[0] + 1, 4 * by + xy[1] + 1));
        cycles.push_back(cycle);
      }
    }
  }
  return cycles;
}

TEST(JoinCycles, HandMadeStatesBecomeVerifiedTours) {
  struct Case {
    const char* name;
    int32_t nrow, ncolumn;
    Cycles cycles;
    int64_t long_exchanges;  // -1: any
  };
  const Case cases[] = {
      {"a 4-cycle beside a 32-cycle, joined by one exchange of two moves",
       6,
       6,
       {{1, 14, 27, 31, 20, 33, 25, 21, 8, 4, 12, 23, 36, 28, 32, 19, 15, 7, 3, 11, 24, 35, 22, 30, 34, 26, 13, 2, 10, 6,
         17, 9},
        {5, 18, 29, 16}},
       0},
      {"sixteen 4-cycles, four in each 4 x 4 block", 8, 8, blocks_of_four_cycles(), -1},
      {"two 18-cycles that no exchange of two moves joins",
       6,
       6,
       {{1, 14, 25, 33, 29, 16, 24, 11, 3, 7, 20, 31, 27, 35, 22, 18, 5, 9},
        {2, 10, 6, 17, 30, 34, 21, 32, 28, 36, 23, 12, 4, 8, 19, 15, 26, 13}},
       1},
      {"four cycles, one of them joined only by a chain of three moves",
       6,
       6,
       {{1, 14, 3, 7, 15, 19, 27, 31, 20, 9},
        {2, 10, 6, 17, 30, 34, 26, 13},
        {4, 12, 23, 36, 28, 32, 21, 25, 33, 29, 18, 5, 16, 8},
        {11, 24, 35, 22}},
       1},
      {"two cycles that only rotations of the joined path close (6 wide, 5 high)",
       6,
       5,
       {{1, 14, 25, 21, 13, 26, 22, 30, 17, 6, 10, 2, 15, 4, 12, 23, 27, 19, 8, 16, 29, 18, 5, 9},
        {3, 11, 24, 28, 20, 7}},
       1},
      {"a tour stays as it is", 6, 6, {kTour6x6}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Repair repair = repair_to_two_factor(c.nrow, c.ncolumn, moves_of(c.cycles));
    ASSERT_EQ(repair.problem, "");
    // The cycles given already have two moves at each square, so the repair must hand them on
    // unchanged; otherwise the join would not be tested on the cycles listed.
    EXPECT_EQ(repair.moves_added + repair.moves_dropped, 0);
    EXPECT_EQ(repair.squares_repaired, 0);
    const Join join = join_cycles(c.nrow, c.ncolumn, repair.two_factor);
    ASSERT_EQ(join.problem, "");
    EXPECT_EQ(verify_closed_tour(c.nrow, c.ncolumn, join.tour), "");
    EXPECT_EQ(join.cycles_before, static_cast<int64_t>(c.cycles.size()));
    // A join turns two cycles into one, so sixteen cycles take 15 joins and a finished tour takes
    // none.
    EXPECT_EQ(join.joins, join.cycles_before - 1);
    if (c.long_exchanges >= 0) {
      EXPECT_EQ(join.long_exchanges, c.long_exchanges);
    }
    // The walk starts at square 1 and goes first to its lower partner.
    ASSERT_FALSE(join.tour.empty());
    EXPECT_EQ(join.tour.front(), 1);
    // A closed tour can be written from any square and in two directions. Fixing both gives one
    // spelling: kTour6x6 runs 1, 9, ... 14, not 1, 14, ... 9.
    EXPECT_LT(join.tour[1], join.tour.back());
    // The moves it reports as its own are exactly the tour's moves that
    // were not given.
    std::set<std::pair<int32_t, int32_t>> fresh;
    const auto given = move_set(moves_of(c.cycles));
    for (const auto& move : move_set(moves_of({join.tour}))) {
      // Only moves of the final tour count here, so one that a join added and a later join dropped
      // again must not be reported.
      if (given.count(move) == 0) fresh.insert(move);
    }
    EXPECT_EQ(move_set(join.added), fresh);
  }
}

TEST(RepairToTwoFactor, MendsSquaresWithTooFewOrTooManyMovesAsLittleAsItCan) {
  // Square 15 of the tour loses both moves: its two partners are left on
  // one move each, and the shortest repair puts the two moves back.
  std::vector<SquarePair> tour_moves = moves_of({kTour6x6});
  std::vector<SquarePair> without_15;
  for (const SquarePair& m : tour_moves) {
    if (m.a != 15 && m.b != 15) without_15.push_back(m);
  }
  Repair repair = repair_to_two_factor(6, 6, without_15);
  ASSERT_EQ(repair.problem, "");
  // The three are 15, left on no move, and its partners 4 and 11, left on one each. Only 4-15 and
  // 15-11 can mend them with two additions.
  EXPECT_EQ(repair.squares_repaired, 3);
  EXPECT_EQ(repair.moves_added, 2);
  EXPECT_EQ(repair.moves_dropped, 0);
  EXPECT_EQ(move_set(6, 6, repair.two_factor), move_set(tour_moves));

  // Square 15 gains two moves, to squares that then have three: dropping
  // the two moves between squares with too many mends all three.
  std::vector<SquarePair> with_four = tour_moves;
  // Square 15 now has four moves, and 7 and 26 have three each: four move ends too many. A dropped
  // move removes two ends, so two drops are the least possible.
  with_four.push_back({15, 7});   // 15 is at (3, 3), 7 at (1, 2)
  with_four.push_back({15, 26});  // 26 at (2, 5)
  repair = repair_to_two_factor(6, 6, with_four);
  ASSERT_EQ(repair.problem, "");
  EXPECT_EQ(repair.squares_repaired, 3);
  EXPECT_EQ(repair.moves_dropped, 2);
  EXPECT_EQ(repair.moves_added, 0);
  EXPECT_EQ(move_set(6, 6, repair.two_factor), move_set(tour_moves));
}

TEST(RepairToTwoFactor, AnyStartBecomesAVerifiedTourOnBoardsThatHaveOne) {
  // Nothing chosen, everything chosen, and random choices of a tenth to a
  // half of the moves, on boards from the smallest with a tour up.
  const std::pair<int32_t, int32_t> boards[] = {{5, 6}, {6, 5}, {6, 6}, {3, 10}, {3, 12}, {8, 8}, {7, 10}, {12, 10}};
  // The seed is fixed, so each run makes the same choices. The generator carries on across trials
  // and boards, so changing the list of boards or the number of trials changes the choices that
  // follow.
  std::minstd_rand random(19);
  for (const auto& [nrow, ncolumn] : boards) {
    for (int trial = 0; trial < 60; ++trial) {
      // Trial 0 takes no move, trial 1 takes every move, and the others take 10 to 50 percent.
      const uint32_t percent = trial == 0 ? 0 : trial == 1 ? 100 : 10 + static_cast<uint32_t>(random() % 41);
      std::vector<SquarePair> moves;
      for (int32_t s = 1; s <= nrow * ncolumn; ++s) {
        for (int d = 0; d < 8; ++d) {
          const int32_t t = leaper_target(nrow, ncolumn, s, d);
          // Looking only from the lower square lists a move once, not again in reverse.
          if (t > s && random() % 100 < percent) moves.push_back({s, t});
        }
      }
      SCOPED_TRACE(std::to_string(nrow) + "x" + std::to_string(ncolumn) + " trial " + std::to_string(trial));
      const Repair repair = repair_to_two_factor(nrow, ncolumn, moves);
      ASSERT_EQ(repair.problem, "");
      const auto before = move_set(moves);
      const auto after = move_set(nrow, ncolumn, repair.two_factor);
      int64_t added = 0;
      for (const auto& move : after) added += before.count(move) == 0;
      EXPECT_EQ(repair.moves_added, added);
      // What is left of the old moves is after - added, and the rest was dropped: with 40 moves
      // before, 6 added and 36 after, 30 were kept and 10 dropped. The unsigned sum cannot wrap,
      // as the moves kept never exceed those before.
      EXPECT_EQ(repair.moves_dropped, static_cast<int64_t>(before.size() + added - after.size()));
      const Join join = join_cycles(nrow, ncolumn, repair.two_factor);
      ASSERT_EQ(join.problem, "");
      EXPECT_EQ(verify_closed_tour(nrow, ncolumn, join.tour), "");
    }
  }
}

TEST(RepairAndJoin, SayWhyWhereThereIsNoTour) {
  struct Case {
    const char* name;
    int32_t nrow, ncolumn;
    std::vector<SquarePair> moves;
    const char* repair_problem;  // a part of it; "" for none
    const char* join_problem;
  };
  // A move joins a light and a dark square, so the 13 and 12 of a 5 x 5 board cannot all get two.
  // On the board two across, a corner has just one move. The last three boards pass the repair and
  // fail only in the join.
  const Case cases[] = {
      {"a move that is not a leaper's", 6, 6, {{1, 2}}, "not a leaper move", ""},
      {"a square off the board", 6, 6, {{36, 37}}, "not a leaper move", ""},
      {"an odd board: more light squares than dark", 5, 5, {}, "cannot be given two moves", ""},
      {"a board two squares across", 2, 8, {}, "cannot be given two moves", ""},
      {"a 4 x 4 board: 2-factors, but no tour", 4, 4, {}, "", "cycles are left"},
      {"a 4 x 6 board", 4, 6, {}, "", "cycles are left"},
      {"the 3 x 8 board", 3, 8, {}, "", "cycles are left"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Repair repair = repair_to_two_factor(c.nrow, c.ncolumn, c.moves);
    // Searching for an empty text succeeds in any string, so an empty expectation needs the exact
    // comparison below instead. Where the repair fails there is no 2-factor to join, and the case
    // ends here.
    if (*c.repair_problem != '\0') {
      EXPECT_NE(repair.problem.find(c.repair_problem), std::string::npos) << repair.problem;
      continue;
    }
    ASSERT_EQ(repair.problem, "");
    const Join join = join_cycles(c.nrow, c.ncolumn, repair.two_factor);
    EXPECT_NE(join.problem.find(c.join_problem), std::string::npos) << join.problem;
    EXPECT_TRUE(join.tour.empty());
  }
  // Join refuses what is not a 2-factor.
  MoveMask one_short = repair_to_two_factor(6, 6, moves_of({kTour6x6})).two_factor;
  // Index 14 is square 15; zero clears all its directions, while the other squares keep theirs.
  one_short[14] = 0;
  EXPECT_NE(join_cycles(6, 6, one_short).problem.find("square 15 is on 0 moves"), std::string::npos);
}

// 1-9 is a step, given in both directions; 14-1 closes the tour; 36-23 is a step, and 36-28 is one
// taken backwards. 1-5 must go although both squares are on the tour, because 9 lies between them.
// Comparing as sets leaves open whether the repeated 1-9 is returned once or twice.
TEST(MovesInTour, KeepsTheStepsAndTheClosingStepOnly) {
  const std::vector<SquarePair> among = {{1, 9}, {9, 1}, {14, 1}, {1, 5}, {36, 23}, {36, 28}};
  EXPECT_EQ(move_set(moves_in_tour(36, kTour6x6, among)),
            (std::set<std::pair<int32_t, int32_t>>{{1, 9}, {1, 14}, {23, 36}, {28, 36}}));
}

}  // namespace

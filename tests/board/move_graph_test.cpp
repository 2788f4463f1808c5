/*
 * Checks how a board's leaper moves are stored: as a symmetric 0/1 matrix and as one ascending
 * list of targets per square. The builders take the board from this_run() and leave their results
 * there, so the parameters are set before each build. Expected values come from known pair counts,
 * a written-out table or a search by coordinates. The last two tests allocate and release matrices
 * directly, without building any moves.
 */
#include "board/move_graph.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <set>
#include <vector>

#include "params/parameters.h"
#include "support/network_fixture.h"
#include "control/run.h"

namespace {

// Looks only above the diagonal, so a move stored in both directions counts once.
int count_pairs() {
  int pairs = 0;
  for (int32_t i = 1; i <= this_run().parameters.N; ++i) {
    for (int32_t j = i + 1; j <= this_run().parameters.N; ++j) pairs += this_run().adjacency[i][j];
  }
  return pairs;
}

class MoveGraph : public ::testing::Test {
 protected:
  void build(int32_t nrow, int32_t ncolumn) {
    // Released first, so that one test can build several boards in turn; TearDown releases the
    // last.
    release_board();
    this_run().parameters = with_board(Parameters{}, nrow, ncolumn);
    build_move_graph();
  }
  void TearDown() override { release_board(); }
};

TEST_F(MoveGraph, PairCounts) {
  struct Case {
    int32_t nrow, ncolumn;
    int pairs;
  };
  // An r x c board with both sides at least 2 has 2((r-1)(c-2) + (r-2)(c-1)) pairs: 3 x 4 gives
  // 2(4 + 3) = 14, 8 x 8 gives 2(42 + 42) = 168.
  const Case cases[] = {{3, 4, 14}, {4, 3, 14}, {5, 5, 48}, {6, 6, 80}, {8, 8, 168},
                        {1, 9, 0},  {9, 1, 0},  {1, 1, 0},  {2, 2, 0},  {0, 5, 0},
                        {-2, -3, 0}, {2, 3, 2}};
  for (const Case& c : cases) {
    build(c.nrow, c.ncolumn);
    EXPECT_EQ(count_pairs(), c.pairs) << c.nrow << " x " << c.ncolumn;
  }
}

TEST_F(MoveGraph, ThreeByFourMatchesTheKnownAdjacency) {
  build(3, 4);
  const std::map<int, std::set<int>> expected = {
      {1, {6, 8}},     {2, {7, 9}},    {3, {4, 8}},  {4, {3, 9, 11}}, {5, {10, 12}}, {6, {1, 7, 11}},
      {7, {2, 6, 12}}, {8, {1, 3}},    {9, {2, 4, 10}}, {10, {5, 9}}, {11, {4, 6}},   {12, {5, 7}}};
  for (int32_t i = 1; i <= 12; ++i) {
    std::set<int> row;
    for (int32_t j = 1; j <= 12; ++j) {
      EXPECT_EQ(this_run().adjacency[i][j], this_run().adjacency[j][i]) << i << "," << j;
      if (this_run().adjacency[i][j] != 0) {
        EXPECT_EQ(this_run().adjacency[i][j], 1);
        row.insert(j);
      }
    }
    EXPECT_EQ(row, expected.at(i)) << "square " << i;
    // The list of square i is the half-open range from move_start[i] to move_start[i + 1], so the
    // last square needs an entry at N + 1.
    std::vector<int> listed(this_run().move_targets.begin() + this_run().move_start[i], this_run().move_targets.begin() + this_run().move_start[i + 1]);
    EXPECT_EQ(listed, std::vector<int>(row.begin(), row.end())) << "ascending move list of square " << i;
  }
}

// Every square's list against the squares a leaper's step away, found by
// coordinates, on boards small and large enough to have inner squares, and
// with N short of the whole board (as when NROW * NCOLUMN wraps round).
TEST_F(MoveGraph, ListsHoldExactlyTheSquaresOneLeapAway) {
  for (int32_t nrow = 1; nrow <= 9; ++nrow) {
    for (int32_t ncolumn = 1; ncolumn <= 9; ++ncolumn) {
      // On a 5 x 5 board the cut nrow + 3 = 8 leaves N = 17: three full lines of five and two
      // squares of the fourth.
      for (const int32_t cut : {0, 1, nrow + 3, 2 * nrow}) {
        release_board();
        Parameters p = with_board(Parameters{}, nrow, ncolumn);
        if (cut >= p.N) continue;
        p.N -= cut;
        this_run().parameters = p;
        build_move_lists();
        for (int32_t s = 1; s <= p.N; ++s) {
          std::vector<int> expected;
          for (int32_t t = 1; t <= p.N; ++t) {
            const int dx = std::abs((s - 1) % nrow - (t - 1) % nrow);
            const int dy = std::abs((s - 1) / nrow - (t - 1) / nrow);
            if ((dx == 1 && dy == 2) || (dx == 2 && dy == 1)) expected.push_back(t);
          }
          const auto& run = this_run();
          const std::vector<int> listed(run.move_targets.begin() + run.move_start[s],
                                        run.move_targets.begin() + run.move_start[s + 1]);
          EXPECT_EQ(listed, expected) << nrow << " x " << ncolumn << ", N " << p.N << ", square " << s;
        }
      }
    }
  }
}

TEST_F(MoveGraph, AllocatedMatrixReadsZero) {
  this_run().parameters = with_board(Parameters{}, 7, 5);
  SquareMatrix m = allocate_matrix(35);
  int nonzero = 0;
  for (int32_t i = 1; i <= 35; ++i) {
    for (int32_t j = 1; j <= 35; ++j) nonzero += m[i][j] != 0;
  }
  EXPECT_EQ(nonzero, 0);
  // Usable rows run from 1 to 35; the slots on either side, 0 and 36, hold null.
  EXPECT_EQ(m[0], nullptr);
  EXPECT_EQ(m[36], nullptr);
  release_matrix(m);
  EXPECT_EQ(m, nullptr);
}

TEST_F(MoveGraph, SmallNegativeOrdersAllocateAnEmptyTable) {
  for (int32_t order : {0, -1, -2}) {
    // N is kept equal to the order allocated, as release_matrix is handed the matrix without its
    // order.
    this_run().parameters.N = order;
    SquareMatrix m = allocate_matrix(order);
    EXPECT_NE(m, nullptr) << order;
    release_matrix(m);
  }
}

}  // namespace

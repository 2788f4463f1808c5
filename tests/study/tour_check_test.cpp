#include "study/tour_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "control/console.h"
#include "study/move_shape.h"
#include "study/seeded_run.h"
#include "support/network_fixture.h"

namespace {

// The 6 x 6 tour that the typical parameters find from seed 3, as the walk
// prints it (without the return to square 1).
const std::vector<int32_t> kTour6x6 = {1,  9, 5,  18, 29, 33, 22, 30, 34, 26, 13, 2,  10, 6,  17, 28, 36, 23,
                                       12, 4, 15, 11, 24, 35, 27, 31, 20, 7,  3,  16, 8,  19, 32, 21, 25, 14};

// The numbered board read back into the tour: the k-th number printed is
// that of square k.
std::vector<int32_t> squares_by_number(const std::string& board) {
  std::istringstream in(board);
  std::vector<int32_t> numbers;
  int32_t value = 0;
  while (in >> value) numbers.push_back(value);
  std::vector<int32_t> squares(numbers.size());
  for (size_t i = 0; i < numbers.size(); ++i) squares[numbers[i] - 1] = static_cast<int32_t>(i) + 1;
  return squares;
}

// Tours that the network finds on boards that are not square: the core's
// numbering and the checker's geometry must agree, and the numbered board
// must put each number on its square.
TEST(VerifyTour, AcceptsTheNetworksToursOnOblongBoards) {
  for (auto [nrow, ncolumn] : {std::pair{6, 5}, std::pair{5, 6}, std::pair{8, 6}}) {
    const Parameters p = with_board(typical_parameters(), nrow, ncolumn);
    bool found = false;
    for (uint32_t seed = 0; seed < 400 && !found; ++seed) {
      console_silence(true);
      const SeededRun run = run_seeded(p, seed);
      console_silence(false);
      if (run.outcome != Outcome::kTour) continue;
      found = true;
      const MoveShape shape = shape_of(p.N, run.moves);
      ASSERT_EQ(shape.cycle_squares.size(), 1u) << nrow << "x" << ncolumn << " seed " << seed;
      const std::vector<int32_t>& tour = shape.cycle_squares.front();
      EXPECT_EQ(verify_tour(nrow, ncolumn, tour), "") << nrow << "x" << ncolumn << " seed " << seed;
      EXPECT_NE(verify_tour(ncolumn, nrow, tour), "")
          << "the transposed board must not fit, " << nrow << "x" << ncolumn;
      const std::string board = numbered_board(nrow, ncolumn, tour);
      EXPECT_EQ(std::count(board.begin(), board.end(), '\n'), ncolumn) << board;
      EXPECT_EQ(squares_by_number(board), tour) << board;
    }
    release_run_state();
    EXPECT_TRUE(found) << "no tour on " << nrow << "x" << ncolumn << " in 400 seeds";
  }
}

TEST(NumberedBoard, SixBySixFromSeedThree) {
  EXPECT_EQ(numbered_board(6, 6, kTour6x6),
            "  1 12 29 20  3 14\n"
            " 28 31  2 13 22 19\n"
            " 11 36 21 30 15  4\n"
            " 32 27 34  7 18 23\n"
            " 35 10 25 16  5  8\n"
            " 26 33  6  9 24 17\n");
}

}  // namespace

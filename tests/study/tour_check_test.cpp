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

namespace {

// Whether the w x h board has a closed tour, by a complete search: paths
// from square 0, cut off when an unvisited square has fewer than two ways
// left to be passed through.
class ClosedTourSearch {
 public:
  ClosedTourSearch(int w, int h) : w_(w), h_(h), n_(w * h), visited_(static_cast<size_t>(w * h), false) {
    for (int s = 0; s < n_; ++s) {
      std::vector<int> next;
      for (auto [dx, dy] : {std::pair{1, 2}, {2, 1}, {2, -1}, {1, -2}, {-1, -2}, {-2, -1}, {-2, 1}, {-1, 2}}) {
        const int x = s % w_ + dx;
        const int y = s / w_ + dy;
        if (x >= 0 && x < w_ && y >= 0 && y < h_) next.push_back(y * w_ + x);
      }
      moves_.push_back(next);
    }
  }

  bool found() {
    if (n_ < 3) return false;
    visited_[0] = true;
    return extend(0, 1);
  }

 private:
  bool extend(int at, int length) {
    if (length == n_) return std::count(moves_[at].begin(), moves_[at].end(), 0) > 0;
    for (int s = 0; s < n_; ++s) {
      if (visited_[s]) continue;
      // Ways through s: unvisited neighbours, the path's end and square 0.
      int ways = 0;
      for (int t : moves_[s]) ways += !visited_[t] || t == at || t == 0;
      if (ways < 2) return false;
    }
    for (int next : moves_[at]) {
      if (visited_[next]) continue;
      visited_[next] = true;
      if (extend(next, length + 1)) return true;
      visited_[next] = false;
    }
    return false;
  }

  int w_, h_, n_;
  std::vector<bool> visited_;
  std::vector<std::vector<int>> moves_;
};

TEST(NoClosedTour, AgreesWithACompleteSearchOnSmallBoards) {
  for (int w = 1; w <= 10; ++w) {
    for (int h = 1; h <= 10; ++h) {
      if (w * h > 30) continue;
      const bool tour = ClosedTourSearch(w, h).found();
      const std::string reason = no_closed_tour_reason(w, h);
      EXPECT_EQ(reason.empty(), tour) << w << "x" << h << ": " << reason;
    }
  }
}

TEST(NoClosedTour, NamesTheReason) {
  struct Case {
    int32_t nrow, ncolumn;
    const char* reason;  // a part of it; "" for a board that has a tour
  };
  const Case cases[] = {
      {5, 5, "odd number of squares (25)"}, {7, 9, "odd number of squares (63)"}, {1, 8, "one square across"},
      {8, 1, "one square across"},          {2, 10, "two squares across"},        {12, 2, "two squares across"},
      {4, 10, "four squares across"},       {9, 4, "four squares across"},        {3, 4, "3 x 4, 3 x 6 and 3 x 8"},
      {6, 3, "3 x 4, 3 x 6 and 3 x 8"},     {3, 8, "3 x 4, 3 x 6 and 3 x 8"},     {0, 8, "no squares"},
      {3, 10, ""},                          {12, 3, ""},                          {5, 6, ""},
      {8, 8, ""},                           {60, 60, ""},                         {46340, 46340, ""},
  };
  for (const Case& c : cases) {
    const std::string reason = no_closed_tour_reason(c.nrow, c.ncolumn);
    if (std::string(c.reason).empty()) {
      EXPECT_EQ(reason, "") << c.nrow << "x" << c.ncolumn;
    } else {
      EXPECT_NE(reason.find(c.reason), std::string::npos) << c.nrow << "x" << c.ncolumn << ": " << reason;
    }
  }
}

}  // namespace

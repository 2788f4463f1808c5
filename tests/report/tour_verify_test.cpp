#include "report/tour_verify.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace {

// The 6 x 6 tour that the typical parameters find from seed 3, as the walk
// prints it (without the return to square 1).
const std::vector<int32_t> kTour6x6 = {1,  9, 5,  18, 29, 33, 22, 30, 34, 26, 13, 2,  10, 6,  17, 28, 36, 23,
                                       12, 4, 15, 11, 24, 35, 27, 31, 20, 7,  3,  16, 8,  19, 32, 21, 25, 14};

// An open tour of the 4 x 3 board (NROW 4, NCOLUMN 3), which has no closed
// one: every step is a move, but square 12 is not a move from square 1.
const std::vector<int32_t> kOpenTour4x3 = {1, 7, 9, 2, 8, 10, 3, 5, 11, 4, 6, 12};

TEST(VerifyClosedTour, AcceptsClosedToursInAnyRotationAndDirection) {
  EXPECT_EQ(verify_closed_tour(6, 6, kTour6x6), "");
  std::vector<int32_t> rotated = kTour6x6;
  std::rotate(rotated.begin(), rotated.begin() + 17, rotated.end());
  EXPECT_EQ(verify_closed_tour(6, 6, rotated), "");
  std::vector<int32_t> reversed(kTour6x6.rbegin(), kTour6x6.rend());
  EXPECT_EQ(verify_closed_tour(6, 6, reversed), "");
}

TEST(VerifyClosedTour, RejectsCorruptedTours) {
  struct Case {
    const char* name;
    int32_t nrow, ncolumn;
    std::vector<int32_t> squares;
    const char* reason;  // a part of the expected message
  };
  auto changed = [](auto change) {
    std::vector<int32_t> squares = kTour6x6;
    change(squares);
    return squares;
  };
  const Case cases[] = {
      {"two neighbours swapped", 6, 6, changed([](auto& s) { std::swap(s[4], s[5]); }), "not a leaper move"},
      {"a square repeated in place of another", 6, 6, changed([](auto& s) { s[10] = s[3]; }), "visited twice"},
      {"a square left out", 6, 6, changed([](auto& s) { s.pop_back(); }), "35 squares, the board 36"},
      {"a square added", 6, 6, changed([](auto& s) { s.push_back(1); }), "37 squares"},
      {"square 0", 6, 6, changed([](auto& s) { s[7] = 0; }), "square 0 is not on the board"},
      {"square N + 1", 6, 6, changed([](auto& s) { s[7] = 37; }), "square 37 is not on the board"},
      {"the right squares in a scrambled order", 6, 6, changed([](auto& s) { std::sort(s.begin(), s.end()); }),
       "not a leaper move"},
      {"an open tour that does not close", 4, 3, kOpenTour4x3, "the closing step from square 12 to square 1"},
      {"a tour read on a board of the same size and another shape", 4, 9, kTour6x6, "not a leaper move"},
      {"a board without squares", 0, 6, {}, "no squares"},
      {"one square cannot close on itself", 1, 1, {1}, "closing step"},
  };
  for (const Case& c : cases) {
    const std::string problem = verify_closed_tour(c.nrow, c.ncolumn, c.squares);
    EXPECT_NE(problem.find(c.reason), std::string::npos) << c.name << ": got '" << problem << "'";
  }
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

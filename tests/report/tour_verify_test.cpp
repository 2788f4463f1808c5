#include "report/tour_verify.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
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

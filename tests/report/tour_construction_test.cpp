#include "report/tour_construction.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "report/tour_verify.h"

namespace {

std::string board_name(int32_t nrow, int32_t ncolumn) { return std::to_string(nrow) + "x" + std::to_string(ncolumn); }

int32_t target_of(int32_t nrow, int32_t ncolumn, int32_t s, int d) { return leaper_target(nrow, ncolumn, s, d); }

// The squares of `moves` in the order of its cycle through square 1; fewer
// than the board's squares when the moves are not one cycle, and empty when
// a square is not on exactly two moves.
std::vector<int32_t> cycle_from_1(int32_t nrow, int32_t ncolumn, const MoveMask& moves) {
  for (uint8_t m : moves) {
    if (__builtin_popcount(m) != 2) return {};
  }
  std::vector<int32_t> squares;
  int32_t previous = 0;
  int32_t current = 1;
  do {
    squares.push_back(current);
    int32_t next = 0;
    for (int d = 0; d < 8 && next == 0; ++d) {
      const int32_t t = target_of(nrow, ncolumn, current, d);
      if ((moves[current - 1] & (1u << d)) != 0 && t != previous) next = t;
    }
    previous = current;
    current = next;
  } while (current != 1 && squares.size() <= moves.size());
  return squares;
}

void add(int32_t nrow, int32_t ncolumn, MoveMask& moves, int32_t a, int32_t b) {
  for (int d = 0; d < 8; ++d) {
    if (target_of(nrow, ncolumn, a, d) == b) moves[a - 1] = static_cast<uint8_t>(moves[a - 1] | (1u << d));
    if (target_of(nrow, ncolumn, b, d) == a) moves[b - 1] = static_cast<uint8_t>(moves[b - 1] | (1u << d));
  }
}

// Moves of `moves` that `other` does not have.
int64_t not_in(const MoveMask& moves, const MoveMask& other) {
  int64_t count = 0;
  for (size_t i = 0; i < moves.size(); ++i) count += __builtin_popcount(moves[i] & ~other[i]);
  return count / 2;
}

// Every closed tour of the board, each once per direction, by a complete
// search from square 1, cut off when an unvisited square has fewer than two
// ways left to be passed through.
std::vector<MoveMask> all_tours(int32_t nrow, int32_t ncolumn) {
  const int32_t n = nrow * ncolumn;
  std::vector<MoveMask> tours;
  std::vector<int32_t> path = {1};
  std::vector<bool> seen(static_cast<size_t>(n) + 1, false);
  seen[1] = true;
  auto passable = [&]() {
    for (int32_t s = 1; s <= n; ++s) {
      if (seen[s]) continue;
      int ways = 0;
      for (int d = 0; d < 8; ++d) {
        const int32_t t = target_of(nrow, ncolumn, s, d);
        ways += t != 0 && (!seen[t] || t == path.back() || t == 1);
      }
      if (ways < 2) return false;
    }
    return true;
  };
  auto extend = [&](auto&& self) -> void {
    const int32_t at = path.back();
    for (int d = 0; d < 8; ++d) {
      const int32_t t = target_of(nrow, ncolumn, at, d);
      if (t == 0) continue;
      if (t == 1 && static_cast<int32_t>(path.size()) == n) {
        MoveMask tour(static_cast<size_t>(n), 0);
        for (size_t k = 0; k < path.size(); ++k) add(nrow, ncolumn, tour, path[k], path[(k + 1) % path.size()]);
        tours.push_back(tour);
      }
      if (seen[t]) continue;
      seen[t] = true;
      path.push_back(t);
      if (passable()) self(self);
      path.pop_back();
      seen[t] = false;
    }
  };
  extend(extend);
  return tours;
}

TEST(ConstructedTour, IsAClosedTourOfEveryBoardWithBothSidesAtLeastFive) {
  // Every block size and every seam between two of them occurs up to 40
  // squares a side: the sides are cut the same way further on.
  for (int32_t nrow = 1; nrow <= 40; ++nrow) {
    for (int32_t ncolumn = 1; ncolumn <= 40; ++ncolumn) {
      const MoveMask moves = constructed_tour(nrow, ncolumn);
      if (nrow < 5 || ncolumn < 5 || (nrow % 2 == 1 && ncolumn % 2 == 1)) {
        EXPECT_TRUE(moves.empty()) << board_name(nrow, ncolumn);
        continue;
      }
      EXPECT_EQ(verify_closed_tour(nrow, ncolumn, cycle_from_1(nrow, ncolumn, moves)), "") << board_name(nrow, ncolumn);
    }
  }
  for (auto [nrow, ncolumn] : {std::pair{6, 1001}, std::pair{1001, 8}, std::pair{7, 600}, std::pair{123, 98}}) {
    EXPECT_EQ(verify_closed_tour(nrow, ncolumn, cycle_from_1(nrow, ncolumn, constructed_tour(nrow, ncolumn))), "")
        << board_name(nrow, ncolumn);
  }
}

TEST(ClosestThinTour, FindsATourExactlyOnTheBoardsThatHaveOne) {
  for (int32_t length = 3; length <= 40; ++length) {
    for (bool across : {true, false}) {
      const int32_t nrow = across ? 3 : length;
      const int32_t ncolumn = across ? length : 3;
      const size_t n = static_cast<size_t>(nrow * ncolumn);
      MoveMask moves(n, 0);
      const bool found = closest_thin_tour(nrow, ncolumn, std::vector<uint8_t>(n, 0), &moves);
      EXPECT_EQ(found, no_closed_tour_reason(nrow, ncolumn).empty()) << board_name(nrow, ncolumn);
      if (found) {
        EXPECT_EQ(verify_closed_tour(nrow, ncolumn, cycle_from_1(nrow, ncolumn, moves)), "") << board_name(nrow, ncolumn);
      } else {
        EXPECT_EQ(moves, MoveMask(n, 0)) << "left as it was, " << board_name(nrow, ncolumn);
      }
    }
  }
}

TEST(ClosestThinTour, TakesAsFewMovesAsACompleteSearchFinds) {
  // Random sets of moves, and a tour with a few of its moves swapped for
  // others: the program's tour lacks as few of them as the best of all tours.
  std::minstd_rand random(7);
  for (auto [nrow, ncolumn] : {std::pair{3, 10}, std::pair{12, 3}}) {
    const std::vector<MoveMask> tours = all_tours(nrow, ncolumn);
    ASSERT_FALSE(tours.empty());
    const size_t n = static_cast<size_t>(nrow * ncolumn);
    for (int trial = 0; trial < 12; ++trial) {
      MoveMask given(n, 0);
      if (trial % 2 == 0) {
        for (int32_t s = 1; s <= nrow * ncolumn; ++s) {
          for (int d = 0; d < 8; ++d) {
            const int32_t t = target_of(nrow, ncolumn, s, d);
            if (t > s && random() % 3 == 0) add(nrow, ncolumn, given, s, t);
          }
        }
      } else {
        given = tours[random() % tours.size()];
        for (int k = 0; k < 3; ++k) {
          const int32_t s = static_cast<int32_t>(random() % n) + 1;
          given[s - 1] = 0;
          for (int d = 0; d < 8; ++d) {
            const int32_t t = target_of(nrow, ncolumn, s, d);
            if (t != 0 && random() % 2 == 0) add(nrow, ncolumn, given, s, t);
          }
        }
      }
      int64_t best = INT64_MAX;
      for (const MoveMask& tour : tours) best = std::min(best, not_in(tour, given));
      MoveMask moves = given;
      ASSERT_TRUE(closest_thin_tour(nrow, ncolumn, std::vector<uint8_t>(n, 0), &moves));
      SCOPED_TRACE(board_name(nrow, ncolumn) + " trial " + std::to_string(trial) + ", of " +
                   std::to_string(tours.size()) + " tours");
      EXPECT_EQ(verify_closed_tour(nrow, ncolumn, cycle_from_1(nrow, ncolumn, moves)), "");
      EXPECT_EQ(not_in(moves, given), best);
    }
  }
}

TEST(ClosestThinTour, ChangesOnlyTheSquaresNotHeld) {
  // Two tours of 3 x 10 one after the other on 3 x 20 meet across the line
  // between y = 10 and y = 11. Held but for the lines near it, the tour
  // keeps every held square's moves forward; held everywhere, there is none.
  MoveMask tour(30, 0);
  ASSERT_TRUE(closest_thin_tour(3, 10, std::vector<uint8_t>(30, 0), &tour));
  MoveMask two(60, 0);
  for (int32_t s = 1; s <= 30; ++s) {
    for (int d = 0; d < 8; ++d) {
      if ((tour[s - 1] & (1u << d)) == 0) continue;
      add(3, 20, two, s, target_of(3, 10, s, d));
      add(3, 20, two, s + 30, target_of(3, 10, s, d) + 30);
    }
  }
  for (int32_t reach : {0, 4}) {
    std::vector<uint8_t> held(60, 0);
    for (int32_t s = 1; s <= 60; ++s) {
      const int32_t y = (s - 1) / 3 + 1;
      held[s - 1] = y <= 10 - reach || y > 10 + reach;
    }
    MoveMask moves = two;
    const bool found = closest_thin_tour(3, 20, held, &moves);
    if (reach == 0) {
      EXPECT_FALSE(found);
      EXPECT_EQ(moves, two);
      continue;
    }
    ASSERT_TRUE(found);
    EXPECT_EQ(verify_closed_tour(3, 20, cycle_from_1(3, 20, moves)), "");
    for (int32_t s = 1; s <= 60; ++s) {
      if (held[s - 1] == 0) continue;
      for (int d = 0; d < 8; ++d) {
        const int32_t t = target_of(3, 20, s, d);
        if (t <= s) continue;
        EXPECT_EQ(moves[s - 1] & (1u << d), two[s - 1] & (1u << d)) << "square " << s << " to " << t;
      }
    }
    EXPECT_GT(not_in(moves, two), 0);
  }
}

}  // namespace

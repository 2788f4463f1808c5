#include "network/network.h"

#include <gtest/gtest.h>

#include <map>
#include <tuple>
#include <vector>

#include "board/move_graph.h"
#include "network/engine.h"
#include "support/network_fixture.h"
#include "control/run.h"

namespace {

TEST(Generator, SeedOneGivesTheKnownSequence) {
  seed_random(1);
  EXPECT_EQ(next_random(), 41);
  EXPECT_EQ(next_random(), 18467);
  EXPECT_EQ(next_random(), 6334);
}

TEST(StartPotential, DoublePrecisionValues) {
  this_run().parameters = typical_parameters();
  struct Case {
    int32_t r, expected;
  };
  // 23405 / 32767 * 21 is exactly 15.0 in double precision: 5, not 4.
  const Case cases[] = {{0, -10}, {16383, 0}, {16384, 0}, {23405, 5}, {32767, 11}};
  for (const Case& c : cases) EXPECT_EQ(start_potential(c.r), c.expected) << "r = " << c.r;

  std::map<int32_t, int> counts;
  for (int32_t r = 0; r <= 32767; ++r) ++counts[start_potential(r)];
  EXPECT_EQ(counts.size(), 22u);
  for (int32_t u = -10; u <= 10; ++u) EXPECT_TRUE(counts[u] == 1560 || counts[u] == 1561) << u << ": " << counts[u];
  EXPECT_EQ(counts[11], 1);
}

TEST(StartPotential, RangesThatWrap) {
  Parameters p;
  p.UMAX = 4;
  p.UMIN = 5;  // UMAX = UMIN - 1: the range is 0
  this_run().parameters = p;
  EXPECT_EQ(start_potential(0), 5);
  EXPECT_EQ(start_potential(32767), 5);
  p.UMAX = INT32_MAX;
  p.UMIN = INT32_MIN;  // the range wraps to 0 as well
  this_run().parameters = p;
  EXPECT_EQ(start_potential(20000), INT32_MIN);
  p.UMAX = INT32_MAX - 1;
  p.UMIN = 0;  // range 2^31 - 1: r = 32767 reaches it exactly
  this_run().parameters = p;
  EXPECT_EQ(start_potential(32767), INT32_MAX);
  p.UMAX = 1;
  p.UMIN = INT32_MIN + 1;  // the range wraps to -2^31 + 1: scaled down, the sum wraps up
  this_run().parameters = p;
  EXPECT_EQ(start_potential(32767), 2);
  EXPECT_EQ(start_potential(0), INT32_MIN + 1);
}

// Batches draw from the table, the program from start_potential: both the
// same for every draw, also where the range wraps or reaches -2^31.
TEST(StartPotential, TableHoldsEveryDrawsValue) {
  struct Clamps {
    int32_t umax, umin;
  };
  const Clamps cases[] = {{10, -10}, {4, 5}, {INT32_MAX, INT32_MIN}, {INT32_MAX - 1, 0},
                          {1, INT32_MIN + 1}, {0, INT32_MIN + 1}, {127, -128}};
  std::vector<int32_t> table(32768);
  for (const Clamps& c : cases) {
    Parameters p;
    p.UMAX = c.umax;
    p.UMIN = c.umin;
    this_run().parameters = p;
    list_start_potentials(table.data());
    int mismatches = 0;
    for (int32_t r = 0; r <= 32767; ++r) mismatches += table[static_cast<size_t>(r)] != start_potential(r);
    EXPECT_EQ(mismatches, 0) << "UMAX " << c.umax << ", UMIN " << c.umin;
  }
}

TEST(StartNetwork, OneDrawPerNeuronInVisitingOrder) {
  // Several starts in a row, under clamps that change in between: a batch's
  // later starts under the same clamps take the potentials from a table.
  // The draws come eight at a time: a board of 80 neurons and one of 76
  // (four left over), and the generator left where 80 or 76 draws leave it.
  const std::pair<int32_t, int32_t> clamps[] = {{10, -10}, {10, -10}, {10, -10}, {7, -30}, {7, -30}, {INT32_MAX, INT32_MIN}};
  uint32_t seed = 12345;
  for (const auto& [umax, umin] : clamps) {
    for (const auto& [nrow, ncolumn, expected] : {std::tuple{6, 6, 80}, std::tuple{7, 5, 76}}) {
      Parameters p = with_board(typical_parameters(), nrow, ncolumn);
      p.UMAX = umax;
      p.UMIN = umin;
      start_board(p, seed);
      const uint32_t after = this_run().random_state;
      refresh_network_tables();  // the start is the engine's; U and V are its view
      // Replay the generator over the literal lower-triangle scan.
      seed_random(seed);
      int neurons = 0;
      for (int32_t b = 1; b <= p.N; ++b) {
        for (int32_t a = 1; a <= p.N; ++a) {
          if (a > b && this_run().adjacency[a][b] == 1) {
            ++neurons;
            const int32_t start = start_potential(next_random());
            ASSERT_EQ(this_run().U[a][b], start) << a << "," << b << " seed " << seed;
            ASSERT_EQ(this_run().V[a][b], start > 0 ? 1 : 0);
            ASSERT_EQ(this_run().V[b][a], this_run().V[a][b]);
          } else if (a <= b) {
            ASSERT_EQ(this_run().U[a][b], 0);
          }
        }
      }
      EXPECT_EQ(neurons, expected);
      EXPECT_EQ(this_run().random_state, after) << "the start drew other than one number a neuron";
      seed = seed * 7 + 1;
    }
  }
  release_board();
}

TEST(StartNetwork, BoardWithoutPairsDrawsNothing) {
  start_board(with_board(typical_parameters(), 1, 7), 1);
  EXPECT_EQ(next_random(), 41) << "the generator was not advanced";
  for (int32_t i = 1; i <= 7; ++i)
    for (int32_t j = 1; j <= 7; ++j) EXPECT_EQ(this_run().U[i][j] | this_run().V[i][j], 0);
  release_board();
}

}  // namespace

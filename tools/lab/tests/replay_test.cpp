// The recorded replay against the literal neuron-by-neuron loop: the start,
// every sweep's flips and counts, the test sweeps and the end.
#include "replay.h"

#include <gtest/gtest.h>

#include "network/dynamics.h"
#include "support/network_fixture.h"

namespace {

// The chosen moves of the fixture's network (V below the diagonal), as
// flags over the replay's neuron list.
std::vector<bool> chosen_in_v(const Replay& replay) {
  const std::vector<int32_t> v = snapshot_v();
  const int32_t n = replay.parameters.N;
  std::vector<bool> chosen;
  for (const Move& move : replay.neurons) chosen.push_back(v[(move.a - 1) * n + (move.b - 1)] != 0);
  return chosen;
}

TEST(Replay, AgreesWithTheLiteralLoopSweepBySweep) {
  struct Case {
    const char* name;
    int32_t nrow, ncolumn, checker, check_max;
    uint32_t seed;
  };
  const Case cases[] = {
      {"6x6 seed 3: a tour after sweep 30", 6, 6, 10, 2000, 3},
      {"6x6 seed 0: a local minimum after sweep 40", 6, 6, 10, 2000, 0},
      {"8x6 seed 2, a test every 7 sweeps", 8, 6, 7, 2000, 2},
      {"6x6 seed 5, CHECKER 0: one test after the last sweep", 6, 6, 0, 45, 5},
      {"10x10 seed 1, stopped unsettled after 25 sweeps", 10, 10, 10, 25, 1},
      {"5x5 seed 4: no tour exists", 5, 5, 5, 60, 4},
  };
  for (const Case& c : cases) {
    Parameters p = with_board(typical_parameters(), c.nrow, c.ncolumn);
    p.CHECKER = c.checker;
    p.CHECK_MAX = c.check_max;
    Replay replay;
    ASSERT_EQ(record_replay(p, c.seed, &replay), "") << c.name;
    const SeededRun run = run_seeded(p, c.seed);
    release_run_state();
    EXPECT_EQ(replay.sweeps, run.sweeps) << c.name;
    EXPECT_EQ(replay.settled_at, run.settled_at) << c.name;
    ASSERT_EQ(replay.flips.size(), static_cast<size_t>(replay.sweeps)) << c.name;
    ASSERT_EQ(replay.chosen.size(), static_cast<size_t>(replay.sweeps) + 1) << c.name;

    // The literal loop from the same start, compared after every sweep.
    start_board(p, c.seed);
    std::vector<bool> state(replay.neurons.size(), false);
    for (int32_t i : replay.start) state[static_cast<size_t>(i)] = true;
    for (int64_t k = 0; k <= replay.sweeps; ++k) {
      if (k > 0) {
        plain_sweep();
        for (int32_t i : replay.flips[static_cast<size_t>(k - 1)]) state[static_cast<size_t>(i)] = !state[static_cast<size_t>(i)];
      }
      const std::vector<bool> model = chosen_in_v(replay);
      ASSERT_EQ(state, model) << c.name << ": sweep " << k;
      EXPECT_EQ(replay.chosen[static_cast<size_t>(k)], std::count(model.begin(), model.end(), true))
          << c.name << ": sweep " << k;
    }
    release_board();

    // The tests ran after every CHECKER-th sweep up to the end, and once
    // more after the last sweep when none passed there.
    std::vector<int64_t> tests;
    for (int64_t k = 1; c.checker != 0 && k <= replay.sweeps; ++k) {
      if (k % c.checker == 0) tests.push_back(k);
    }
    if (replay.settled_at < 0 || replay.settled_at != (tests.empty() ? -1 : tests.back())) {
      if (tests.empty() || tests.back() != replay.sweeps) tests.push_back(replay.sweeps);
    }
    EXPECT_EQ(replay.tests, tests) << c.name;
  }
}

TEST(Replay, ChosenCountsText) {
  Replay replay;
  replay.chosen = {40, 38, 36};
  EXPECT_EQ(chosen_counts_text(replay), "0 40\n1 38\n2 36\n");
}

}  // namespace

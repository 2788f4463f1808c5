// The recorded replay against the literal neuron-by-neuron loop: the start,
// every sweep's flips and counts, the test sweeps and the end.
#include "study/replay.h"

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

// The trace and the potentials' bands against the literal loop: after
// every sweep the flips, the chosen moves, the squares not on two of them
// and the histogram of U are counted off the tables here, and the bands
// rebuilt from the recorded changes are the bands of U.
TEST(Replay, TraceAndBandsAgreeWithTheLiteralLoop) {
  struct Case {
    const char* name;
    int32_t nrow, ncolumn, checker, check_max, umax, umin;
    uint32_t seed;
  };
  const Case cases[] = {
      {"6x6 seed 0: a local minimum after sweep 40", 6, 6, 10, 2000, 10, -10, 0},
      {"6x6 seed 3: a tour after sweep 30", 6, 6, 10, 2000, 10, -10, 3},
      {"8x6 seed 2, 25 sweeps unsettled", 8, 6, 0, 25, 10, -10, 2},
      {"6x6 seed 1, UMAX 100 UMIN -100: bins of six values", 6, 6, 10, 60, 100, -100, 1},
  };
  for (const Case& c : cases) {
    Parameters p = with_board(typical_parameters(), c.nrow, c.ncolumn);
    p.CHECKER = c.checker;
    p.CHECK_MAX = c.check_max;
    p.UMAX = c.umax;
    p.UMIN = c.umin;
    Replay replay;
    replay.record_trace = true;
    replay.record_bands = true;
    ASSERT_EQ(record_replay(p, c.seed, &replay), "") << c.name;
    release_run_state();
    ASSERT_EQ(replay.trace.size(), static_cast<size_t>(replay.sweeps) + 1) << c.name;
    ASSERT_EQ(replay.band_changes.size(), static_cast<size_t>(replay.sweeps)) << c.name;
    const TraceBins bins = trace_bins(p);
    const int32_t n = p.N;

    start_board(p, c.seed);
    std::vector<int32_t> v_before = snapshot_v();
    std::vector<uint8_t> bands = replay.start_bands;
    ASSERT_EQ(bands.size(), replay.neurons.size()) << c.name;
    for (int64_t k = 0; k <= replay.sweeps; ++k) {
      if (k > 0) {
        plain_sweep();
        for (int32_t code : replay.band_changes[static_cast<size_t>(k - 1)]) {
          uint8_t& band = bands[static_cast<size_t>(code / 3)];
          band = static_cast<uint8_t>((band + code % 3) % 3);
        }
      }
      const std::vector<int32_t> u = snapshot_u();
      const std::vector<int32_t> v = snapshot_v();
      int64_t flips = 0, chosen = 0;
      std::vector<int64_t> histogram(static_cast<size_t>(bins.count), 0);
      std::vector<int> degree(static_cast<size_t>(n) + 1, 0);
      for (size_t i = 0; i < replay.neurons.size(); ++i) {
        const Move& move = replay.neurons[i];
        const size_t at = static_cast<size_t>((move.a - 1) * n + (move.b - 1));
        flips += v[at] != v_before[at];
        if (v[at] != 0) {
          ++chosen;
          ++degree[static_cast<size_t>(move.a)];
          ++degree[static_cast<size_t>(move.b)];
        }
        // The bins by hand: values lowest ... lowest + width - 1 in the first.
        int64_t bin = 0;
        while (u[at] > bins.lowest + (bin + 1) * bins.width - 1) ++bin;
        ++histogram[static_cast<size_t>(bin)];
        const uint8_t band = u[at] < p.LTP ? 0 : u[at] > p.UTP ? 2 : 1;
        ASSERT_EQ(bands[i], band) << c.name << ": sweep " << k << ", neuron " << i;
      }
      int64_t not_two = 0;
      for (int32_t s = 1; s <= n; ++s) not_two += degree[static_cast<size_t>(s)] != 2;
      const TraceRow& row = replay.trace[static_cast<size_t>(k)];
      EXPECT_EQ(row.flips, flips) << c.name << ": sweep " << k;
      EXPECT_EQ(row.chosen, chosen) << c.name << ": sweep " << k;
      EXPECT_EQ(row.squares_not_two, not_two) << c.name << ": sweep " << k;
      ASSERT_EQ(row.histogram, histogram) << c.name << ": sweep " << k;
      v_before = v;
    }
    release_board();
    // A settled run ends with every square on two moves.
    if (replay.settled_at >= 0) {
      EXPECT_EQ(replay.trace.back().squares_not_two, 0) << c.name;
    }
  }
}

TEST(Replay, TraceBinsCoverThePotentialsInAtMostFortyBins) {
  struct Case {
    int32_t umin, umax;
    int64_t lowest, highest, width, count;
  };
  // From UMIN to UMAX + 1, where a start may lie.
  const Case cases[] = {
      {-10, 10, -10, 11, 1, 22},     // the typical parameters: one bin a value
      {-100, 100, -100, 101, 6, 34}, // 202 values, six to a bin, the last one of four
      {0, 38, 0, 39, 1, 40},         // exactly forty values
      {0, 39, 0, 40, 2, 21},         // one more: bins of two
      {5, -5, -5, 6, 1, 12},         // UMIN above UMAX: the range between them
      {-2147483647 - 1, 2147483647, -2147483648LL, 2147483648LL, 107374183, 40},
  };
  for (const Case& c : cases) {
    Parameters p = typical_parameters();
    p.UMIN = c.umin;
    p.UMAX = c.umax;
    const TraceBins b = trace_bins(p);
    EXPECT_EQ(b.lowest, c.lowest) << c.umin << ".." << c.umax;
    EXPECT_EQ(b.highest, c.highest) << c.umin << ".." << c.umax;
    EXPECT_EQ(b.width, c.width) << c.umin << ".." << c.umax;
    EXPECT_EQ(b.count, c.count) << c.umin << ".." << c.umax;
    EXPECT_LE(b.count, kTraceBins);
    EXPECT_GE(b.lowest + b.count * b.width - 1, b.highest) << "the bins reach the top";
    EXPECT_LT(b.lowest + (b.count - 1) * b.width, b.highest + 1) << "no empty bin past the top";
  }
}

TEST(Replay, TraceText) {
  Replay replay;
  replay.parameters = typical_parameters();
  replay.parameters.UMIN = -2;
  replay.parameters.UMAX = 1;
  replay.seed = 17;
  replay.trace = {{0, 5, 3, {1, 2, 0, 3, 0}}, {2, 4, 4, {0, 3, 1, 2, 0}}};
  EXPECT_EQ(trace_text(replay),
            "sweep,flips,chosen,squares_not_two,u_-2..-2,u_-1..-1,u_0..0,u_1..1,u_2..2,"
            "seed,NROW,NCOLUMN,A,UTP,LTP,UMAX,UMIN,CHECKER,CHECK_MAX\n"
            "0,0,5,3,1,2,0,3,0,17,6,6,1,3,-3,1,-2,10,2000\n"
            "1,2,4,4,0,3,1,2,0,17,6,6,1,3,-3,1,-2,10,2000\n");
}

TEST(Replay, ChosenCountsText) {
  Replay replay;
  replay.chosen = {40, 38, 36};
  EXPECT_EQ(chosen_counts_text(replay), "0 40\n1 38\n2 36\n");
}

}  // namespace

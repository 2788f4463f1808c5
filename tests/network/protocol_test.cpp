// The protocols other than the program's (network/protocol.h) against
// literal loops over the tables U, V and adjacency: the start of random
// outputs, the parallel schedule, and a run that stops when a sweep changes
// nothing, on every kernel.
#include "network/protocol.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "board/move_graph.h"
#include "control/console.h"
#include "control/run.h"
#include "control/run_loop.h"
#include "network/dynamics.h"
#include "network/network.h"
#include "support/network_fixture.h"

// Kernels by name in test names and failure messages.
void PrintTo(const SweepKernel& kernel, std::ostream* out);

namespace {

// The generator as the program defines it, kept apart from the run's.
int32_t literal_next(uint32_t* state) {
  *state = *state * 214013u + 2531011u;
  return static_cast<int32_t>((*state >> 16) & 0x7FFF);
}

// The published study's rule on a board: A 1, UTP 3, LTP 0, no clamping.
Parameters study_rule(int32_t nrow, int32_t ncolumn, int32_t check_max) {
  Parameters p = with_board(typical_parameters(), nrow, ncolumn);
  p.A = 1;
  p.UTP = 3;
  p.LTP = 0;
  p.UMAX = 2147483647;
  p.UMIN = -2147483647 - 1;
  p.CHECKER = 1;
  p.CHECK_MAX = check_max;
  return p;
}

// The parallel sweep read literally: every neuron's change from V as the
// sweep before left it (neuron_delta over whole rows and columns), then
// each update applied with those changes.
void literal_parallel_sweep() {
  const Run& run = this_run();
  const int32_t n = run.parameters.N;
  std::vector<std::tuple<int32_t, int32_t, int32_t>> changes;
  for (int32_t b = 1; b <= n; ++b) {
    for (int32_t a = b + 1; a <= n; ++a) {
      if (run.adjacency[a][b] == 1) changes.emplace_back(a, b, neuron_delta(a, b));
    }
  }
  refresh_network_tables();
  const Parameters& p = run.parameters;
  for (const auto& [a, b, delta] : changes) {
    int32_t x = static_cast<int32_t>(static_cast<uint32_t>(run.U[a][b]) + static_cast<uint32_t>(delta));
    if (x > p.UMAX) x = p.UMAX;
    if (x < p.UMIN) x = p.UMIN;
    int32_t v = run.V[a][b];
    if (x > p.UTP) v = 1;
    if (x < p.LTP) v = 0;
    set_neuron(find_neuron(a, b), x, v);
  }
}

// What a literal run under the still stop did: the sweep that changed
// nothing (0: none within CHECK_MAX), and whether the chosen moves then
// form one closed tour: every square on two moves, and following them
// from square 1 comes back after N moves.
struct LiteralRun {
  int64_t settled_at = 0;
  bool tour = false;
};

LiteralRun literal_still_run(Schedule schedule) {
  const Run& run = this_run();
  const int32_t n = run.parameters.N;
  LiteralRun result;
  for (int64_t i = 1; i <= run.parameters.CHECK_MAX; ++i) {
    const std::vector<int32_t> u = snapshot_u(), v = snapshot_v();
    if (schedule == Schedule::kParallel) {
      literal_parallel_sweep();
    } else {
      plain_sweep();
    }
    if (snapshot_u() == u && snapshot_v() == v) {
      result.settled_at = i;
      break;
    }
  }
  if (result.settled_at == 0) return result;
  refresh_network_tables();
  for (int32_t s = 1; s <= n; ++s) {
    int32_t degree = 0;
    for (int32_t t = 1; t <= n; ++t) degree += run.V[s][t];
    if (degree != 2) return result;
  }
  int32_t previous = 0, square = 1;
  for (int32_t step = 0; step < n; ++step) {
    int32_t next = 0;
    for (int32_t t = 1; t <= n && next == 0; ++t) {
      if (run.V[square][t] == 1 && t != previous) next = t;
    }
    previous = square;
    square = next;
    if (square == 1 && step + 1 < n) return result;  // a shorter cycle
  }
  result.tour = square == 1;
  return result;
}

// Restores the program's protocol however a test ends.
struct ProtocolScope {
  explicit ProtocolScope(const Protocol& protocol) { this_run().protocol = protocol; }
  ~ProtocolScope() { this_run().protocol = Protocol{}; }
};

TEST(StartOfOutputs, OneDrawPerNeuronInVisitingOrder) {
  const ProtocolScope scope(Protocol{StartRule::kOutputs, Schedule::kSequential, StopRule::kTest});
  int chosen = 0, neurons = 0;
  for (const auto& [nrow, ncolumn, seed] : {std::tuple{6, 6, 3u}, std::tuple{8, 5, 77u}, std::tuple{3, 4, 4294967295u}}) {
    start_board(with_board(typical_parameters(), nrow, ncolumn), seed);
    refresh_network_tables();
    const ::Run& run = this_run();
    uint32_t state = seed;
    for (int32_t b = 1; b <= run.parameters.N; ++b) {
      for (int32_t a = b + 1; a <= run.parameters.N; ++a) {
        if (run.adjacency[a][b] != 1) continue;
        const int32_t r = literal_next(&state);
        const std::string where = std::to_string(nrow) + "x" + std::to_string(ncolumn) + " neuron (" +
                                  std::to_string(a) + ", " + std::to_string(b) + ")";
        ASSERT_EQ(run.U[a][b], 0) << where;
        ASSERT_EQ(run.V[a][b], r >= 16384 ? 1 : 0) << where << " draw " << r;
        ASSERT_EQ(run.V[b][a], run.V[a][b]) << where;
        chosen += run.V[a][b];
        ++neurons;
      }
    }
    // The next draw is the one after the last neuron's.
    EXPECT_EQ(next_random(), literal_next(&state));
  }
  EXPECT_GT(chosen, 0);
  EXPECT_LT(chosen, neurons);
  release_board();
}

class ProtocolModel : public ::testing::TestWithParam<SweepKernel> {
 protected:
  void SetUp() override {
    if (!sweep_kernel_available(GetParam())) {
      GTEST_SKIP() << "the " << sweep_kernel_name(GetParam())
                   << " sweep kernel does not run on this processor or build: not covered";
    }
  }
  void TearDown() override {
    select_sweep_kernel(fastest_sweep_kernel());
    release_board();
  }
};

// Sweep by sweep, U and V after each: the sequential schedule under the
// study's rule (32-bit lanes, potentials far beyond a byte) and the
// parallel one under the study's and random rules, from both starts.
TEST_P(ProtocolModel, SweepsMatchTheLiteralLoops) {
  std::mt19937 rng(20270104);
  const std::pair<int32_t, int32_t> boards[] = {{6, 6}, {5, 6}, {8, 8}, {3, 10}};
  int moved = 0, wide = 0;
  for (int round = 0; round < 16; ++round) {
    const auto [nrow, ncolumn] = boards[round % 4];
    const Schedule schedule = round % 2 == 0 ? Schedule::kSequential : Schedule::kParallel;
    const StartRule start = round % 4 < 2 ? StartRule::kOutputs : StartRule::kPotentials;
    Parameters p = study_rule(nrow, ncolumn, 1000);
    if (round >= 8) {
      // Random rules for the parallel schedule's clamps and trip points.
      std::uniform_int_distribution<int32_t> small(-6, 6);
      p = with_board(typical_parameters(), nrow, ncolumn);
      p.A = small(rng);
      p.UTP = small(rng);
      p.LTP = small(rng);
    }
    const uint32_t seed = static_cast<uint32_t>(rng());
    const Protocol protocol{start, schedule, StopRule::kTest};
    const ProtocolScope scope(protocol);
    std::vector<std::vector<int32_t>> literal_u, literal_v;
    start_board(p, seed);
    for (int s = 0; s < 25; ++s) {
      if (schedule == Schedule::kParallel) {
        literal_parallel_sweep();
      } else {
        plain_sweep();
      }
      literal_u.push_back(snapshot_u());
      literal_v.push_back(snapshot_v());
      moved += s > 0 && literal_u[s] != literal_u[s - 1];
    }
    select_sweep_kernel(GetParam());
    start_board(p, seed);
    wide += engine_lane_bits() == 32;
    for (int s = 0; s < 25; ++s) {
      sweep();
      const std::string where = "round " + std::to_string(round) + " sweep " + std::to_string(s) +
                                (schedule == Schedule::kParallel ? " parallel" : " sequential");
      ASSERT_EQ(snapshot_u(), literal_u[s]) << where;
      ASSERT_EQ(snapshot_v(), literal_v[s]) << where;
    }
  }
  EXPECT_GT(moved, 0) << "no sweep changed a network: the comparisons prove nothing";
  EXPECT_GT(wide, 0) << "the study's rule ran in byte lanes";
}

// Whole runs under the still stop, as the run loop drives them (several
// sweeps at a time, repeats skipped), against the literal loop: the sweep
// that changed nothing, the sweeps run, and solved iff one closed tour.
TEST_P(ProtocolModel, StillStopMatchesTheLiteralRun) {
  int settled = 0, tours = 0, diverged = 0;
  for (const Schedule schedule : {Schedule::kSequential, Schedule::kParallel}) {
    const ProtocolScope scope(Protocol{StartRule::kOutputs, schedule, StopRule::kStill});
    for (uint32_t seed = 0; seed < 24; ++seed) {
      const Parameters p = study_rule(6, 6, seed % 3 == 0 ? 40 : 200);
      start_board(p, seed);
      const LiteralRun literal = literal_still_run(schedule);
      select_sweep_kernel(GetParam());
      start_board(p, seed);
      skip_repeated_sweeps(seed % 2 == 0);
      console_silence(true);
      const int result = run_sweeps();
      if (result == 0) report_settled();
      console_silence(false);
      skip_repeated_sweeps(false);
      const RunRecord& record = this_run().record;
      const std::string where = std::string(schedule == Schedule::kParallel ? "parallel" : "sequential") +
                                " seed " + std::to_string(seed);
      ASSERT_EQ(result == 0, literal.settled_at != 0) << where;
      if (literal.settled_at != 0) {
        ASSERT_EQ(record.settled_at, literal.settled_at) << where;
        ASSERT_EQ(record.sweeps, literal.settled_at) << where;
        ASSERT_EQ(record.solved, literal.tour) << where;
        ++settled;
        tours += literal.tour;
      } else {
        ASSERT_EQ(record.sweeps, p.CHECK_MAX) << where;
        ++diverged;
      }
    }
  }
  EXPECT_GT(settled, 0);
  EXPECT_GT(tours, 0) << "no tour was compared";
  EXPECT_GT(diverged, 0) << "no run that never stood still was compared";
}

INSTANTIATE_TEST_SUITE_P(EveryKernel, ProtocolModel, ::testing::ValuesIn(sweep_kernels()),
                         [](const ::testing::TestParamInfo<SweepKernel>& kernel) {
                           return std::string(sweep_kernel_name(kernel.param));
                         });

// A still network need not have two moves at every square, and the
// program's walk answers "round N moves" whenever it can take N steps. With
// A = 0 nothing changes, so a hand-made state stands still at once: the
// tour of seed 3 is solved, and that tour with one more move (a chord, two
// squares on three moves) is not, whatever the walk answers; for some
// chords the walk does go round N moves.
TEST(StillStop, WalkOfNMovesIsNoTourWhenSquaresAreOffTwo) {
  const ProtocolScope scope(Protocol{StartRule::kOutputs, Schedule::kSequential, StopRule::kStill});
  Parameters p = study_rule(6, 6, 100);
  p.A = 0;
  const int32_t tour[] = {1,  9,  5, 18, 29, 33, 22, 30, 34, 26, 13, 2,  10, 6,  17, 28, 36, 23,
                          12, 4, 15, 11, 24, 35, 27, 31, 20, 7,  3,  16, 8,  19, 32, 21, 25, 14};
  // Neuron indices of the tour's moves.
  start_board(p, 0);
  std::vector<bool> on_tour(static_cast<size_t>(neuron_count()), false);
  for (size_t i = 0; i < std::size(tour); ++i) {
    const int32_t x = tour[i], y = tour[(i + 1) % std::size(tour)];
    const int64_t k = find_neuron(std::max(x, y), std::min(x, y));
    ASSERT_GE(k, 0) << x << "-" << y << " is no move";
    on_tour[static_cast<size_t>(k)] = true;
  }
  // Runs the state: the tour, and the chord when it is >= 0.
  const auto run_with = [&](int64_t chord) {
    start_board(p, 0);
    for (int64_t k = 0; k < neuron_count(); ++k) set_neuron(k, 1, on_tour[static_cast<size_t>(k)] || k == chord);
    console_silence(true);
    const int result = run_sweeps();
    if (result == 0) report_settled();
    console_silence(false);
    return result;
  };
  ASSERT_EQ(run_with(-1), 0);
  EXPECT_EQ(this_run().record.settled_at, 1);
  EXPECT_TRUE(this_run().record.solved) << "the tour itself";
  int walked_round = 0;
  for (int64_t chord = 0; chord < neuron_count(); ++chord) {
    if (on_tour[static_cast<size_t>(chord)]) continue;
    ASSERT_EQ(run_with(chord), 0) << "chord " << chord;
    ASSERT_FALSE(this_run().record.solved) << "chord " << chord;
    walked_round += this_run().record.walk == 0;
  }
  release_board();
  EXPECT_GT(walked_round, 0) << "no walk went round N moves: the rule was not exercised";
}

}  // namespace

#include "network/dynamics.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "board/move_graph.h"
#include "network/layout.h"
#include "network/network.h"
#include "network/walk.h"
#include "support/network_fixture.h"
#include "control/run.h"

// Kernels by name in test names and failure messages.
void PrintTo(const SweepKernel& kernel, std::ostream* out) { *out << sweep_kernel_name(kernel); }

namespace {

// Chooses the move between squares p and q (both entries of V).
void choose(int32_t p, int32_t q) { this_run().V[p][q] = this_run().V[q][p] = 1; }

void clear_network() {
  refresh_network_tables();
  for (int32_t i = 1; i <= this_run().parameters.N; ++i)
    for (int32_t j = 1; j <= this_run().parameters.N; ++j) this_run().V[i][j] = this_run().U[i][j] = 0;
}

// The 6 x 6 board with every output cleared, ready for hand-made states.
class HandMade : public ::testing::Test {
 protected:
  void SetUp() override {
    start_board(typical_parameters(), 1);
    clear_network();
  }
  void TearDown() override { release_board(); }
  // Square of (x, y) on the 6 x 6 board.
  static int32_t sq(int32_t x, int32_t y) { return (y - 1) * 6 + x; }
};

TEST_F(HandMade, ChangeFollowsTheDegreesOfBothSquares) {
  // Square 1 (1,1) has moves to 9 and 14; square 14 (2,3) to 1, 3, 10, 22,
  // 25 and 27.
  struct Case {
    const char* name;
    std::vector<std::pair<int32_t, int32_t>> chosen;
    int32_t a, b, A, expected;
  };
  // Neuron (14, 1): degree(14) and degree(1).
  const Case cases[] = {
      {"degrees 0 and 0", {}, 14, 1, 1, 4},
      {"degrees 0 and 1: unchosen neuron, one move at one end", {{9, 1}}, 14, 1, 1, 3},
      {"degrees 2 and 2", {{14, 1}, {9, 1}, {14, 3}}, 14, 1, 1, 0},
      {"degrees 3 and 2", {{14, 1}, {9, 1}, {14, 3}, {14, 10}}, 14, 1, 1, -1},
      {"A = 0", {{14, 1}, {9, 1}, {14, 3}, {14, 10}}, 14, 1, 0, 0},
      {"negative A reverses", {{14, 1}, {9, 1}, {14, 3}, {14, 10}}, 14, 1, -7, 7},
      {"A = 2^31 - 1 wraps", {}, 14, 1, INT32_MAX, -4},
      {"A = -2^31 wraps", {{9, 1}}, 14, 1, INT32_MIN, INT32_MIN},
      {"A = 2^30 wraps to 0", {}, 14, 1, 1 << 30, 0},
  };
  for (const Case& c : cases) {
    clear_network();
    for (auto [p, q] : c.chosen) choose(p, q);
    load_engine_from_tables();
    this_run().parameters.A = c.A;
    EXPECT_EQ(neuron_delta(c.a, c.b), c.expected) << c.name;
  }
}

TEST_F(HandMade, UpdateAppliesClampsThenTripPointsInOrder) {
  using Moves = std::vector<std::pair<int32_t, int32_t>>;
  struct Case {
    const char* name;
    int32_t umax, umin, utp, ltp, start_u;
    Moves chosen;  // the neuron's own move (14, 1) among them when its output starts at 1
    int32_t expected_u, expected_v;
  };
  // Neuron (14, 1) with A = 1; its change is 4 - degree(1) - degree(14).
  const Moves own = {{14, 1}};
  const Moves settled = {{14, 1}, {9, 1}, {14, 3}};
  const Moves crowded = {{14, 1}, {9, 1}, {14, 3}, {14, 10}, {14, 22}};
  const Case cases[] = {
      {"lands exactly on UTP: output kept", 10, -10, 3, -3, -1, {}, 3, 0},
      {"lands exactly on LTP: output kept", 10, -10, 3, -3, -5, own, -3, 1},
      {"above UTP switches on", 10, -10, 3, -3, 0, {}, 4, 1},
      {"below LTP switches off", 10, -10, 3, -3, -2, crowded, -4, 0},
      {"start at UMAX + 1, change 0, clamps to UMAX", 10, -10, 3, -3, 11, settled, 10, 1},
      {"UMIN > UMAX gives UMIN", -5, 5, 3, -3, 0, {}, 5, 1},
      {"UTP < LTP, both hold: output ends 0", 10, -10, -3, 3, 0, own, 2, 0},
      {"sum wraps before the clamps", INT32_MAX, INT32_MIN, 0, 0, INT32_MAX - 1, {},
       static_cast<int32_t>(static_cast<uint32_t>(INT32_MAX) + 3u), 0},
  };
  for (const Case& c : cases) {
    clear_network();
    for (auto [p, q] : c.chosen) choose(p, q);
    this_run().U[14][1] = c.start_u;
    load_engine_from_tables();
    this_run().parameters.UMAX = c.umax;
    this_run().parameters.UMIN = c.umin;
    this_run().parameters.UTP = c.utp;
    this_run().parameters.LTP = c.ltp;
    update_neuron(14, 1);
    refresh_network_tables();  // the engine holds the result; the tables show it
    EXPECT_EQ(this_run().U[14][1], c.expected_u) << c.name;
    EXPECT_EQ(this_run().V[14][1], c.expected_v) << c.name;
    EXPECT_EQ(this_run().V[1][14], c.expected_v) << c.name;
  }
}

TEST_F(HandMade, StabilityTestCases) {
  struct Case {
    const char* name;
    int32_t A;
    std::vector<std::pair<int32_t, int32_t>> chosen;
    int expected;
  };
  // Two disjoint cycles covering the 6 x 6 board would need a full layout;
  // the count condition is covered separately below with 2N entries.
  const Case cases[] = {
      {"nothing chosen", 1, {}, 1},
      {"degree sums 4 but too few moves: a star of 3 with leaves", 1, {{14, 3}, {14, 1}, {14, 10}}, 1},
      {"one chosen move of degree sum 2", 1, {{14, 1}}, 1},
      {"A = 0 and fewer than N moves", 0, {{14, 1}}, 1},
  };
  for (const Case& c : cases) {
    clear_network();
    for (auto [p, q] : c.chosen) choose(p, q);
    load_engine_from_tables();
    this_run().parameters.A = c.A;
    EXPECT_EQ(is_unsettled(), c.expected) << c.name;
  }
}

TEST_F(HandMade, AZeroPassesOnTheCountAlone) {
  // 36 chosen moves, any arrangement: with A = 0 every change is 0.
  int chosen = 0;
  for (int32_t b = 1; b <= 36 && chosen < 36; ++b)
    for (int32_t t = this_run().move_start[b]; t < this_run().move_start[b + 1] && chosen < 36; ++t)
      if (this_run().move_targets[t] > b) {
        choose(this_run().move_targets[t], b);
        ++chosen;
      }
  load_engine_from_tables();
  this_run().parameters.A = 0;
  EXPECT_EQ(is_unsettled(), 0);
  sweep();  // the same answer from the sweeps' working copy
  EXPECT_EQ(is_unsettled(), 0);
  this_run().parameters.A = 1;
  EXPECT_EQ(is_unsettled(), 1);
}

TEST(StabilityTest, EmptyBoardIsSettled) {
  start_board(with_board(typical_parameters(), 0, 0), 1);
  EXPECT_EQ(is_unsettled(), 0);
  release_board();
}

// A random parameter set, with the extremes that break naive arithmetic.
Parameters random_parameters(std::mt19937& rng, int32_t nrow, int32_t ncolumn) {
  auto pick = [&](std::initializer_list<int32_t> values) {
    std::uniform_int_distribution<size_t> d(0, values.size() - 1);
    return *(values.begin() + d(rng));
  };
  std::uniform_int_distribution<int32_t> any(INT32_MIN, INT32_MAX);
  std::uniform_int_distribution<int32_t> small(-20, 20);
  Parameters p = with_board(typical_parameters(), nrow, ncolumn);
  switch (rng() % 4) {
    case 0: p.A = small(rng); break;
    case 1: p.A = pick({0, 1, -1, 1 << 29, 1 << 30, INT32_MAX, INT32_MIN, -(1 << 30)}); break;
    case 2: p.A = any(rng); break;
    default: p.A = 1; break;
  }
  if (rng() % 3 == 0) {
    p.UMAX = any(rng);
    p.UMIN = any(rng);  // crossed clamps half the time
  } else {
    p.UMAX = small(rng);
    p.UMIN = small(rng);
  }
  if (rng() % 3 == 0) {
    p.UTP = any(rng);
    p.LTP = any(rng);
  } else {
    p.UTP = small(rng);
    p.LTP = small(rng);  // crossed trip points half the time
  }
  return p;
}

// The model tests below run once for every kernel of the core's list, so a
// kernel added there is covered here; one this build or processor cannot run
// is reported as skipped, by name.
class SweepModel : public ::testing::TestWithParam<SweepKernel> {
 protected:
  void SetUp() override {
    if (!sweep_kernel_available(GetParam())) {
      GTEST_SKIP() << "the " << sweep_kernel_name(GetParam())
                   << " sweep kernel does not run on this processor or build: not covered";
    }
  }
  void TearDown() override { select_sweep_kernel(fastest_sweep_kernel()); }
};

// The fast sweep against the plain update_neuron loop: identical U, V and
// stability answers after every sweep, and the engine's stability test
// against one read literally off whole rows and columns of V.
TEST_P(SweepModel, MatchesThePlainLoopOnRandomBoardsAndParameters) {
  const SweepKernel kernel = GetParam();
  std::mt19937 rng(20261213);
  const std::pair<int32_t, int32_t> boards[] = {{6, 6}, {3, 4}, {5, 5}, {8, 8}, {7, 10}, {12, 5}, {1, 9}, {4, 4}};
  // What the comparisons met: sweeps that changed the network, and settled answers.
  int moved = 0;
  int settled = 0;
  {
    for (int round = 0; round < 60; ++round) {
      auto [nrow, ncolumn] = boards[round % 8];
      const Parameters p = round < 8 ? with_board(typical_parameters(), nrow, ncolumn)
                                     : random_parameters(rng, nrow, ncolumn);
      const uint32_t seed = static_cast<uint32_t>(rng());
      const int sweeps = 12;
      std::vector<std::vector<int32_t>> plain_u, plain_v;
      std::vector<int> plain_test;
      start_board(p, seed);
      for (int s = 0; s < sweeps; ++s) {
        plain_sweep();
        plain_u.push_back(snapshot_u());
        plain_v.push_back(snapshot_v());
        plain_test.push_back(is_unsettled());
        moved += s > 0 && (plain_u[s] != plain_u[s - 1] || plain_v[s] != plain_v[s - 1]);
        settled += plain_test[s] == 0;
      }
      select_sweep_kernel(kernel);
      start_board(p, seed);
      for (int s = 0; s < sweeps; ++s) {
        sweep();
        // Alternate between testing straight from the working copy and after
        // the matrices were read, so that both ways are compared.
        const int test = is_unsettled();
        ASSERT_EQ(snapshot_u(), plain_u[s]) << "round " << round << " sweep " << s << " A " << p.A;
        ASSERT_EQ(snapshot_v(), plain_v[s]) << "round " << round << " sweep " << s;
        ASSERT_EQ(test, plain_test[s]) << "round " << round << " sweep " << s;
        ASSERT_EQ(test, literal_is_unsettled()) << "against whole rows and columns of V, round " << round
                                                << " sweep " << s;
        if (s % 3 == 2) {
          load_engine_from_tables();
          ASSERT_EQ(is_unsettled(), plain_test[s]) << "from the matrix, round " << round;
        }
      }
    }
  }
  release_board();
  EXPECT_GT(moved, 0) << "no sweep changed a network: the comparisons prove nothing";
  EXPECT_GT(settled, 0) << "no settled network was compared";
}

// Long runs on a larger board: the flip path and block restarts of the
// fast kernels get exercised many times.
TEST_P(SweepModel, LongRunOnALargerBoardMatchesThePlainLoop) {
  const SweepKernel kernel = GetParam();
  const Parameters p = with_board(typical_parameters(), 10, 12);
  {
    start_board(p, 99);
    std::vector<std::vector<int32_t>> plain_v, plain_u;
    for (int s = 0; s < 60; ++s) {
      plain_sweep();
      plain_u.push_back(snapshot_u());
      plain_v.push_back(snapshot_v());
    }
    select_sweep_kernel(kernel);
    start_board(p, 99);
    for (int s = 0; s < 60; ++s) {
      sweep();
      if (s % 7 == 6 || s == 59) {
        ASSERT_EQ(snapshot_u(), plain_u[s]) << "sweep " << s;
        ASSERT_EQ(snapshot_v(), plain_v[s]) << "sweep " << s;
      }
    }
  }
  release_board();
}

// Sweeps asked for several at a time leave what as many single sweeps
// leave: the state, the last sweep's flips, and which sweep of the call
// flipped last. Chunks of varied length, past the point where a network
// settles (the call then stops early) and on boards with quiet blocks.
TEST_P(SweepModel, ManySweepsInOneCallAsOneByOne) {
  const SweepKernel kernel = GetParam();
  select_sweep_kernel(kernel);
  std::mt19937 rng(20261214);
  const std::pair<int32_t, int32_t> boards[] = {{6, 6}, {10, 12}, {16, 16}, {5, 5}};
  const int chunks[] = {1, 2, 3, 5, 8, 13, 21, 34};
  for (int round = 0; round < 12; ++round) {
    auto [nrow, ncolumn] = boards[round % 4];
    const Parameters p = round < 4 ? with_board(typical_parameters(), nrow, ncolumn)
                                   : random_parameters(rng, nrow, ncolumn);
    const uint32_t seed = static_cast<uint32_t>(rng());
    // After sweep s, at s (nothing at 0).
    std::vector<std::vector<int32_t>> states(1);
    std::vector<std::vector<int32_t>> flips(1);
    start_board(p, seed);
    for (int s = 1; s <= 87; ++s) {
      sweep();
      std::vector<int32_t> state = snapshot_u();
      const std::vector<int32_t> v = snapshot_v();
      state.insert(state.end(), v.begin(), v.end());
      states.push_back(std::move(state));
      flips.emplace_back(last_sweep_flips().begin(), last_sweep_flips().end());
    }
    start_board(p, seed);
    int done = 0;
    for (int chunk : chunks) {
      const int64_t flipped = sweep_many(chunk).flipped_in;
      int64_t expected = 0;
      for (int s = 1; s <= chunk; ++s) {
        if (!flips[static_cast<size_t>(done + s)].empty()) expected = s;
      }
      done += chunk;
      std::vector<int32_t> state = snapshot_u();
      const std::vector<int32_t> v = snapshot_v();
      state.insert(state.end(), v.begin(), v.end());
      ASSERT_EQ(state, states[static_cast<size_t>(done)]) << "round " << round << " after sweep " << done;
      ASSERT_EQ(flip_list(), flips[static_cast<size_t>(done)]) << "round " << round << " sweep " << done;
      ASSERT_EQ(flipped, expected) << "round " << round << ", the call ending at sweep " << done;
    }
  }
  release_board();
}

// Most blocks of the sweep fall quiet after a few dozen sweeps; a change of
// the rule alone (no direct edit, the changes of potential the same unless
// A changes) must reach them all.
TEST_P(SweepModel, ChangedRuleReachesQuietBlocks) {
  const SweepKernel kernel = GetParam();
  const Parameters p = with_board(typical_parameters(), 16, 16);
  struct Change {
    const char* name;
    int32_t Parameters::*field;
    int32_t value;
  };
  const Change changes[] = {
      {"UTP below every potential", &Parameters::UTP, -11},
      {"LTP above UTP", &Parameters::LTP, 0},
      {"UMAX lowered", &Parameters::UMAX, 4},
      {"UMIN raised", &Parameters::UMIN, 2},
      {"A doubled", &Parameters::A, 2},
  };
  // The same steps with the plain loop or with the kernel, U and V after each.
  auto run = [&](bool fast) {
    std::vector<std::vector<int32_t>> states;
    start_board(p, 5);
    select_sweep_kernel(kernel);
    auto step = [&] {
      if (fast) sweep(); else plain_sweep();
      std::vector<int32_t> state = snapshot_u();
      const std::vector<int32_t> v = snapshot_v();
      state.insert(state.end(), v.begin(), v.end());
      states.push_back(std::move(state));
    };
    for (int s = 0; s < 60; ++s) step();
    for (const Change& change : changes) {
      this_run().parameters.*change.field = change.value;
      for (int s = 0; s < 4; ++s) step();
    }
    return states;
  };
  const auto plain = run(false);
  const auto fast = run(true);
  ASSERT_EQ(fast.size(), plain.size());
  for (size_t i = 0; i < plain.size(); ++i) {
    const char* after = i < 60 ? "the start" : changes[(i - 60) / 4].name;
    ASSERT_EQ(fast[i], plain[i]) << "step " << i << " after " << after;
  }
  select_sweep_kernel(fastest_sweep_kernel());
  release_board();
}

// The neurons of the blocks whose flags say they sleep (the next sweep over
// the awake blocks passes over them) whose update would change their
// potential or their output.
int64_t count_asleep_but_moving(const Parameters& p) {
  const NetworkState& w = this_run().engine;
  int64_t moving = 0;
  for (int64_t k = 0; k < neuron_count(); ++k) {
    if (w.awake[static_cast<size_t>(k) >> kBlockShift] != 0) continue;
    const int32_t a = neuron_square_a(k);
    const int32_t b = neuron_square_b(k);
    const int32_t u = neuron_potential(k);
    int32_t x = static_cast<int32_t>(static_cast<uint32_t>(u) + static_cast<uint32_t>(neuron_delta(a, b)));
    x = std::max(std::min(x, p.UMAX), p.UMIN);
    int v = neuron_output(k);
    if (x > p.UTP) v = 1;
    if (x < p.LTP) v = 0;
    if (x != u || v != neuron_output(k)) ++moving;
  }
  return moving;
}

// A young network's sweeps pass over every block and keep no flags (it is
// busy); once few blocks change, they pass over the awake blocks alone; a
// sweep that changes most blocks makes it busy again. Here the outputs of
// the first 85 % of the neurons are cleared some sweeps after the first
// quiet one, which moves almost every block. Each stretch and each
// hand-over against the plain loop, in both lane widths; and no block that
// a quiet sweep would pass over would change.
TEST_P(SweepModel, BusyAndQuietSweepsMatchThePlainLoop) {
  const SweepKernel kernel = GetParam();
  struct Case {
    const char* name;
    int32_t A, UMAX, UMIN;
    int lane_bits;
  };
  const Case cases[] = {{"byte lanes", 1, 10, -10, 8}, {"32-bit lanes", 20, 300, -300, 32}};
  constexpr int kSweeps = 300;
  for (const Case& c : cases) {
    Parameters p = with_board(typical_parameters(), 16, 16);
    p.A = c.A;
    p.UMAX = c.UMAX;
    p.UMIN = c.UMIN;
    // The sweep after which the outputs are cleared (0: not yet known).
    int poke_after = 0;
    // Neurons that a sweep over the awake blocks would pass over although
    // their update changes them, summed after every such sweep.
    int64_t asleep_but_moving = 0;
    auto run = [&](bool fast, std::vector<bool>* busy) {
      std::vector<std::vector<int32_t>> states;
      start_board(p, 5);
      select_sweep_kernel(kernel);
      for (int s = 1; s <= kSweeps; ++s) {
        if (fast) sweep(); else plain_sweep();
        if (fast) {
          busy->push_back(this_run().engine.busy);
          if (poke_after == 0 && !this_run().engine.busy) poke_after = s + 5;
          if (!this_run().engine.busy) asleep_but_moving += count_asleep_but_moving(p);
        }
        // Every neuron's potential and output: all of U and V there is.
        std::vector<int32_t> state;
        for (int64_t k = 0; k < neuron_count(); ++k) {
          state.push_back(neuron_potential(k));
          state.push_back(neuron_output(k));
        }
        states.push_back(std::move(state));
        if (s == poke_after) {
          for (int64_t k = 0; k < neuron_count() * 85 / 100; ++k) {
            if (neuron_output(k) != 0) set_neuron(k, neuron_potential(k), 0);
          }
        }
      }
      return states;
    };
    std::vector<bool> busy;
    const auto fast = run(true, &busy);
    ASSERT_EQ(engine_lane_bits(), c.lane_bits) << c.name;
    ASSERT_NE(poke_after, 0) << c.name << ": never left its busy sweeps";
    EXPECT_EQ(asleep_but_moving, 0) << c.name << ": blocks asleep that would change";
    // busy[s - 1]: after sweep s.
    EXPECT_TRUE(busy[0]) << c.name;
    EXPECT_TRUE(busy[static_cast<size_t>(poke_after)]) << c.name << ": the sweep after the poke left it quiet";
    EXPECT_TRUE(std::find(busy.begin() + poke_after + 1, busy.end(), false) != busy.end())
        << c.name << ": never quiet again after the poke";
    const auto plain = run(false, nullptr);
    ASSERT_EQ(fast.size(), plain.size());
    for (size_t i = 0; i < plain.size(); ++i) {
      ASSERT_EQ(fast[i], plain[i]) << c.name << ", after sweep " << i + 1 << " (outputs cleared after "
                                   << poke_after << ")";
    }
  }
  select_sweep_kernel(fastest_sweep_kernel());
  release_board();
}

// Busy sweeps keep no flags, so the sweep that ends them must wake every
// block: here a network is made busy while most of its blocks sleep (as a
// sweep that changes most blocks would make it) and one chosen move is
// cleared, whose flip in the busy sweep changes blocks that nothing wakes.
TEST_P(SweepModel, EndOfBusySweepsWakesEveryBlock) {
  const SweepKernel kernel = GetParam();
  const Parameters p = with_board(typical_parameters(), 16, 16);
  start_board(p, 5);
  select_sweep_kernel(kernel);
  NetworkState& w = this_run().engine;
  int quiet = 0;
  for (int s = 0; s < 400 && quiet < 10; ++s) {
    sweep();
    if (!w.busy) ++quiet;
  }
  ASSERT_EQ(quiet, 10) << "never left its busy sweeps";
  int64_t chosen = neuron_count() / 2;
  while (chosen < neuron_count() && neuron_output(chosen) == 0) ++chosen;
  ASSERT_LT(chosen, neuron_count());
  w.busy = true;
  set_neuron(chosen, neuron_potential(chosen), 0);
  int quiet_after = 0;  // sweeps over the awake blocks alone, after the busy one
  for (int s = 0; s < 20; ++s) {
    sweep();
    if (!w.busy) {
      ++quiet_after;
      ASSERT_EQ(count_asleep_but_moving(p), 0) << "sweep " << s << " after the busy one";
    }
  }
  EXPECT_GT(quiet_after, 0) << "busy for all 20 sweeps: no block's flags were checked";
  select_sweep_kernel(fastest_sweep_kernel());
  release_board();
}

// Byte lanes at the edges of what they hold, and one step past each edge,
// where the engine must take 32-bit lanes: the width chosen, and the sweeps
// against the plain loop. At UMAX = 126 and A = 10, sums beyond either end
// of a byte are common, and the kernels' saturating sums must clamp alike.
TEST_P(SweepModel, ByteLanesHoldExactlyUpToTheirEdges) {
  const SweepKernel kernel = GetParam();
  struct Case {
    const char* name;
    int32_t A, UMAX, UMIN, UTP, LTP;
    int bits;
  };
  // Changes run from 4 A to -12 A; starts reach UMAX + 1.
  const Case cases[] = {
      {"every edge", 10, 126, -128, 3, -3, 8},
      {"A = -10", -10, 126, -128, 3, -3, 8},
      {"A = 11: -12 A = -132", 11, 126, -128, 3, -3, 32},
      {"A = -11: -12 A = 132", -11, 126, -128, 3, -3, 32},
      {"UMAX = 127: a start of 128", 10, 127, -128, 3, -3, 32},
      {"UMIN = -129", 10, 126, -129, 3, -3, 32},
      {"trip points at the byte's ends", 10, 126, -128, 127, -128, 8},
      {"UTP = 128", 10, 126, -128, 128, -3, 32},
      {"LTP = -129", 10, 126, -128, 3, -129, 32},
      {"crossed trip points at the ends", 10, 126, -128, -128, 127, 8},
      {"crossed clamps, UMAX = -129", 10, -129, -128, 3, -3, 32},
      {"crossed clamps within a byte", 10, -100, 100, 3, -3, 8},
  };
  for (const Case& c : cases) {
    Parameters p = with_board(typical_parameters(), 8, 8);
    p.A = c.A;
    p.UMAX = c.UMAX;
    p.UMIN = c.UMIN;
    p.UTP = c.UTP;
    p.LTP = c.LTP;
    std::vector<std::vector<int32_t>> plain;
    start_board(p, 17);
    for (int s = 0; s < 30; ++s) {
      plain_sweep();
      std::vector<int32_t> state = snapshot_u();
      const std::vector<int32_t> v = snapshot_v();
      state.insert(state.end(), v.begin(), v.end());
      plain.push_back(std::move(state));
    }
    select_sweep_kernel(kernel);
    start_board(p, 17);
    EXPECT_EQ(engine_lane_bits(), c.bits) << c.name;
    for (int s = 0; s < 30; ++s) {
      sweep();
      std::vector<int32_t> state = snapshot_u();
      const std::vector<int32_t> v = snapshot_v();
      state.insert(state.end(), v.begin(), v.end());
      ASSERT_EQ(state, plain[s]) << c.name << ", sweep " << s;
    }
  }
  release_board();
}

// Boards past the sizes where the byte kernels take a flip's neighbours
// from the distances that repeat across the board (8,192 neurons) and
// where they also fetch ahead of the sweep (262,144): every kernel against
// the portable one, which the tests above hold to the plain loop (too slow
// on such boards), side by side, potentials and outputs after each sweep.
// Enough sweeps that the later ones pass over the awake blocks alone,
// where flips wake blocks. The engine alone, each network in a run of its
// own: no tables.
TEST_P(SweepModel, LargeBoardsMatchThePortableKernel) {
  const SweepKernel kernel = GetParam();
  if (kernel == sweep_kernels()[0]) GTEST_SKIP() << "the portable kernel is the reference: beside itself it proves nothing";
  struct Board {
    int32_t side;
    int sweeps;
    int64_t past;  // the size it must be past, in neurons
  };
  for (const Board board : {Board{60, 160, 8192}, Board{260, 130, 262144}}) {
    const std::string where = std::to_string(board.side) + " x " + std::to_string(board.side);
    ::Run runs[2];
    const SweepKernel chosen[2] = {sweep_kernels()[0], kernel};
    for (int i = 0; i < 2; ++i) {
      const RunScope scope(&runs[i]);
      runs[i].parameters = with_board(typical_parameters(), board.side, board.side);
      open_board();
      select_sweep_kernel(chosen[i]);
      seed_random(3);
      draw_network_start();
      ASSERT_GE(neuron_count(), board.past) << where;
      ASSERT_EQ(engine_lane_bits(), 8) << where;
    }
    std::vector<int32_t> states[2];
    int quiet = 0;  // sweeps of the chosen kernel over the awake blocks alone
    for (int s = 0; s < board.sweeps; ++s) {
      for (int i = 0; i < 2; ++i) {
        const RunScope scope(&runs[i]);
        if (i == 1 && !runs[i].engine.busy) ++quiet;
        sweep();
        states[i].clear();
        for (int64_t k = 0; k < neuron_count(); ++k) states[i].push_back(neuron_potential(k) * 2 + neuron_output(k));
      }
      ASSERT_TRUE(states[0] == states[1]) << "the kernels part in sweep " << s << " of " << where;
    }
    EXPECT_GT(quiet, 0) << where << ": no sweep over the awake blocks alone";
  }
}

// Boards past kComputedNeurons that are whole rectangles are laid out from
// their geometry (network/board_geometry.h), the rest listed (checked
// against the plain loop above): the same board both ways must hold the
// same network (asked for both ways here, on boards small enough to
// sweep often).
// Neuron by neuron the same squares, square by square the same neurons,
// and sweep after sweep, with each kernel, the same flips and stability
// answers, and every few sweeps the same potentials and outputs, from
// sweeps that flip much to ones over the awake blocks alone; on sides odd
// and even.
TEST_P(SweepModel, ComputedLayoutHoldsTheListedNetwork) {
  const SweepKernel kernel = GetParam();
  struct Board {
    int32_t nrow, ncolumn;
    int sweeps;
  };
  for (const Board board : {Board{64, 64, 200}, Board{97, 53, 150}, Board{5, 90, 200}, Board{90, 5, 200}}) {
    const std::string where = std::to_string(board.nrow) + " x " + std::to_string(board.ncolumn);
    ::Run runs[2];
    for (int i = 0; i < 2; ++i) {
      const RunScope scope(&runs[i]);
      runs[i].parameters = with_board(typical_parameters(), board.nrow, board.ncolumn);
      open_board();
      lay_out_as(runs[i].engine, true, i == 1);
      select_sweep_kernel(kernel);
      seed_random(11);
      draw_network_start();
      ASSERT_EQ(runs[i].engine.computed, i == 1) << where;
    }
    const NetworkState& listed = runs[0].engine;
    const NetworkState& computed = runs[1].engine;
    ASSERT_EQ(listed.count, computed.count) << where;
    for (size_t k = 0; k < listed.count; ++k) {
      ASSERT_EQ(square_b_of(listed, k), square_b_of(computed, k)) << where << ", neuron " << k;
      ASSERT_EQ(square_a_of(listed, k), square_a_of(computed, k)) << where << ", neuron " << k;
    }
    for (size_t sq = 1; sq <= listed.squares; ++sq) {
      int32_t expected[kSlotsPerSquare], got[kSlotsPerSquare];
      square_slots(listed, sq, expected);
      square_slots(computed, sq, got);
      ASSERT_TRUE(std::equal(expected, expected + kSlotsPerSquare, got)) << where << ", square " << sq;
    }
    std::vector<int32_t> states[2];
    std::vector<int32_t> flips[2];
    int quiet = 0;  // sweeps of the computed network over the awake blocks alone
    for (int sweep_index = 0; sweep_index < board.sweeps; ++sweep_index) {
      int tests[2];
      for (int i = 0; i < 2; ++i) {
        const RunScope scope(&runs[i]);
        if (i == 1 && !runs[i].engine.busy) ++quiet;
        sweep();
        tests[i] = is_unsettled();
        flips[i] = flip_list();
        states[i].clear();
        if (sweep_index % 13 != 12 && sweep_index + 1 != board.sweeps) continue;
        for (int64_t k = 0; k < neuron_count(); ++k) states[i].push_back(neuron_potential(k) * 2 + neuron_output(k));
      }
      ASSERT_TRUE(states[0] == states[1]) << "the layouts part in sweep " << sweep_index << " of " << where;
      ASSERT_EQ(flips[0], flips[1]) << "sweep " << sweep_index << " of " << where;
      ASSERT_EQ(tests[0], tests[1]) << "sweep " << sweep_index << " of " << where;
    }
    EXPECT_GT(quiet, 0) << where << ": no sweep over the awake blocks alone";
    // The walk's steps along the chosen moves, from every square, one row
    // and one column step each, through the marks they leave; then a new
    // start, which must clear them (a computed layout's in fresh bytes), and
    // the same again after some sweeps.
    for (int start = 0; start < 2; ++start) {
      std::vector<int32_t> walks[2];
      for (int i = 0; i < 2; ++i) {
        const RunScope scope(&runs[i]);
        if (start == 1) {
          seed_random(12);
          draw_network_start();
          for (int s = 0; s < 20; ++s) sweep();
        }
        for (int32_t square = 1; square <= runs[i].parameters.N; ++square) {
          walks[i].push_back(follow_row(square));
          walks[i].push_back(follow_column(square));
        }
      }
      ASSERT_EQ(walks[0], walks[1]) << where << ", start " << start;
      EXPECT_GT(std::count_if(walks[1].begin(), walks[1].end(), [](int32_t s) { return s != 0; }), 0) << where;
    }
  }
  // And the boards that take it by themselves.
  for (const auto& [nrow, ncolumn, computed] : {std::tuple{520, 520, true}, std::tuple{511, 511, false},
                                               std::tuple{2000, 150, true}, std::tuple{4, 80000, false}}) {
    EXPECT_EQ(computed_layout_fits(with_board(typical_parameters(), nrow, ncolumn)), computed)
        << nrow << " x " << ncolumn;
  }
}

INSTANTIATE_TEST_SUITE_P(EveryKernel, SweepModel, ::testing::ValuesIn(sweep_kernels()),
                         [](const ::testing::TestParamInfo<SweepKernel>& kernel) {
                           return std::string(sweep_kernel_name(kernel.param));
                         });

// The list the model tests above read: the portable kernel first and
// always running, every name given once (test and benchmark names are made
// from them), and the default choice the first of AVX-512 and AVX2 that the
// build has and the processor runs, else the portable kernel.
TEST(SweepKernels, ListStartsPortableNamesDifferAndDefaultIsTheWidestThatRuns) {
  const std::vector<SweepKernel> kernels = sweep_kernels();
  ASSERT_FALSE(kernels.empty());
  EXPECT_STREQ(sweep_kernel_name(kernels[0]), "portable");
  EXPECT_TRUE(sweep_kernel_available(kernels[0]));
  std::set<std::string> names;
  bool avx2_runs = false;
  bool avx512_runs = false;
  for (SweepKernel kernel : kernels) {
    const std::string name = sweep_kernel_name(kernel);
    EXPECT_FALSE(name.empty()) << "kernel " << kernel.index;
    EXPECT_TRUE(names.insert(name).second) << "two kernels named " << name;
    if (name != "avx2" && name != "avx512") continue;
    const bool runs = sweep_kernel_available(kernel);
    (name == "avx2" ? avx2_runs : avx512_runs) = runs;
#if defined(__x86_64__)
    __builtin_cpu_init();
    const bool has = name == "avx2" ? __builtin_cpu_supports("avx2") != 0
                                    : __builtin_cpu_supports("avx2") && __builtin_cpu_supports("avx512f") &&
                                          __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl");
    EXPECT_EQ(runs, has) << name << ": the processor's own answer";
#endif
  }
  const SweepKernel chosen = fastest_sweep_kernel();
  EXPECT_STREQ(sweep_kernel_name(chosen), avx512_runs ? "avx512" : avx2_runs ? "avx2" : "portable");
  EXPECT_TRUE(sweep_kernel_available(chosen));
}

// Sweeps of every kernel mixed with plain sweeps, stability tests,
// write-backs, direct changes of U and V (followed by reload_network) and
// changes of the gain and trip points, against the same operations with
// every sweep done by the plain loop: the working copy must follow each
// hand-over between the fast and the plain path, a kernel change between
// sweeps, and new parameters for a network that had stopped changing.
TEST(SweepModelMixed, MixedOperationsMatchThePlainLoop) {
  std::mt19937 rng(4242);
  // Boards of several blocks of the sweep too (12 x 12: about 440 neurons),
  // where blocks fall quiet while others still move.
  const std::pair<int32_t, int32_t> boards[] = {{6, 6}, {5, 5}, {8, 8}, {7, 10}, {3, 4}, {12, 12}, {10, 16}};
  constexpr int kBoards = static_cast<int>(std::size(boards));
  std::vector<SweepKernel> kernels;
  for (SweepKernel kernel : sweep_kernels())
    if (sweep_kernel_available(kernel)) kernels.push_back(kernel);
  enum Op { kFastSweep, kPlainSweep, kTest, kRefresh, kPoke, kRetune };
  struct Step {
    Op op;
    SweepKernel kernel;     // kFastSweep
    size_t neuron;          // kPoke: which neuron, by visiting order
    int32_t potential;      // kPoke: its new potential
    int32_t output;         // kPoke: its new output
    int32_t gain, utp;      // kRetune: the new A and UTP
    bool keep_gain;         // kRetune: only UTP changes (the changes of potential stay)
  };
  for (int round = 0; round < 5 * kBoards; ++round) {
    auto [nrow, ncolumn] = boards[round % kBoards];
    const Parameters p = round < kBoards ? with_board(typical_parameters(), nrow, ncolumn)
                                   : random_parameters(rng, nrow, ncolumn);
    const uint32_t seed = static_cast<uint32_t>(rng());
    std::vector<Step> steps(60);
    for (Step& step : steps) {
      const auto draw = rng() % 12;
      step.op = draw < 5    ? kFastSweep
                : draw < 7  ? kPlainSweep
                : draw < 9  ? kTest
                : draw < 10 ? kRefresh
                : draw < 11 ? kPoke
                            : kRetune;
      step.kernel = kernels[rng() % kernels.size()];
      step.neuron = rng();
      // Now and then a potential or a gain outside what byte lanes hold:
      // the engine widens them mid-run.
      step.potential = rng() % 8 == 0 ? static_cast<int32_t>(rng() % 2001) - 1000 : static_cast<int32_t>(rng() % 41) - 20;
      step.output = static_cast<int32_t>(rng() % 2);
      step.gain = rng() % 6 == 0 ? 11 + static_cast<int32_t>(rng() % 30) : static_cast<int32_t>(rng() % 5) - 2;
      step.utp = static_cast<int32_t>(rng() % 13) - 6;
      step.keep_gain = rng() % 2 == 0;
    }
    // Runs the steps, with fast sweeps or with the plain loop only; records
    // U, V and the test answers after every step.
    auto run = [&](bool fast) {
      std::vector<std::vector<int32_t>> states;
      start_board(p, seed);
      std::vector<std::pair<int32_t, int32_t>> neurons;
      for (int32_t b = 1; b <= p.N; ++b)
        for (int32_t t = this_run().move_start[b]; t < this_run().move_start[b + 1]; ++t)
          if (this_run().move_targets[t] > b) neurons.emplace_back(this_run().move_targets[t], b);
      for (const Step& step : steps) {
        std::vector<int32_t> state;
        switch (step.op) {
          case kFastSweep:
            if (fast) {
              select_sweep_kernel(step.kernel);
              sweep();
            } else {
              plain_sweep();
            }
            break;
          case kPlainSweep: plain_sweep(); break;
          case kTest:
            state.push_back(is_unsettled());
            state.push_back(literal_is_unsettled());
            break;
          case kRefresh: refresh_network_tables(); break;
          case kPoke:
            if (!neurons.empty()) {
              refresh_network_tables();
              auto [a, b] = neurons[step.neuron % neurons.size()];
              this_run().U[a][b] = step.potential;
              this_run().V[a][b] = this_run().V[b][a] = step.output;
              load_engine_from_tables();
            }
            break;
          case kRetune:
            if (!step.keep_gain) this_run().parameters.A = step.gain;
            this_run().parameters.UTP = step.utp;
            break;
        }
        const std::vector<int32_t> u = snapshot_u();
        const std::vector<int32_t> v = snapshot_v();
        state.insert(state.end(), u.begin(), u.end());
        state.insert(state.end(), v.begin(), v.end());
        states.push_back(std::move(state));
      }
      return states;
    };
    const auto plain = run(false);
    const auto mixed = run(true);
    for (size_t i = 0; i < steps.size(); ++i) {
      if (steps[i].op == kTest) {
        ASSERT_EQ(mixed[i][0], mixed[i][1]) << "the engine's test against the literal one, round " << round << " step " << i;
      }
      ASSERT_EQ(mixed[i], plain[i]) << "round " << round << " step " << i << " op " << steps[i].op << " A " << p.A;
    }
  }
  select_sweep_kernel(fastest_sweep_kernel());
  release_board();
}

}  // namespace

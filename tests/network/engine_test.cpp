// The engine against the tables it stands for: the tour walk from the
// engine against the literal walk over V, the view written after a walk,
// and what a picture of a run reads from the engine.
#include "network/engine.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "board/move_graph.h"
#include "control/console.h"
#include "control/messages.h"
#include "control/run_loop.h"
#include "network/network.h"
#include "report/tour.h"
#include "support/network_fixture.h"
#include "control/run.h"
#include "network/lane_words.h"
#include "network/network_state.h"
#include "network/board_geometry.h"
#include <algorithm>

namespace {

// V as a flat (N + 1) x (N + 1) array, written from the engine first.
std::vector<int32_t> copy_v() {
  refresh_network_tables();
  const size_t side = static_cast<size_t>(this_run().parameters.N) + 1;
  std::vector<int32_t> v(side * side, 0);
  for (int32_t i = 1; i <= this_run().parameters.N; ++i)
    for (int32_t j = 1; j <= this_run().parameters.N; ++j) v[static_cast<size_t>(i) * side + static_cast<size_t>(j)] = this_run().V[i][j];
  return v;
}

// The walk as the matrix defines it: from square 1, the lowest column k of
// the current row with a nonzero entry, cleared, then the lowest row c of
// column k with a nonzero entry, cleared; each square printed as an entry,
// a line break after every tenth; 0 once N moves are followed, 1 when a
// step finds nothing.
int literal_walk(std::vector<int32_t>& v, std::string* text) {
  const int32_t n = this_run().parameters.N;
  const size_t side = static_cast<size_t>(n) + 1;
  auto at = [&](int32_t row, int32_t column) -> int32_t& {
    return v[static_cast<size_t>(row) * side + static_cast<size_t>(column)];
  };
  char entry[32];
  int on_line = 1;
  auto print = [&](int32_t square) {
    std::snprintf(entry, sizeof entry, message_walk_entry, square);
    *text += entry;
    if (++on_line % 10 == 0) {
      *text += "\n";
      on_line = 0;
    }
  };
  std::snprintf(entry, sizeof entry, message_walk_entry, 1);
  *text += entry;
  int32_t current = 1;
  for (int64_t moves = 0;;) {
    if (moves >= n) return 0;
    int32_t k = 0;
    for (int32_t j = 1; j <= n && k == 0; ++j)
      if (at(current, j) != 0) k = j;
    if (k == 0) return 1;
    ++moves;
    print(k);
    at(current, k) = 0;
    int32_t c = 0;
    for (int32_t i = 1; i <= n && c == 0; ++i)
      if (at(i, k) != 0) c = i;
    if (c == 0) return 1;
    ++moves;
    print(c);
    at(c, k) = 0;
    current = c;
  }
}

// Starts the board from the seed and runs it: to the end of the run loop
// (settled or not) when sweeps < 0, else that many sweeps.
void prepare(const Parameters& p, uint32_t seed, int sweeps) {
  start_board(p, seed);
  console_silence(true);
  if (sweeps < 0) {
    run_sweeps();
  } else {
    for (int s = 0; s < sweeps; ++s) sweep();
  }
  console_silence(false);
}

struct EngineWalk {
  std::string text;
  int result = -1;
};

EngineWalk engine_walk() {
  EngineWalk w;
  console_capture(&w.text);
  w.result = trace_tour();
  console_capture(nullptr);
  return w;
}

// Many boards, odd and even, from 1 x 1 to 60 x 60, each from several seeds
// run to the end of the run loop (mostly settled) or stopped after a few
// sweeps (unsettled, with squares of every degree). Every walk prints and
// returns what the literal walk does, and leaves V as it does: whether the
// tables were written before the walk (the walk clears entries in place) or
// only after it (the view is written from the walk's marks).
TEST(WalkModel, EngineWalkMatchesTheMatrixWalk) {
  struct Board {
    int32_t nrow, ncolumn;
    int seeds;
  };
  const Board boards[] = {{1, 1, 2},  {1, 4, 2},  {2, 2, 2},  {3, 3, 3},  {3, 4, 4},  {4, 4, 4},   {5, 5, 4},
                          {6, 6, 12}, {7, 7, 4},  {8, 8, 6},  {5, 9, 4},  {10, 10, 4}, {12, 7, 4}, {20, 20, 2},
                          {33, 31, 1}, {60, 60, 1}};
  std::mt19937 rng(777);
  int settled = 0;
  int unsettled = 0;
  int tours = 0;
  for (const Board& board : boards) {
    const Parameters p = with_board(typical_parameters(), board.nrow, board.ncolumn);
    for (int i = 0; i < board.seeds; ++i) {
      const uint32_t seed = static_cast<uint32_t>(rng());
      const int sweeps = i % 3 == 2 ? static_cast<int>(rng() % 12) : -1;
      const std::string name = std::to_string(board.nrow) + "x" + std::to_string(board.ncolumn) + " seed " +
                               std::to_string(seed) + " sweeps " + std::to_string(sweeps);
      prepare(p, seed, sweeps);
      (is_unsettled() == 0 ? settled : unsettled) += 1;
      std::vector<int32_t> v = copy_v();
      std::string literal_text;
      const int literal_result = literal_walk(v, &literal_text);
      tours += literal_result == 0 && this_run().parameters.N > 1 ? 1 : 0;

      // The tables written before the walk: it clears their entries as it goes.
      const EngineWalk before = engine_walk();
      EXPECT_EQ(before.text, literal_text) << name;
      EXPECT_EQ(before.result, literal_result) << name;
      EXPECT_EQ(copy_v(), v) << name << ": V after the walk";

      // The same network, the tables written only after the walk.
      prepare(p, seed, sweeps);
      const EngineWalk after = engine_walk();
      EXPECT_EQ(after.text, literal_text) << name;
      EXPECT_EQ(after.result, literal_result) << name;
      EXPECT_EQ(copy_v(), v) << name << ": V written from the walk's marks";
    }
  }
  release_board();
  // Both kinds of network were walked, and some walks went all the way round.
  EXPECT_GT(settled, 10);
  EXPECT_GT(unsettled, 10);
  EXPECT_GT(tours, 0);
}

// What a picture of a run reads: each neuron's squares in visiting order,
// its output as V holds it, and the neurons that flipped in the last sweep
// (exactly those whose output differs from before that sweep).
TEST(EngineView, NeuronsAndTheFlipsOfTheLastSweep) {
  const Parameters p = with_board(typical_parameters(), 8, 8);
  start_board(p, 5);
  ASSERT_TRUE(last_sweep_flips().empty());
  std::vector<std::pair<int32_t, int32_t>> visiting;
  for (int32_t b = 1; b <= p.N; ++b)
    for (int32_t t = this_run().move_start[b]; t < this_run().move_start[b + 1]; ++t)
      if (this_run().move_targets[t] > b) visiting.emplace_back(this_run().move_targets[t], b);
  ASSERT_EQ(neuron_count(), static_cast<int64_t>(visiting.size()));
  int flips_seen = 0;
  for (int s = 0; s < 30; ++s) {
    std::vector<int> before(visiting.size());
    for (size_t k = 0; k < visiting.size(); ++k) before[k] = neuron_output(static_cast<int64_t>(k));
    sweep();
    refresh_network_tables();
    std::vector<int32_t> expected;
    for (size_t k = 0; k < visiting.size(); ++k) {
      const auto [a, b] = visiting[k];
      ASSERT_EQ(neuron_square_a(static_cast<int64_t>(k)), a);
      ASSERT_EQ(neuron_square_b(static_cast<int64_t>(k)), b);
      ASSERT_EQ(neuron_output(static_cast<int64_t>(k)), this_run().V[a][b]) << "sweep " << s << " neuron " << k;
      ASSERT_EQ(neuron_potential(static_cast<int64_t>(k)), this_run().U[a][b]);
      ASSERT_EQ(find_neuron(a, b), static_cast<int64_t>(k));
      if (neuron_output(static_cast<int64_t>(k)) != before[k]) expected.push_back(static_cast<int32_t>(k));
    }
    EXPECT_EQ(flip_list(), expected) << "sweep " << s;
    flips_seen += static_cast<int>(expected.size());
  }
  EXPECT_GT(flips_seen, 0);
  EXPECT_EQ(find_neuron(2, 1), -1) << "squares 1 and 2 are not a move apart";
  release_board();
}

// The chosen moves and neurons are those whose output is 1, in visiting
// order, in either lane width, on boards whose neuron count is and is not a
// multiple of eight, across sweeps.
TEST(EngineView, ChosenMovesAreTheNeuronsWhoseOutputIsOne) {
  const std::pair<int32_t, int32_t> boards[] = {{6, 6}, {7, 13}, {3, 4}, {20, 20}};
  for (bool wide : {false, true}) {
    for (auto [nrow, ncolumn] : boards) {
      this_run().wide_lanes = wide;
      start_board(with_board(typical_parameters(), nrow, ncolumn), 11);
      ASSERT_EQ(engine_lane_bits(), wide ? 32 : 8);
      for (int s = 0; s < 6; ++s) {
        std::vector<SquarePair> expected_moves;
        std::vector<int32_t> expected_neurons;
        for (int64_t k = 0; k < neuron_count(); ++k) {
          if (neuron_output(k) == 0) continue;
          expected_moves.push_back(SquarePair{neuron_square_a(k), neuron_square_b(k)});
          expected_neurons.push_back(static_cast<int32_t>(k));
        }
        std::vector<SquarePair> moves(3);  // whatever it held is replaced
        list_chosen_moves(&moves);
        std::vector<int32_t> neurons;
        list_chosen_neurons(&neurons);
        const std::string where = std::to_string(nrow) + " x " + std::to_string(ncolumn) +
                                  (wide ? ", 32-bit lanes" : ", bytes") + ", sweep " + std::to_string(s);
        ASSERT_FALSE(expected_moves.empty()) << where;
        ASSERT_EQ(moves.size(), expected_moves.size()) << where;
        for (size_t i = 0; i < moves.size(); ++i) {
          ASSERT_EQ(moves[i].a, expected_moves[i].a) << where << ", move " << i;
          ASSERT_EQ(moves[i].b, expected_moves[i].b) << where << ", move " << i;
        }
        ASSERT_EQ(neurons, expected_neurons) << where;
        sweep();
      }
    }
  }
  this_run().wide_lanes = false;
  release_board();
}

// A caller that keeps the lanes 32 bits wide (as the Python module does)
// reads the potentials in place: the numbers neuron_potential gives, at
// the same place sweep after sweep, on a board swept whole and one not.
TEST(EngineView, WideLanesShowThePotentialsInPlace) {
  for (const auto& [nrow, ncolumn] : {std::pair{6, 6}, std::pair{20, 20}}) {
    this_run().wide_lanes = true;
    start_board(with_board(typical_parameters(), nrow, ncolumn), 7);
    ASSERT_EQ(engine_lane_bits(), 32);
    const std::span<const int32_t> in_place = neuron_potentials_in_place();
    ASSERT_EQ(static_cast<int64_t>(in_place.size()), neuron_count());
    for (int s = 0; s < 5; ++s) {
      const std::string where = std::to_string(nrow) + " x " + std::to_string(ncolumn) + ", sweep " + std::to_string(s);
      ASSERT_EQ(neuron_potentials_in_place().data(), in_place.data()) << where;
      for (int64_t k = 0; k < neuron_count(); ++k) {
        ASSERT_EQ(in_place[static_cast<size_t>(k)], neuron_potential(k)) << where << ", neuron " << k;
      }
      sweep();
    }
  }
  this_run().wide_lanes = false;
  release_board();
}

// Every board up to 12 x 12, whole and cut short by N at places that leave
// squares without a move to a higher one: the neurons in visiting order,
// each with its two squares (a block's base and a byte offset hold b) and
// found from them.
TEST(EngineView, EveryBoardLaysItsNeuronsOutInVisitingOrder) {
  for (int32_t nrow = 1; nrow <= 12; ++nrow) {
    for (int32_t ncolumn = 1; ncolumn <= 12; ++ncolumn) {
      for (const int32_t cut : {0, 1, 2, nrow + 1, nrow + 2, nrow + 3, 2 * nrow + 1}) {
        Parameters p = with_board(typical_parameters(), nrow, ncolumn);
        if (cut >= p.N) continue;
        p.N -= cut;
        start_board(p, 3);
        const auto& run = this_run();
        int64_t k = 0;
        for (int32_t b = 1; b <= p.N; ++b) {
          for (int32_t t = run.move_start[b]; t < run.move_start[b + 1]; ++t) {
            const int32_t a = run.move_targets[t];
            if (a < b) continue;
            ASSERT_LT(k, neuron_count());
            ASSERT_EQ(neuron_square_a(k), a) << nrow << " x " << ncolumn << ", N " << p.N << ", neuron " << k;
            ASSERT_EQ(neuron_square_b(k), b) << nrow << " x " << ncolumn << ", N " << p.N << ", neuron " << k;
            ASSERT_EQ(find_neuron(a, b), k);
            ++k;
          }
        }
        ASSERT_EQ(neuron_count(), k) << nrow << " x " << ncolumn << ", N " << p.N;
      }
    }
  }
  release_board();
}

// A flip of a neuron marked regular takes the neurons touching its squares
// from NetworkState::touching, not from the incidence rows: the two must
// list the same neurons in the same order, on boards square and not, cut
// short or not. On boards of some size most neurons are marked, or the
// large boards' flips would go back to reading the rows. And for every
// neuron, marked or not, NetworkState::ahead must list the lanes after its
// own in its block and the next that its rows list, as touching_lanes does
// for a marked neuron, and on a network that sweeps whole,
// whole_touch how often its rows list each neuron.
TEST(EngineView, NeuronsTouchWhatTheirIncidenceRowsList) {
  struct Board {
    int32_t nrow, ncolumn, cut;
    double least_marked;  // the share of neurons marked, at least
  };
  // A network sweeps whole up to 256 neurons: 9 x 10 has 254, 10 x 10 has
  // 288.
  for (const Board& board : {Board{4, 4, 0, 0}, Board{5, 5, 0, 0}, Board{6, 6, 0, 0}, Board{6, 6, 5, 0},
                             Board{8, 8, 3, 0}, Board{9, 10, 0, 0}, Board{10, 10, 0, 0},
                             Board{12, 12, 0, 0}, Board{9, 13, 0, 0},
                             Board{30, 7, 0, 0}, Board{7, 30, 5, 0}, Board{40, 40, 0, 0.6}, Board{40, 40, 43, 0.6},
                             Board{41, 23, 0, 0.4}, Board{17, 64, 0, 0.5}}) {
    Parameters p = with_board(typical_parameters(), board.nrow, board.ncolumn);
    p.N -= board.cut;
    start_board(p, 3);
    const NetworkState& w = this_run().engine;
    ASSERT_EQ(w.ahead.size(), w.count);
    int64_t marked = 0;
    for (size_t k = 0; k < w.count; ++k) {
      const size_t a = static_cast<size_t>(square_a_of(w, k));
      const size_t b = static_cast<size_t>(square_b_of(w, k));
      const bool regular = (w.marks[k] & kRegularBit) != 0;
      for (size_t i = 0; regular && i < 2 * kSlotsPerSquare; ++i) {
        const int32_t listed = i < kSlotsPerSquare ? w.incident[a * kSlotsPerSquare + i]
                                                   : w.incident[b * kSlotsPerSquare + i - kSlotsPerSquare];
        ASSERT_EQ(static_cast<int64_t>(k) + w.touching[step_of(w, k)][i], listed)
            << board.nrow << " x " << board.ncolumn << ", N " << p.N << ", neuron " << k << ", slot " << i;
      }
      marked += regular;
      // The lanes after k's in its block and the next that its flip
      // changes: those of the other neurons its rows list, as
      // touching_ahead (its block) and touching_lanes list them for a
      // marked neuron and ahead for every neuron.
      const size_t lane = k % kBlockSize;
      for (size_t j = 0; j < 2 * kBlockSize; ++j) {
        const size_t other = k - lane + j;
        bool listed = false;
        for (size_t i = 0; j > lane && other < w.count && i < kSlotsPerSquare; ++i) {
          listed = listed || static_cast<size_t>(w.incident[a * kSlotsPerSquare + i]) == other ||
                   static_cast<size_t>(w.incident[b * kSlotsPerSquare + i]) == other;
        }
        ASSERT_EQ((w.ahead[k] >> j) & 1, listed ? 1u : 0u) << board.nrow << " x " << board.ncolumn << ", N " << p.N
                                                           << ", neuron " << k << (regular ? " (marked)" : "")
                                                           << ", lane " << j;
        if (regular && j > lane && j < kBlockSize) {
          ASSERT_EQ(w.touching_ahead[step_of(w, k)][kBlockSize - lane + j], listed ? 0xFF : 0)
              << board.nrow << " x " << board.ncolumn << ", N " << p.N << ", neuron " << k << ", lane " << j;
        }
        if (regular && j > lane && other < w.count) {
          ASSERT_EQ((w.touching_lanes[step_of(w, k)] << lane >> j) & 1, listed ? 1u : 0u)
              << board.nrow << " x " << board.ncolumn << ", N " << p.N << ", neuron " << k << ", lane " << j;
        }
      }
    }
    const size_t stride = whole_touch_stride(w);
    ASSERT_EQ(sweeps_whole(w), w.count <= 256) << board.nrow << " x " << board.ncolumn << ", N " << p.N;
    ASSERT_EQ(w.whole_touch.size(), sweeps_whole(w) ? w.count * stride : 0);
    for (size_t k = 0; sweeps_whole(w) && k < w.count; ++k) {
      const size_t rows[2] = {static_cast<size_t>(square_a_of(w, k)), static_cast<size_t>(square_b_of(w, k))};
      for (size_t other = 0; other < stride; ++other) {
        int listed = 0;
        for (const size_t s : rows) {
          for (size_t i = 0; other < w.count && i < kSlotsPerSquare; ++i) {
            listed += static_cast<size_t>(w.incident[s * kSlotsPerSquare + i]) == other;
          }
        }
        ASSERT_EQ(w.whole_touch[k * stride + other], listed)
            << board.nrow << " x " << board.ncolumn << ", N " << p.N << ", neuron " << k << ", other " << other;
      }
    }
    EXPECT_GE(static_cast<double>(marked), board.least_marked * static_cast<double>(w.count))
        << board.nrow << " x " << board.ncolumn << ", N " << p.N << ": " << marked << " of " << w.count;
  }
  release_board();
}

// The resident memory of this process, in bytes.
uint64_t resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  uint64_t size = 0;
  uint64_t resident = 0;
  statm >> size >> resident;
  return resident * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
}

// engine_bytes is what a run of a large board may take beyond the
// matrices: the move lists, a start, sweeps, a remembered state and the
// chosen moves as pairs of squares. Measured as the growth of the resident
// memory of a run, whose arrays are fresh mappings (in a process of its
// own, as ctest runs each test): the bound must hold, and be no more than
// four times what the run really touched, on 300 x 300, which lists its
// squares (engine_bytes of its N, the bound for any board of N squares),
// and on 520 x 520, laid out from its geometry (engine_bytes of its
// parameters).
TEST(EngineMemory, EngineBytesBoundsWhatALargeRunTouches) {
  for (const int32_t side : {300, 520}) {
    ::Run run;
    RunScope scope(&run);
    const uint64_t before = resident_bytes();
    if (before == 0) GTEST_SKIP() << "no /proc/self/statm here";
    run.parameters = with_board(typical_parameters(), side, side);
    const bool computed = side == 520;
    ASSERT_EQ(computed_layout_fits(run.parameters), computed);
    build_move_lists();
    seed_random(1);
    draw_network_start();
    bool remembered = false;
    for (int s = 0; s < 30; ++s) {
      sweep();
      remembered = remember_network_state() || remembered;
    }
    EXPECT_TRUE(remembered);
    std::vector<SquarePair> moves;
    list_chosen_moves(&moves);
    EXPECT_GT(moves.size(), 0u);
    const uint64_t grown = resident_bytes() - before;
    const uint64_t bound = computed ? engine_bytes(run.parameters) : engine_bytes(run.parameters.N);
    EXPECT_LE(grown, bound) << side;
    EXPECT_GE(4 * grown, bound) << side << ", grown " << grown;
    EXPECT_LE(engine_bytes(run.parameters), engine_bytes(run.parameters.N));
    release_engine();
  }
}

// A run loop that is over forgets its remembered state; a large one gives
// its memory back (on 750 x 750, 2.2 million neurons: a byte each for the
// potentials, a mapping of its own, and a bit each for the outputs), and
// nothing repeats it any more.
TEST(EngineMemory, AForgottenStateGivesItsMemoryBack) {
  ::Run run;
  RunScope scope(&run);
  if (resident_bytes() == 0) GTEST_SKIP() << "no /proc/self/statm here";
  run.parameters = with_board(typical_parameters(), 750, 750);
  open_board();
  seed_random(1);
  draw_network_start();
  sweep();
  // Remembered and forgotten once before the count, so that what the first
  // time costs (the C library's and, under an emulator, its translated
  // code) is not taken for the state's memory.
  ASSERT_TRUE(remember_network_state());
  forget_network_state();
  ASSERT_TRUE(remember_network_state());
  ASSERT_TRUE(network_state_repeats());
  const uint64_t remembered = resident_bytes();
  forget_network_state();
  EXPECT_FALSE(network_state_repeats());
  const uint64_t forgotten = resident_bytes();
  EXPECT_GE(remembered, forgotten + static_cast<uint64_t>(neuron_count()) * 9 / 10)
      << "remembered " << remembered << ", forgotten " << forgotten << ", neurons " << neuron_count();
  release_engine();
}

// A repeat is the same potentials and outputs after the same flips, whether
// the remembered potentials fit a byte each (UMAX and UMIN within -128 ...
// 127) or not: network_state_repeats against the literal comparison with a
// copy, sweep after sweep, on both sides of that edge; and a state just
// remembered repeats itself. With A = 1 these networks never come back to a
// state; a gain near the limit drives the potentials into the clamps, where
// they do.
TEST(EngineMemory, RepeatsMatchALiteralCopyOfTheRememberedState) {
  for (int32_t limit : {127, 128, 1000}) {
    Parameters p = with_board(typical_parameters(), 6, 6);
    p.UMAX = limit;
    p.UMIN = -limit - 1;
    int alike = 0;    // comparisons after the same flips
    int repeats = 0;  // of them, states that came back
    for (uint32_t seed = 0; seed < 40; ++seed) {
      p.A = seed < 20 ? 1 : limit * 3 / 4;
      start_board(p, seed);
      std::vector<int32_t> potentials, outputs, flips;
      bool remembered = false;
      for (int s = 0; s < 300; ++s) {
        sweep();
        if (!last_sweep_flips().empty() && remembered) {
          bool same = flip_list() == flips;
          for (int64_t k = 0; same && k < neuron_count(); ++k)
            same = neuron_potential(k) == potentials[static_cast<size_t>(k)] &&
                   neuron_output(k) == outputs[static_cast<size_t>(k)];
          ASSERT_EQ(network_state_repeats(), same) << "limit " << limit << " seed " << seed << " sweep " << s;
          alike += flip_list() == flips ? 1 : 0;
          repeats += same;
        }
        if (s % 7 == 0 && remember_network_state()) {
          remembered = true;
          potentials.clear();
          outputs.clear();
          for (int64_t k = 0; k < neuron_count(); ++k) {
            potentials.push_back(neuron_potential(k));
            outputs.push_back(neuron_output(k));
          }
          flips = flip_list();
          ASSERT_TRUE(network_state_repeats()) << "limit " << limit << " seed " << seed << " sweep " << s;
        }
      }
    }
    EXPECT_GT(alike, 0) << "limit " << limit << ": no comparison after the same flips";
    EXPECT_GT(repeats, 0) << "limit " << limit << ": no state came back, so no repeat was compared";
  }
  release_board();
}

// A remembered state keeps its outputs as bits: every lane's output in
// its bit, on each width of lanes, up to a count that ends a word anywhere.
TEST(SweepPass, OutputBitsAreTheChosenLanes) {
  std::mt19937 rng(12);
  for (const size_t count : {size_t{1}, size_t{63}, size_t{64}, size_t{100}, size_t{200}}) {
    std::vector<int8_t> bytes(count + 64, 0);
    std::vector<int32_t> words(count + 64, 0);
    for (size_t k = 0; k < count; ++k) {
      const bool chosen = rng() % 3 == 0;
      bytes[k] = chosen ? -1 : 0;
      words[k] = chosen ? -1 : 0;
    }
    for (size_t first = 0; first < count; first += 64) {
      uint64_t expected = 0;
      for (size_t i = 0; i < 64 && first + i < count; ++i) expected |= uint64_t{bytes[first + i] != 0} << i;
      EXPECT_EQ(output_bits(bytes.data(), first, count), expected) << "bytes, count " << count << ", from " << first;
      EXPECT_EQ(output_bits(words.data(), first, count), expected) << "words, count " << count << ", from " << first;
    }
  }
}

// A sweep over the awake blocks takes them from a word of flags, a bit a
// block: bit i set exactly where flag i is not 0, any value of it, in
// every place of the group.
TEST(SweepPass, AwakeBitsAreTheFlagsThatAreSet) {
  std::mt19937 rng(11);
  for (int round = 0; round < 200; ++round) {
    uint8_t flags[kAwakeGroup];
    uint64_t expected = 0;
    for (size_t i = 0; i < kAwakeGroup; ++i) {
      // Mostly 0 and 1, as the sweeps write them, and now and then any byte.
      const auto draw = static_cast<uint32_t>(rng());
      flags[i] = static_cast<uint8_t>(draw % 4 == 0 ? draw >> 8 : draw % 4 == 1 ? 1 : 0);
      if (flags[i] != 0) expected |= uint64_t{1} << i;
    }
    ASSERT_EQ(awake_bits_portable(flags), expected) << "round " << round;
  }
}

// The computed layout's arithmetic against the board's own moves
// (moves_at, the one statement of the move rule): neuron by neuron in
// visiting order its squares and move, square by square its first neuron
// and the neurons touching it in ascending order of the other square; and
// the neurons it calls regular touch what the distances from a neuron in
// the middle of the board say, on boards of every shape from the smallest
// it takes (narrow, wide, square, odd and even sides).
TEST(BoardGeometry, NeuronsAndSquaresAreTheBoardsMoves) {
  const std::pair<int32_t, int32_t> sides[] = {{5, 5}, {5, 6}, {6, 5}, {7, 9}, {9, 7}, {8, 8}, {10, 13},
                                               {13, 10}, {5, 40}, {40, 5}, {12, 12}, {31, 17}, {64, 64}};
  for (auto [width, height] : sides) {
    const std::string board = std::to_string(width) + " x " + std::to_string(height);
    const Parameters p = with_board(typical_parameters(), width, height);
    const BoardGeometry g = board_geometry(width, height);
    // The neurons in visiting order and, per square, those touching it.
    std::vector<std::pair<int32_t, int32_t>> squares;  // (a, b)
    std::vector<std::vector<std::pair<int32_t, int32_t>>> touching(static_cast<size_t>(p.N) + 1);  // (other, k)
    for (int32_t b = 1; b <= p.N; ++b) {
      int32_t targets[8];
      const int32_t moves = moves_at(p, (b - 1) % width + 1, (b - 1) / width + 1, targets);
      for (int32_t i = 0; i < moves; ++i) {
        const int32_t a = targets[i];
        if (a <= b) continue;
        const auto k = static_cast<int32_t>(squares.size());
        squares.emplace_back(a, b);
        touching[static_cast<size_t>(a)].emplace_back(b, k);
        touching[static_cast<size_t>(b)].emplace_back(a, k);
      }
    }
    ASSERT_EQ(geometry_neurons(g), squares.size()) << board;
    // The distances from the first regular neuron of each move.
    int32_t pattern[4][16];
    bool found[4] = {};
    size_t regular = 0;
    for (size_t k = 0; k < squares.size(); ++k) {
      const NeuronPlace place = neuron_place(g, k);
      const int32_t b = place_square(g, place.x, place.y);
      ASSERT_EQ(b, squares[k].second) << board << ", neuron " << k;
      ASSERT_EQ(b + g.step[place.move], squares[k].first) << board << ", neuron " << k;
      if (k == 0 || squares[k - 1].second != b) {
        ASSERT_EQ(first_neuron_at(g, place.x, place.y), k) << board << ", square " << b;
      }
      if (!place_is_regular(g, place)) continue;
      ++regular;
      const int32_t a = squares[k].first;
      const SquareNeurons at[2] = {square_neurons(g, (a - 1) % width + 1, (a - 1) / width + 1),
                                   square_neurons(g, place.x, place.y)};
      ASSERT_EQ(at[0].count, 8u) << board << ", neuron " << k;
      ASSERT_EQ(at[1].count, 8u) << board << ", neuron " << k;
      for (size_t i = 0; i < 16; ++i) {
        const int32_t d = at[i / 8].neuron[i % 8] - static_cast<int32_t>(k);
        if (!found[place.move]) pattern[place.move][i] = d;
        ASSERT_EQ(d, pattern[place.move][i]) << board << ", neuron " << k << ", slot " << i;
      }
      found[place.move] = true;
    }
    for (int32_t s = 1; s <= p.N; ++s) {
      auto& expected = touching[static_cast<size_t>(s)];
      std::sort(expected.begin(), expected.end());
      const SquareNeurons at = square_neurons(g, (s - 1) % width + 1, (s - 1) / width + 1);
      ASSERT_EQ(at.count, expected.size()) << board << ", square " << s;
      for (size_t i = 0; i < at.count; ++i) {
        ASSERT_EQ(at.other[i], expected[i].first) << board << ", square " << s << ", slot " << i;
        ASSERT_EQ(at.neuron[i], expected[i].second) << board << ", square " << s << ", slot " << i;
      }
    }
    // Columns 5 ... W - 4 and rows 3 ... H - 2 hold most squares of a large
    // board: most of its neurons are regular there.
    if (width >= 40 && height >= 40) {
      EXPECT_GT(regular, squares.size() * 3 / 4) << board;
    }
  }
}

}  // namespace

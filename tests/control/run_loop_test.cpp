/*
 * Runs the sweep loop inside the test process and compares its printed text, its record and the
 * network it leaves. start_board sets the parameters and the seed, a run function then drives the
 * sweeps, and the results are read from this_run() and the engine. Both are shared by successive
 * runs, so a test that compares two runs copies the first one's results before starting the
 * second. Silence and skipping are switches outside the board: a test that turns one on turns it
 * off again after the run.
 */
#include "control/run_loop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "control/console.h"
#include "network/engine.h"
#include "support/encoding.h"
#include "support/network_fixture.h"
#include "control/run.h"

namespace {

// The terminal sequence for row 2, column 1. It is printed once after the last counter, even when
// no sweep ran, and puts the result below the counter line.
const std::string kCursor = "\x1b[2;1H";

// Each counter ends in a carriage return, so on a terminal it overwrites the one before; captured
// output keeps them all. Zero sweeps give an empty text.
std::string counters(int64_t sweeps) {
  std::string text;
  for (int64_t i = 1; i <= sweeps; ++i) text += std::to_string(i) + in_build_encoding("回目") + "\r";
  return text;
}

// Numbers are padded to three places, and a newline follows each tenth entry. A full 6 x 6 tour
// has 37 entries, so it gets three newlines and ends in mid-line, while a walk of exactly ten
// would end with a newline.
std::string walk_text(const std::vector<int>& squares) {
  std::string text;
  int on_line = 0;
  for (int s : squares) {
    char entry[32];
    std::snprintf(entry, sizeof entry, "[%3d]->", s);
    text += entry;
    if (++on_line == 10) {
      text += "\n";
      on_line = 0;
    }
  }
  return text;
}

// Kept in UTF-8 and converted where they are compared, since the build may print another encoding.
// The first two start with a newline because a walk comes before them; the third follows the
// cursor move directly.
const std::string kSolved = "\n解けました。";
const std::string kLocalMinimum = "\n極小解に陥ったか、または解なしです。";
const std::string kNoSolution = "解がでませんでした。";

class RunLoop : public ::testing::Test {
 protected:
  void TearDown() override { release_board(); }
};

TEST_F(RunLoop, FixedSeedsOnTheTypicalBoard) {
  struct Case {
    uint32_t seed;
    int64_t settled_at;
    bool solved;
  };
  const Case cases[] = {{0, 40, false}, {1, 70, false}, {2, 60, false}, {3, 30, true}, {4, 60, true},
                        {5, 80, false}, {6, 40, false}, {7, 20, false}, {8, 30, false}, {9, 60, false}};
  for (const Case& c : cases) {
    start_board(typical_parameters(), c.seed);
    std::string out = run_captured();
    EXPECT_EQ(this_run().record.settled_at, c.settled_at) << "seed " << c.seed;
    EXPECT_EQ(this_run().record.sweeps, c.settled_at) << "seed " << c.seed;
    // The walk code is 0 for a tour and 1 for a local minimum; it stays -1 when the network never
    // settled and no walk was made.
    EXPECT_EQ(this_run().record.walk, c.solved ? 0 : 1) << "seed " << c.seed;
    const std::string& message = c.solved ? kSolved : kLocalMinimum;
    // The size test keeps the subtraction below from wrapping round. It uses the UTF-8 length,
    // which is also enough for Shift_JIS, where these characters take two bytes instead of three.
    EXPECT_TRUE(out.size() > message.size() &&
                out.compare(out.size() - in_build_encoding(message).size(), std::string::npos,
                            in_build_encoding(message)) == 0)
        << "seed " << c.seed;
    std::vector<int> squares = walk_squares(out);
    ASSERT_FALSE(squares.empty()) << "seed " << c.seed;
    EXPECT_EQ(squares.front(), 1) << "seed " << c.seed;
    if (c.solved) {
      // The 36 squares of the board and the return to square 1.
      EXPECT_EQ(squares.size(), 37u) << "seed " << c.seed;
    }
  }
}

TEST_F(RunLoop, SeedThreeAndSeedZeroWholeOutput) {
  start_board(typical_parameters(), 3);
  EXPECT_EQ(run_captured(),
            counters(30) + kCursor +
                walk_text({1, 9, 5, 18, 29, 33, 22, 30, 34, 26, 13, 2, 10, 6, 17, 28, 36, 23, 12,
                           4, 15, 11, 24, 35, 27, 31, 20, 7, 3, 16, 8, 19, 32, 21, 25, 14, 1}) +
                in_build_encoding(kSolved));
  // Seed 0 settles too, but its walk is back at square 1 after 12 of the 36 squares. A closed loop
  // that misses part of the board is reported as a local minimum.
  start_board(typical_parameters(), 0);
  EXPECT_EQ(run_captured(), counters(40) + kCursor + walk_text({1, 9, 22, 35, 24, 11, 3, 7, 20, 31, 27, 14, 1}) +
                                in_build_encoding(kLocalMinimum));
}

// settled_at is the sweep of the test that found the network settled, not the sweep at which it
// came to rest. With CHECKER 7 the tests fall on 7, 14, 21, 28 and 35: the network is not yet
// settled at 28, so 35 is recorded although it is at rest by 30.
TEST_F(RunLoop, CheckerVariants) {
  struct Case {
    const char* name;
    int32_t checker, check_max;
    int64_t settled_at;
  };
  // Seed 3 settles by sweep 30 and stays settled.
  const Case cases[] = {
      {"negative checker tests at its absolute value", -10, 2000, 30},
      {"zero checker: only the final test", 0, 50, 50},
      {"checker above check_max acts as zero", 3000, 2000, 2000},
      {"checker 7", 7, 2000, 35},
  };
  for (const Case& c : cases) {
    Parameters p = typical_parameters();
    p.CHECKER = c.checker;
    p.CHECK_MAX = c.check_max;
    start_board(p, 3);
    std::string out = run_captured();
    EXPECT_EQ(this_run().record.settled_at, c.settled_at) << c.name;
    EXPECT_EQ(this_run().record.walk, 0) << c.name;
    EXPECT_EQ(out.substr(0, counters(c.settled_at).size()), counters(c.settled_at)) << c.name;
  }
}

TEST_F(RunLoop, NoSweepAndAnEmptyBoardSolves) {
  // With a limit of zero or below no sweep runs, but the final test still does. A network without
  // neurons passes it at sweep 0, and the walk of square 1 alone counts as solved.
  for (int32_t check_max : {0, -5}) {
    Parameters p;  // all zero: N = 0
    p.CHECK_MAX = check_max;
    start_board(p, 1);
    EXPECT_EQ(run_captured(), kCursor + "[  1]->" + in_build_encoding(kSolved)) << check_max;
    EXPECT_EQ(this_run().record.sweeps, 0);
    EXPECT_EQ(this_run().record.settled_at, 0);
  }
}

TEST_F(RunLoop, ThreeSweepsThatDoNotSettle) {
  // The values cover a test after every sweep (1, -1), at some sweeps (2, 3) and only at the end
  // (0, 100). Seed 3 needs more than three sweeps to settle, so where the tests fall must not
  // change the output.
  for (int32_t checker : {0, 1, 2, 3, -1, 100}) {
    Parameters p = typical_parameters();
    p.CHECKER = checker;
    p.CHECK_MAX = 3;
    start_board(p, 3);
    EXPECT_EQ(run_captured(), counters(3) + kCursor + in_build_encoding(kNoSolution)) << "checker " << checker;
    EXPECT_EQ(this_run().record.settled_at, -1);
    EXPECT_EQ(this_run().record.walk, -1);
  }
}

// Each neuron's potential and output, in visiting order.
std::vector<int32_t> network_state() {
  std::vector<int32_t> state;
  for (int64_t k = 0; k < neuron_count(); ++k) {
    state.push_back(neuron_potential(k));
    state.push_back(neuron_output(k));
  }
  return state;
}

// Runs each seed twice, sweep by sweep and then with skipping on, and requires the same text,
// record and network. Only record.skipped may differ.
TEST_F(RunLoop, SkippingRepeatsChangesNothing) {
  struct Case {
    const char* name;
    int32_t side, checker, check_max;
    uint32_t seeds;
  };
  // On the typical board seeds 90, 220 and 250 oscillate until CHECK_MAX.
  const Case cases[] = {
      {"typical", 6, 10, 2000, 260},       {"checker 7, odd limit", 6, 7, 2003, 260},
      {"checker 0", 6, 0, 999, 260},       {"negative checker", 6, -3, 500, 260},
      {"checker 1", 6, 1, 300, 100},       {"checker above the limit", 6, 4000, 1000, 100},
      {"8 x 8", 8, 10, 2000, 60},          {"no moves at all", 2, 10, 500, 3},
  };
  for (const Case& c : cases) {
    Parameters p = with_board(typical_parameters(), c.side, c.side);
    p.CHECKER = c.checker;
    p.CHECK_MAX = c.check_max;
    int64_t skipped = 0;
    release_engine();  // each case from an empty engine, as a new process starts
    for (uint32_t seed = 0; seed < c.seeds; ++seed) {
      start_board(p, seed);
      const std::string literal = run_captured();
      // Copied now, because the next start_board begins another run in the same this_run() and the
      // same engine.
      const RunRecord literal_record = this_run().record;
      const std::vector<int32_t> literal_state = network_state();
      ASSERT_EQ(literal_record.skipped, 0);
      start_board(p, seed);
      skip_repeated_sweeps(true);
      const std::string skipping = run_captured();
      // Turned off before the assertions: a failed ASSERT leaves the test at once and would
      // otherwise hand the setting on to later tests.
      skip_repeated_sweeps(false);
      // Compared whole, reported by where they part (the texts run to 30 KB).
      ASSERT_TRUE(skipping == literal) << c.name << ", seed " << seed << ": the texts part at byte "
                                       << std::mismatch(skipping.begin(), skipping.end(), literal.begin(),
                                                        literal.end()).first - skipping.begin();
      ASSERT_EQ(this_run().record.sweeps, literal_record.sweeps) << c.name << ", seed " << seed;
      ASSERT_EQ(this_run().record.settled_at, literal_record.settled_at) << c.name << ", seed " << seed;
      ASSERT_EQ(this_run().record.walk, literal_record.walk) << c.name << ", seed " << seed;
      ASSERT_EQ(network_state(), literal_state) << c.name << ", seed " << seed;
      skipped += this_run().record.skipped;
    }
    // One run skips fewer sweeps than its limit, so a sum above check_max needs skipping in at
    // least two seeds. The 8 x 8 board, the 2 x 2 board and the short runs are compared but need
    // not reach this sum.
    if (c.side == 6 && c.check_max >= 500) {
      EXPECT_GT(skipped, c.check_max) << c.name << ": the oscillating runs skipped nothing";
    }
  }
}

// A silent run_sweeps runs the sweeps between two looks at the network in
// one call; stepping runs them one by one. Both leave the same record, the
// same network and the same last flips, with repeats skipped or not.
TEST_F(RunLoop, QuietRunsMatchStepByStep) {
  struct Case {
    int32_t side, checker, check_max;
  };
  const Case cases[] = {{6, 10, 2000}, {6, 7, 2003}, {6, 0, 999},   {6, -3, 500}, {6, 1, 300},
                        {6, 4000, 1000}, {6, 10, 0}, {6, 10, 63}, {8, 10, 2000}, {10, 3, 700}};
  for (const Case& c : cases) {
    Parameters p = with_board(typical_parameters(), c.side, c.side);
    p.CHECKER = c.checker;
    p.CHECK_MAX = c.check_max;
    for (bool skipping : {false, true}) {
      // Without skipping only every 13th seed is run, 20 in all, since each sweep is then really
      // carried out; with skipping all 260 are. The oscillating seeds 90, 220 and 250 are not
      // multiples of 13 and so come up only with skipping on.
      for (uint32_t seed = 0; seed < 260; seed += skipping ? 1 : 13) {
        const std::string where = std::to_string(c.side) + " x " + std::to_string(c.side) + ", CHECKER " +
                                  std::to_string(c.checker) + ", CHECK_MAX " +
                                  std::to_string(c.check_max) + (skipping ? ", skipping" : "") + ", seed " +
                                  std::to_string(seed);
        // Index 0 holds the results of run_sweeps, index 1 those of stepping. The leading :: on
        // the next type picks the program's own RunLoop, which the test fixture of the same name
        // hides in this namespace.
        RunRecord records[2];
        ::RunLoop loops[2];
        std::vector<int32_t> states[2];
        std::vector<int32_t> flips[2];
        int results[2];
        for (int stepped = 0; stepped < 2; ++stepped) {
          start_board(p, seed);
          skip_repeated_sweeps(skipping);
          console_silence(true);
          if (stepped == 0) {
            results[0] = run_sweeps();
          } else {
            start_run_loop();
            RunStatus status;
            // The condition does the stepping, so the body is empty; the loop ends with the first
            // status other than kRunning.
            while ((status = step_run_loop()) == RunStatus::kRunning) {
            }
            // Puts the status in the terms of run_sweeps, which returns 0 for a settled network
            // and 1 otherwise.
            results[1] = status == RunStatus::kSettled ? 0 : 1;
          }
          console_silence(false);
          skip_repeated_sweeps(false);
          records[stepped] = this_run().record;
          loops[stepped] = this_run().loop;
          states[stepped] = network_state();
          // Copied element by element, because the second pass replaces the engine's last flips.
          flips[stepped].assign(last_sweep_flips().begin(), last_sweep_flips().end());
        }
        ASSERT_EQ(results[0], results[1]) << where;
        ASSERT_EQ(records[0].sweeps, records[1].sweeps) << where;
        ASSERT_EQ(records[0].settled_at, records[1].settled_at) << where;
        ASSERT_EQ(records[0].skipped, records[1].skipped) << where;
        ASSERT_EQ(records[0].last_flip, records[1].last_flip) << where;
        ASSERT_EQ(records[0].tested, records[1].tested) << where;
        // The same period must be found whichever way the run was driven, or later skips would
        // part.
        ASSERT_EQ(loops[0].period, loops[1].period) << where;
        ASSERT_EQ(states[0], states[1]) << where;
        ASSERT_EQ(flips[0], flips[1]) << where;
      }
    }
  }
}

// A test that comes only with the last sweep (CHECKER equal to CHECK_MAX or
// past it) is the final test: a repeating run skips as much as with
// CHECKER 0, which tests at the same sweep only.
TEST_F(RunLoop, OnlyAFinalTestSkipsAsMuchAsCheckerZero) {
  constexpr int32_t kLimit = 100000;
  // On the typical board these seeds oscillate until CHECK_MAX.
  for (uint32_t seed : {90u, 220u, 250u}) {
    int64_t skipped_without_tests = -1;
    // Zero must stay first: its skipped count is the measure for the other three. With the limit
    // at 100000, CHECKER 100000 and -100000 both test at sweep 100000 alone, and 100001 lies past
    // the limit and acts as zero.
    for (int32_t checker : {0, kLimit, -kLimit, kLimit + 1}) {
      Parameters p = typical_parameters();
      p.CHECKER = checker;
      p.CHECK_MAX = kLimit;
      start_board(p, seed);
      skip_repeated_sweeps(true);
      console_silence(true);
      run_network();
      console_silence(false);
      skip_repeated_sweeps(false);
      EXPECT_EQ(this_run().record.sweeps, kLimit) << "seed " << seed << ", CHECKER " << checker;
      EXPECT_EQ(this_run().record.settled_at, -1) << "seed " << seed << ", CHECKER " << checker;
      if (checker == 0) {
        skipped_without_tests = this_run().record.skipped;
        // More than 99000 of the 100000 sweeps must be skipped, so the repeat has to be found and
        // used with fewer than 1000 sweeps really run.
        EXPECT_GT(skipped_without_tests, kLimit - 1000) << "seed " << seed << ": CHECKER 0 skipped little";
      } else {
        EXPECT_EQ(this_run().record.skipped, skipped_without_tests) << "seed " << seed << ", CHECKER " << checker;
      }
    }
  }
}

TEST_F(RunLoop, LargestCheckMaxEnds) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "2^31 loop iterations take many minutes under the sanitizers; the plain build runs this";
#endif
  // 2^31 - 1 sweeps of an empty board: a 32-bit counter could never pass
  // the limit; the loop must still end, with the final test.
  Parameters p;
  p.CHECK_MAX = INT32_MAX;
  start_board(p, 1);
  // Silenced, as the run would otherwise print a counter for each of its 2147483647 sweeps.
  console_silence(true);
  run_network();
  console_silence(false);
  EXPECT_EQ(this_run().record.sweeps, INT32_MAX);
  // CHECKER is 0, so the one test comes after the last sweep; the empty network passes it there,
  // which makes settled_at equal to the limit.
  EXPECT_EQ(this_run().record.settled_at, INT32_MAX);
}

}  // namespace

// quavel-lab batch: rows per run, summaries, thread count, split ranges.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include <nlohmann/json.hpp>

#include "control/console.h"
#include "control/run_loop.h"
#include "lab_process.h"
#include "network/dynamics.h"
#include "network/network.h"
#include "support/network_fixture.h"
#include "support/pty.h"
#include "control/run.h"

namespace {

// The tests below pick fields by position, counted from 0: seed is 3, settled_at 4, outcome 6,
// cycle_lengths 9, NROW to CHECK_MAX 10 to 18, unsettled_squares 23. A column added or moved here
// shifts those indices too.
const char* const kHeader =
    "board,nrow,ncolumn,seed,settled_at,sweeps,outcome,form,cycles,cycle_lengths,"
    "NROW,NCOLUMN,A,UTP,LTP,UMAX,UMIN,CHECKER,CHECK_MAX,"
    "last_flip,end,period,longest_cycle_share,unsettled_squares";

TEST(BatchCommand, TypicalSeedsZeroToNine) {
  struct Case {
    const char* settled_at;
    const char* outcome;
  };
  // One entry per seed, in seed order. These are pinned results: a change to the random start or
  // to the dynamics shows up here first.
  const Case cases[] = {{"40", "local_minimum"}, {"70", "local_minimum"}, {"60", "local_minimum"},
                        {"30", "tour"},          {"60", "tour"},          {"80", "local_minimum"},
                        {"40", "local_minimum"}, {"20", "local_minimum"}, {"30", "local_minimum"},
                        {"60", "local_minimum"}};
  const ProcessResult r = run_lab({"batch", config_file(typical_parameters()), "--seeds", "0..9", "--csv", "-"});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto rows = csv_fields(r.out);
  ASSERT_EQ(rows.size(), 11u) << r.out;
  EXPECT_EQ(r.out.substr(0, r.out.find('\n')), kHeader);
  for (size_t seed = 0; seed < 10; ++seed) {
    const auto& row = rows[seed + 1];
    ASSERT_EQ(row.size(), 24u) << "seed " << seed << ": " << r.out;
    // Fields 10 to 18 repeat the run's parameters from NROW to CHECK_MAX, so a row can be replayed
    // without its configuration file.
    EXPECT_EQ(std::vector<std::string>(row.begin() + 10, row.begin() + 19),
              (std::vector<std::string>{"6", "6", "1", "3", "-3", "10", "-10", "10", "2000"}))
        << "seed " << seed << ": the run's parameters";
    EXPECT_EQ(row[0], "6x6");
    EXPECT_EQ(row[3], std::to_string(seed));
    EXPECT_EQ(row[4], cases[seed].settled_at) << "seed " << seed;
    // Sweeps equals settled_at because a run stops at the test it passes. The two differ only for
    // a run that never settles, where settled_at is empty.
    EXPECT_EQ(row[5], cases[seed].settled_at) << "seed " << seed;
    EXPECT_EQ(row[6], cases[seed].outcome) << "seed " << seed;
    EXPECT_EQ(row[7], "cycles") << "seed " << seed;
    const bool tour = std::string(cases[seed].outcome) == "tour";
    EXPECT_EQ(row[8] == "1", tour) << "seed " << seed << ": a single cycle iff a tour, got " << row[8];
    // The lengths add up to the board and their count is the cycle count.
    int sum = 0;
    int count = 0;
    // Splits the lengths at each plus sign. With "12+24" the first pass adds 12 and moves to index
    // 3; the second finds no plus, takes the rest, adds 24 and ends the loop at the field's size,
    // leaving sum 36 and count 2.
    for (size_t at = 0; at < row[9].size(); ++count) {
      const size_t plus = row[9].find('+', at);
      sum += std::stoi(row[9].substr(at, plus - at));
      at = plus == std::string::npos ? row[9].size() : plus + 1;
    }
    EXPECT_EQ(sum, 36) << "seed " << seed << ": " << row[9];
    EXPECT_EQ(std::to_string(count), row[8]) << "seed " << seed;
  }
  // Seed 0's walk goes round 12 moves and stops at square 1.
  EXPECT_NE(("+" + rows[1][9] + "+").find("+12+"), std::string::npos) << rows[1][9];
  // With the rows on standard output, the summary goes to standard error.
  EXPECT_NE(r.err.find("board 6x6: 10 runs"), std::string::npos) << r.err;
}

TEST(BatchCommand, RowsDoNotDependOnTheThreadCount) {
  const std::string config = config_file(typical_parameters());
  const std::vector<std::string> common = {"batch",   config, "--seeds", "100..179", "--board", "6x6",
                                           "--board", "8x8",  "--board", "5x6",      "--csv",   "-"};
  std::vector<std::string> one = common, two = common, three = common;
  one.insert(one.end(), {"--threads", "1"});
  two.insert(two.end(), {"--threads", "2"});
  three.insert(three.end(), {"--threads", "3"});
  const ProcessResult a = run_lab(one);
  const ProcessResult b = run_lab(two);
  const ProcessResult c = run_lab(three);
  ASSERT_EQ(a.status, 0) << a.err;
  EXPECT_EQ(csv_fields(a.out).size(), 1u + 3 * 80);
  EXPECT_EQ(a.out, b.out);
  EXPECT_EQ(a.out, c.out);
  // The summaries too, each worker's tallies added up, but for their times.
  const auto untimed = [](const std::string& text) {
    return std::regex_replace(text, std::regex(" runs in [0-9.]+ s, [0-9.]+ runs/s"), " runs");
  };
  EXPECT_NE(untimed(a.err).find("board 5x6: 80 runs\n"), std::string::npos) << a.err;
  EXPECT_EQ(untimed(a.err), untimed(b.err));
  EXPECT_EQ(untimed(a.err), untimed(c.err));
}

TEST(BatchCommand, SplitRangesConcatenateToTheWhole) {
  const std::string config = config_file(typical_parameters());
  const std::string whole = temp_path("whole.csv");
  const std::string first = temp_path("first.csv");
  const std::string second = temp_path("second.csv");
  const std::string third = temp_path("third.csv");
  // The pieces hold 17, 1 and 42 seeds, which make up the 60 of the whole. Only the first keeps
  // its header, so plain concatenation gives one header and 60 rows; the middle piece covers a
  // range of a single seed.
  ASSERT_EQ(run_lab({"batch", config, "--seeds", "0..59", "--csv", whole}).status, 0);
  ASSERT_EQ(run_lab({"batch", config, "--seeds", "0..16", "--csv", first}).status, 0);
  ASSERT_EQ(run_lab({"batch", config, "--seeds", "17..17", "--csv", second, "--no-header"}).status, 0);
  ASSERT_EQ(run_lab({"batch", config, "--seeds", "18..59", "--csv", third, "--no-header", "--threads", "2"}).status, 0);
  EXPECT_EQ(read_file(first) + read_file(second) + read_file(third), read_file(whole));
  EXPECT_EQ(csv_fields(read_file(whole)).size(), 61u);
}

// A batch thread draws each run's start into the matrices of its last run
// on the board; every row must still be the run that a fresh network gives.
TEST(BatchCommand, RowsAreTheRunsOfFreshNetworks) {
  // Two board sizes, each run in its own batch and then replayed in this process, seed by seed,
  // for comparison.
  for (int32_t side : {6, 8}) {
    const Parameters p = with_board(typical_parameters(), side, side);
    const auto rows = csv_fields(run_lab({"batch", config_file(p), "--seeds", "0..59", "--csv", "-"}).out);
    ASSERT_EQ(rows.size(), 61u);
    for (uint32_t seed = 0; seed < 60; ++seed) {
      start_board(p, seed);
      const std::string text = run_captured();
      const auto& row = rows[seed + 1];
      // A negative settled_at in the record means the run never passed the test; the CSV writes
      // that as an empty field, not as a number.
      EXPECT_EQ(row[4], this_run().record.settled_at >= 0 ? std::to_string(this_run().record.settled_at) : "")
          << side << "x" << side << " seed " << seed;
      EXPECT_EQ(row[5], std::to_string(this_run().record.sweeps)) << side << "x" << side << " seed " << seed;
      // Whether the run settled is asked first, because the walk tells a tour from a local minimum
      // only for a settled run. A walk of 0 is a tour.
      const char* outcome = this_run().record.settled_at < 0 ? "no_solution" : this_run().record.walk == 0 ? "tour" : "local_minimum";
      EXPECT_EQ(row[6], outcome) << side << "x" << side << " seed " << seed;
    }
    release_board();
  }
}

TEST(BatchCommand, BoardOptionEqualsABoardInTheFile) {
  const ProcessResult by_option =
      run_lab({"batch", config_file(typical_parameters()), "--seeds", "0..29", "--board", "8x6", "--csv", "-"});
  const ProcessResult by_file =
      run_lab({"batch", config_file(with_board(typical_parameters(), 8, 6)), "--seeds", "0..29", "--csv", "-"});
  ASSERT_EQ(by_option.status, 0) << by_option.err;
  // The whole output is compared, so the option must also reach the NROW and NCOLUMN parameter
  // columns, not just the board name. The check after it rules out both batches having run on the
  // same wrong board.
  EXPECT_EQ(by_option.out, by_file.out);
  EXPECT_EQ(csv_fields(by_option.out)[1][0], "8x6");
}

TEST(BatchCommand, JsonSummary) {
  const ProcessResult r = run_lab({"batch", config_file(typical_parameters()), "--seeds", "0..9", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "") << "no progress line when standard error is not a terminal";
  const nlohmann::json summary = nlohmann::json::parse(r.out);
  ASSERT_EQ(summary["combinations"].size(), 1u);
  const nlohmann::json& board = summary["combinations"][0];
  EXPECT_EQ(board["board"], "6x6");
  EXPECT_EQ(board["runs"], 10);
  EXPECT_EQ(board["outcomes"]["tour"]["count"], 2);
  EXPECT_EQ(board["outcomes"]["local_minimum"]["count"], 8);
  EXPECT_EQ(board["outcomes"]["no_solution"]["count"], 0);
  // The 95% Wilson score interval for 2 tours in 10 runs. It is not centred on 0.2: its middle is
  // about 0.283, pulled towards one half, and it reaches about 0.227 to either side.
  EXPECT_NEAR(board["outcomes"]["tour"]["interval95"][0].get<double>(), 0.056682, 1e-6);
  EXPECT_NEAR(board["outcomes"]["tour"]["interval95"][1].get<double>(), 0.509838, 1e-6);
  // Settled after 20, 30, 30, 40, 40, 60, 60, 60, 70, 80 sweeps.
  EXPECT_EQ(board["settled_at"]["runs"], 10);
  // With ten values the median lies halfway between the fifth and sixth, 40 and 60. The 90th
  // percentile is interpolated at position 0.9 * 9 = 8.1 counted from 0, a tenth of the way from
  // 70 to 80, which gives 71.
  EXPECT_EQ(board["settled_at"]["median"], 50.0);
  EXPECT_EQ(board["settled_at"]["p90"], 71.0);
  EXPECT_EQ(board["settled_at"]["max"], 80);
  EXPECT_GT(board["runs_per_second"].get<double>(), 0.0);
  EXPECT_EQ(summary["seeds"]["first"], 0);
  EXPECT_EQ(summary["seeds"]["last"], 9);
}

TEST(BatchCommand, UnsettledRunsAndTheGainZero) {
  // CHECK_MAX 3: no run settles; the descriptive columns stay empty.
  Parameters short_run = typical_parameters();
  short_run.CHECK_MAX = 3;
  const auto unsettled = csv_fields(run_lab({"batch", config_file(short_run), "--seeds", "0..4", "--csv", "-"}).out);
  ASSERT_EQ(unsettled.size(), 6u);
  for (size_t i = 1; i < unsettled.size(); ++i) {
    // After three sweeps the network still flips and has not come back.
    const std::vector<std::string>& row = unsettled[i];
    // The first 23 fields are the same for each seed apart from the seed itself, which is i - 1
    // because row 0 is the header. The last field depends on the seed and is only checked to be
    // positive.
    EXPECT_EQ(std::vector<std::string>(row.begin(), row.begin() + 23),
              (std::vector<std::string>{"6x6", "6", "6", std::to_string(i - 1), "", "3", "no_solution", "", "", "", "6",
                                        "6", "1", "3", "-3", "10", "-10", "10", "3", "3", "drifting", "", ""}));
    EXPECT_GT(std::stoi(row[23]), 0) << "squares not on two moves";
  }
  // A = 0: the test counts moves only, so a settled network may choose N
  // moves that leave squares on one, three or no moves: "other", and no
  // cycles are reported.
  Parameters no_gain = typical_parameters();
  no_gain.A = 0;
  no_gain.CHECK_MAX = 50;
  const auto rows = csv_fields(run_lab({"batch", config_file(no_gain), "--seeds", "0..199", "--csv", "-"}).out);
  ASSERT_EQ(rows.size(), 201u);
  int other = 0;
  for (size_t i = 1; i < rows.size(); ++i) {
    const uint32_t seed = static_cast<uint32_t>(i - 1);
    // Runs that did not settle and runs that settled on cycles are passed over here, before a
    // board is started, so there is nothing to release for them.
    if (rows[i][7] != "other") continue;
    ++other;
    EXPECT_NE(rows[i][4], "") << "seed " << seed << ": only settled runs are described";
    EXPECT_EQ(rows[i][8], "") << "seed " << seed;
    EXPECT_EQ(rows[i][9], "") << "seed " << seed;
    // The network itself: some square's row of V does not sum to 2.
    start_board(no_gain, seed);
    // The sweeps run inside the test process, so the console is silenced around them to keep their
    // output out of the test's own.
    console_silence(true);
    const int test_result = run_sweeps();
    console_silence(false);
    ASSERT_EQ(test_result, 0) << "seed " << seed;
    // V is read only after this call, which has to follow the sweeps for the sums below to
    // describe the final state.
    refresh_network_tables();
    bool off_two = false;
    for (int32_t s = 1; s <= 36; ++s) {
      int32_t degree = 0;
      // A square's number of chosen moves is the sum of its row of V. Squares count from 1, so
      // both loops run from 1 to 36.
      for (int32_t t = 1; t <= 36; ++t) degree += this_run().V[s][t];
      off_two = off_two || degree != 2;
    }
    EXPECT_TRUE(off_two) << "seed " << seed;
    release_board();
  }
  // Without this the loop could skip every row and the test would pass having checked nothing.
  EXPECT_GT(other, 0) << "no A = 0 run in 200 settled on moves that are not cycles";
}

TEST(BatchCommand, ProgressLineOnlyOnATerminal) {
  const std::string config = config_file(typical_parameters());
  const std::string csv = temp_path("runs.csv");
  // The rows go to a file, so the terminal shows just the progress line and the summary.
  PtyProcess terminal({QUAVEL_LAB_BINARY, "batch", config, "--seeds", "0..9", "--csv", csv});
  PtyExit end;
  ASSERT_TRUE(terminal.wait_exit(120, &end));
  EXPECT_EQ(end.status, 0) << terminal.output();
  const std::string& shown = terminal.output();
  // The carriage return lets each progress line overwrite the one before it. The run count is then
  // searched for from this position on, so that it belongs to a progress line.
  const size_t progress = shown.find("\rquavel-lab: ");
  ASSERT_NE(progress, std::string::npos) << shown;
  EXPECT_NE(shown.find(" of 10 runs, ", progress), std::string::npos) << shown;
  EXPECT_NE(shown.find("board 6x6: 10 runs"), std::string::npos) << shown;
  EXPECT_EQ(csv_fields(read_file(csv)).size(), 11u);

  // Not a terminal: standard error stays empty.
  const ProcessResult piped = run_lab({"batch", config, "--seeds", "0..9", "--csv", temp_path("runs.csv")});
  EXPECT_EQ(piped.status, 0);
  EXPECT_EQ(piped.err, "");
}

}  // namespace

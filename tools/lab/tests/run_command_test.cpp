// quavel-lab run: the program's own output for a chosen seed.
#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>

#include "control/console.h"
#include "control/run_loop.h"
#include "lab_process.h"
#include "study/replay.h"
#include "report/tour.h"
#include "support/network_fixture.h"

namespace {

class RunCommand : public ::testing::Test {
 protected:
  void TearDown() override { release_board(); }
};

// The core's whole run for a seed, in this process.
std::string core_run(const Parameters& p, uint32_t seed) {
  start_board(p, seed);
  return run_captured();
}

TEST_F(RunCommand, ReplaysTheCoreRunByteForByte) {
  const std::string config = config_file(typical_parameters());
  for (uint32_t seed = 0; seed < 10; ++seed) {
    const ProcessResult r = run_lab({"run", config, "--seed", std::to_string(seed)});
    EXPECT_EQ(r.status, 0) << "seed " << seed << ": " << r.err;
    EXPECT_EQ(r.err, "seed " + std::to_string(seed) + "\n");
    EXPECT_EQ(r.out, core_run(typical_parameters(), seed)) << "seed " << seed;
  }
}

TEST_F(RunCommand, BoardOptionAndUnsettledRunsReplayToo) {
  Parameters short_run = typical_parameters();
  short_run.CHECK_MAX = 3;  // ends without a passing test
  const ProcessResult unsettled = run_lab({"run", config_file(short_run), "--seed", "3"});
  EXPECT_EQ(unsettled.out, core_run(short_run, 3));
  const ProcessResult eight = run_lab({"run", config_file(typical_parameters()), "--seed", "11", "--board", "8x8"});
  EXPECT_EQ(eight.out, core_run(with_board(typical_parameters(), 8, 8), 11));
}

// run --trace leaves the run's own output as it is and writes the trace
// the record of the same run holds, one row per sweep (replay_test checks
// the record against the literal loop); with the page and the counts the
// three agree.
TEST_F(RunCommand, TraceFileIsTheRecordOfTheSameRun) {
  struct Case {
    const char* board;
    uint32_t seed;
    int32_t check_max;
  };
  for (const Case& c : {Case{"6x6", 0, 2000}, Case{"8x8", 1, 2000}, Case{"10x10", 1, 25}}) {
    Parameters p = typical_parameters();
    p.CHECK_MAX = c.check_max;
    const std::string config = config_file(p);
    const std::string trace = temp_path("trace.csv");
    const std::string counts = temp_path("counts.txt");
    const ProcessResult plain = run_lab({"run", config, "--seed", std::to_string(c.seed), "--board", c.board});
    const ProcessResult traced = run_lab({"run", config, "--seed", std::to_string(c.seed), "--board", c.board,
                                          "--trace", trace, "--chosen-counts", counts});
    ASSERT_EQ(traced.status, 0) << c.board << ": " << traced.err;
    EXPECT_EQ(traced.out, plain.out) << c.board;

    int32_t nrow = 0, ncolumn = 0;
    ASSERT_EQ(std::sscanf(c.board, "%dx%d", &nrow, &ncolumn), 2);
    Replay replay;
    replay.record_trace = true;
    ASSERT_EQ(record_replay(with_board(p, nrow, ncolumn), c.seed, &replay), "");
    release_run_state();
    const std::string text = read_file(trace);
    EXPECT_EQ(text, trace_text(replay)) << c.board;
    // The chosen column is the count file's second column, sweep by sweep.
    std::string from_trace;
    size_t line = text.find('\n') + 1;
    for (int64_t k = 0; line < text.size(); ++k) {
      const size_t end = text.find('\n', line);
      const std::string row = text.substr(line, end - line);
      const size_t first = row.find(',');
      const size_t second = row.find(',', first + 1);
      const size_t third = row.find(',', second + 1);
      from_trace += row.substr(0, first) + " " + row.substr(second + 1, third - second - 1) + "\n";
      line = end + 1;
    }
    EXPECT_EQ(from_trace, read_file(counts)) << c.board;
  }
}

TEST_F(RunCommand, WithoutASeedTakesTheClock) {
  const std::string config = config_file(typical_parameters());
  const int64_t before = static_cast<int64_t>(std::time(nullptr));
  const ProcessResult r = run_lab({"run", config});
  const int64_t after = static_cast<int64_t>(std::time(nullptr));
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(r.err.rfind("seed ", 0), 0u) << r.err;
  const int64_t seed = std::stoll(r.err.substr(5));
  EXPECT_GE(seed, before & 0xFFFFFFFF);
  EXPECT_LE(seed, after & 0xFFFFFFFF);
  EXPECT_EQ(r.out, core_run(typical_parameters(), static_cast<uint32_t>(seed)));
}

TEST_F(RunCommand, DumpsFollowTheRun) {
  const std::string config = config_file(typical_parameters());
  struct Case {
    const char* matrix;
    void (*dump)();
  };
  const Case cases[] = {{"adjacency", dump_adjacency}, {"U", dump_U}, {"V", dump_V}};
  for (const Case& c : cases) {
    const ProcessResult r = run_lab({"run", config, "--seed", "0", "--dump", c.matrix});
    EXPECT_EQ(r.status, 0) << c.matrix << ": " << r.err;
    start_board(typical_parameters(), 0);
    std::string expected;
    console_capture(&expected);
    run_network();
    console_print("\n");
    c.dump();
    console_capture(nullptr);
    EXPECT_EQ(r.out, expected) << c.matrix;
    // 36 lines of 36 entries after the run's text.
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), ','), 36 * 36) << c.matrix;
  }
}

// A page or a count file keeps something for every sweep: one that cannot
// fit is refused before the run, with what it would take, instead of
// growing until the kernel kills the lab.
TEST_F(RunCommand, ARecordTooLargeForTheMachineIsRefusedBeforeTheRun) {
  Parameters p = typical_parameters();
  p.CHECKER = 0;
  p.CHECK_MAX = 2147483647;
  const std::string config = config_file(p);
  struct Case {
    const char* option;
    const char* what;
  };
  for (const Case& c : {Case{"--html", "the page"}, Case{"--chosen-counts", "the chosen counts"},
                        Case{"--trace", "the trace"}}) {
    const std::string file = temp_path("record");
    const ProcessResult r = run_lab({"run", config, "--seed", "90", c.option, file});
    EXPECT_EQ(r.status, 1) << c.option << "\n" << r.err;
    EXPECT_EQ(r.out, "") << c.option;
    EXPECT_EQ(r.err.rfind(std::string("quavel-lab: ") + c.what + " of a run of up to 2147483647 sweeps would need about ",
                          0),
              0u)
        << r.err;
    EXPECT_NE(r.err.find(" MB this machine can give: lower CHECK_MAX\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("seed"), std::string::npos) << "the run started: " << r.err;
    EXPECT_EQ(read_file(file), "") << c.option;
  }
}

}  // namespace

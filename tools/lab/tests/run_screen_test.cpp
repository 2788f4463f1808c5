// quavel-lab run beside the program: on a terminal the same cleared screen
// and fresh line at the end; a dump weighed before the run; a board written
// with a capital X.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lab_process.h"
#include "support/encoding.h"
#include "support/known_runs.h"
#include "support/network_fixture.h"
#include "support/process.h"
#include "support/pty.h"

namespace {

constexpr double kHang = 60;

const std::string kClear = "\x1b[H\x1b[2J";


TEST(RunScreen, OnATerminalTheRunClearsTheScreenAndEndsOnAFreshLine) {
  const std::string dir = make_temp_directory();
  write_file(dir + "/three.cfg", kThreeSweeps);
  // The program on the same terminal, for comparison: its screen, less the
  // key it waits for.
  PtyOptions options;
  options.directory = dir;
  options.role = TerminalRole::kNoControllingTerminal;
  std::string program_screen;
  {
    PtyProcess quavel({quavel_binary(), "three.cfg"}, options);
    PtyExit end;
    ASSERT_TRUE(quavel.wait_exit(kHang, &end)) << "quavel still running";
    EXPECT_EQ(end.status, 0) << "quavel, signal " << end.signal;
    program_screen = quavel.output();
  }
  EXPECT_EQ(program_screen, on_terminal(kClear + three_sweeps_output() + "\n"));

  PtyProcess lab({QUAVEL_LAB_BINARY, "run", "three.cfg", "--seed", "5"}, options);
  PtyExit end;
  ASSERT_TRUE(lab.wait_exit(kHang, &end)) << "quavel-lab still running";
  EXPECT_EQ(end.status, 0);
  // The seed comes after the run, where the clearing cannot take it away.
  EXPECT_EQ(lab.output(), program_screen + on_terminal("seed 5\n"));

  // Redirected, the bytes are the run's alone, and the seed comes first.
  const ProcessResult piped = run_lab({"run", dir + "/three.cfg", "--seed", "5"});
  EXPECT_EQ(piped.out, three_sweeps_output());
  EXPECT_EQ(piped.err, "seed 5\n");
}

TEST(RunScreen, ADumpIsWeighedBeforeTheRun) {
  // A million squares: the network fits (some 170 MB), but an N x N table
  // of 10^12 entries does not fit in any machine of today.
  const std::string config = config_file(typical_parameters());
  struct Case {
    const char* matrix;
    const char* tables;
  };
  const Case cases[] = {
      {"adjacency", "an N x N table"}, {"U", "two N x N tables (U and V)"}, {"V", "two N x N tables (U and V)"}};
  for (const Case& c : cases) {
    const ProcessResult r = run_lab({"run", config, "--seed", "1", "--board", "1000x1000", "--dump", c.matrix});
    EXPECT_EQ(r.status, 1) << c.matrix << "\n" << r.err;
    // Refused before the first sweep: not one counter, not even the seed.
    EXPECT_EQ(r.out, "") << c.matrix;
    const std::string start = std::string("quavel-lab: --dump ") + c.matrix + " needs " + c.tables +
                              " of the 1000x1000 board (N = 1000000), about ";
    EXPECT_EQ(r.err.rfind(start, 0), 0u) << r.err;
    EXPECT_NE(r.err.find(" MB with the network, more than the "), std::string::npos) << r.err;
    const std::string end = " MB this machine can give\n";
    ASSERT_GT(r.err.size(), end.size());
    EXPECT_EQ(r.err.substr(r.err.size() - end.size()), end) << r.err;
  }
  // A small board's dump still comes after its run.
  const ProcessResult small = run_lab({"run", config, "--seed", "1", "--dump", "adjacency"});
  EXPECT_EQ(small.status, 0) << small.err;
  EXPECT_NE(small.out.find("\n0,0,0,0,0,0,0,0,1,"), std::string::npos);
}

TEST(RunScreen, ABoardWithACapitalXIsTheSameBoard) {
  const std::string config = config_file(typical_parameters());
  const ProcessResult lower = run_lab({"run", config, "--seed", "3", "--board", "6x8"});
  const ProcessResult upper = run_lab({"run", config, "--seed", "3", "--board", "6X8"});
  EXPECT_EQ(upper.status, 0) << upper.err;
  EXPECT_EQ(upper.out, lower.out);
  const ProcessResult batch = run_lab({"batch", config, "--seeds", "0..3", "--board", "8X6", "--csv", "-"});
  EXPECT_EQ(batch.status, 0) << batch.err;
  EXPECT_NE(batch.out.find("\n8x6,8,6,0,"), std::string::npos) << batch.out;
  const ProcessResult solve = run_lab({"solve", config, "--from-seed", "0", "--board", "6X6"});
  EXPECT_EQ(solve.status, 0) << solve.err;
  EXPECT_NE(solve.out.find("6x6 board (6 wide, 6 high)"), std::string::npos) << solve.out;
}

}  // namespace

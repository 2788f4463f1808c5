// quavel-lab's runs on the network engine alone, as real processes: the
// program's output on boards up to 60 x 60, a board of a million squares in
// bounded memory, and a board whose network cannot fit refused up front.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <ctime>
#include <string>

#include "lab_process.h"
#include "support/network_fixture.h"

namespace {

// The program itself (which keeps its N x N tables) and the lab, from the
// same seed: the program takes its seed from the clock, so the lab replays
// each second the program's run may have started in; one must match.
TEST(EngineRun, LabPrintsWhatTheProgramPrints) {
  struct Board {
    int32_t nrow, ncolumn, check_max;
  };
  // Odd and even, square and not, settled and (with a small CHECK_MAX) not.
  const Board boards[] = {{1, 1, 2000}, {1, 6, 2000}, {3, 4, 2000}, {5, 5, 2000}, {6, 6, 2000},
                          {6, 6, 4},    {8, 8, 2000}, {7, 10, 2000}, {12, 12, 15}, {20, 20, 2000},
                          {31, 17, 2000}, {60, 60, 2000}};
  for (const Board& board : boards) {
    Parameters p = with_board(typical_parameters(), board.nrow, board.ncolumn);
    p.CHECK_MAX = board.check_max;
    const std::string config = config_file(p);
    const std::string name = std::to_string(board.nrow) + "x" + std::to_string(board.ncolumn) + " CHECK_MAX " +
                             std::to_string(board.check_max);
    const int64_t before = static_cast<int64_t>(std::time(nullptr));
    const ProcessResult program = run_process({quavel_binary(), config});
    const int64_t after = static_cast<int64_t>(std::time(nullptr));
    ASSERT_EQ(program.status, 0) << name;
    bool matched = false;
    for (int64_t second = before; second <= after && !matched; ++second) {
      const std::string seed = std::to_string(static_cast<uint32_t>(second));
      const ProcessResult lab = run_lab({"run", config, "--seed", seed});
      ASSERT_EQ(lab.status, 0) << name << ": " << lab.err;
      matched = lab.out == program.out;
    }
    EXPECT_TRUE(matched) << name << ": no second from " << before << " to " << after << " replays the program";
  }
}

// About four million neurons with the typical parameters and CHECK_MAX 2000:
// the lab's state is linear in the board (N x N tables would be 12 TB).
TEST(EngineRun, MillionSquareBoardRunsInBoundedMemory) {
  const std::string config = config_file(typical_parameters());
  ProcessOptions options;
  options.timeout_seconds = 280;
  const ProcessResult r =
      run_process({QUAVEL_LAB_BINARY, "run", config, "--board", "1000x1000", "--seed", "1"}, options);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "seed 1\n");
  EXPECT_NE(r.out.find("2000"), std::string::npos) << "the counter reaches CHECK_MAX";
  struct rusage usage {};
  ASSERT_EQ(getrusage(RUSAGE_CHILDREN, &usage), 0);
  EXPECT_LE(usage.ru_maxrss, 400L * 1024) << "peak resident kilobytes of the largest child";
}

// A board whose network would not fit in the memory the machine can give is
// refused before any work: a sentence in English on standard error, status
// 1, nothing on standard output (not the program's allocation message).
TEST(EngineRun, BoardThatCannotFitIsRefusedUpFront) {
  const std::string config = config_file(typical_parameters());
  const std::vector<std::string> commands[] = {
      {"run", config, "--board", "40000x40000", "--seed", "1"},
      {"solve", config, "--board", "40000x40000", "--from-seed", "1"},
      {"batch", config, "--board", "6x6", "--board", "40000x40000", "--seeds", "0..9"},
  };
  for (const auto& command : commands) {
    const ProcessResult r = run_lab(command);
    EXPECT_EQ(r.status, 1) << command[0];
    EXPECT_EQ(r.out, "") << command[0];
    EXPECT_EQ(r.err.rfind("quavel-lab: the 40000x40000 board needs about ", 0), 0u) << command[0] << ": " << r.err;
    EXPECT_NE(r.err.find(" MB this machine can give\n"), std::string::npos) << command[0] << ": " << r.err;
  }
}

}  // namespace

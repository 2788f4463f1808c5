// Memory that is refused ends the lab in English on standard error with
// status 1, never with the program's own message on standard output (where
// the lab's results go) and never with an abort.
#include <gtest/gtest.h>

#include "lab_process.h"
#include "support/network_fixture.h"

namespace {

constexpr char kOutOfMemory[] = "quavel-lab: out of memory: an allocation was refused, the work is not done\n";

TEST(OutOfMemory, ABoardTooLargeForTheMachineIsRefusedInEnglish) {
  // 4 million squares: far more than an address space of 256 MiB holds,
  // whether the run keeps N x N tables or only its moves.
  const std::string config = config_file(typical_parameters());
  const std::vector<std::vector<std::string>> commands = {
      {"run", config, "--seed", "1", "--board", "2000x2000"},
      {"run", config, "--seed", "1", "--board", "2000x2000", "--dump", "U"},
      {"solve", config, "--from-seed", "1", "--board", "2000x2000"},
      {"batch", config, "--seeds", "1..2", "--board", "2000x2000"},
      {"batch", config, "--seeds", "1..4", "--board", "6x6", "--board", "2000x2000", "--threads", "2", "--csv", "-"},
  };
  ProcessOptions limited;
  limited.address_space_limit = 256L << 20;
  for (const std::vector<std::string>& command : commands) {
    std::string shown;
    for (const std::string& a : command) shown += " " + a;
    std::vector<std::string> argv = {QUAVEL_LAB_BINARY};
    argv.insert(argv.end(), command.begin(), command.end());
    const ProcessResult r = run_process(argv, limited);
    EXPECT_EQ(r.signal, 0) << shown;
    EXPECT_EQ(r.status, 1) << shown << "\n" << r.err;
    // Nothing but CSV rows of the boards that were done may reach standard output.
    for (const auto& row : csv_fields(r.out)) {
      EXPECT_TRUE(row[0] == "board" || row[0] == "6x6") << shown << ": " << r.out;
    }
    ASSERT_GE(r.err.size(), sizeof kOutOfMemory - 1) << shown << "\n" << r.err;
    EXPECT_EQ(r.err.substr(r.err.size() - (sizeof kOutOfMemory - 1)), kOutOfMemory) << shown << "\n" << r.err;
  }
}

}  // namespace

// Memory that is refused ends the lab in English on standard error with
// status 1, never with the program's own message on standard output (where
// the lab's results go) and never with an abort.
#include <gtest/gtest.h>

#include <iostream>
#include <regex>
#include <sstream>

#include "lab_process.h"
#include "support/network_fixture.h"

namespace {

constexpr char kOutOfMemory[] = "quavel-lab: out of memory: an allocation was refused, the work is not done\n";

TEST(OutOfMemory, ABoardTooLargeForTheMachineIsRefusedInEnglish) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer's shadow memory does not fit in a limited address space";
#endif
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

namespace {

#if defined(__SANITIZE_ADDRESS__)
TEST(OutOfMemory, EveryAllocationRefusedInTurn) {
  GTEST_SKIP() << "the address sanitizer's runtime must come first; a preloaded library cannot";
}
#else
// The text with the batch summary's timings blanked out.
std::string without_speeds(const std::string& text) {
  static const std::regex timing("[0-9.]+ s, [0-9.]+ runs/s");
  return std::regex_replace(text, timing, "T s, R runs/s");
}

// quavel-lab with the fault injector preloaded (support/fail_alloc.cpp).
ProcessResult run_injected(const std::vector<std::string>& arguments, const std::string& setting) {
  ProcessOptions options;
  options.timeout_seconds = 60;
  options.environment = {"LD_PRELOAD=" QUAVEL_FAIL_ALLOC_LIBRARY, setting};
  std::vector<std::string> argv = {QUAVEL_LAB_BINARY};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return run_process(argv, options);
}

TEST(OutOfMemory, EveryAllocationRefusedInTurn) {
  Parameters short_runs = typical_parameters();
  short_runs.CHECK_MAX = 100;
  const std::string config = config_file(short_runs);
  const std::string picture = temp_path("picture.svg");
  const std::vector<std::vector<std::string>> commands = {
      {"run", config, "--seed", "3", "--svg", picture},
      {"batch", config, "--seeds", "0..3", "--board", "6x6", "--board", "8x6", "--threads", "2", "--csv", "-"},
      {"solve", config, "--from-seed", "0", "--max-runs", "5"},
  };
  for (const std::vector<std::string>& command : commands) {
    const std::string count_path = temp_path("count");
    const ProcessResult clean = run_injected(command, "QUAVEL_ALLOC_REPORT=" + count_path);
    ASSERT_EQ(clean.status, 0) << command[0] << ": the clean run failed: " << clean.err;
    long total = 0;
    ASSERT_TRUE(std::istringstream(read_file(count_path)) >> total) << "the injector reported no count";
    ASSERT_GE(total, 100) << command[0] << ": too few allocations to be real";
    std::cout << command[0] << ": " << total << " allocations in a clean run\n";
    int refusals = 0;
    for (long k = 1; k <= total; ++k) {
      const std::string name = command[0] + ", allocation " + std::to_string(k) + " of " + std::to_string(total);
      const ProcessResult r = run_injected(command, "QUAVEL_FAIL_ALLOC=" + std::to_string(k));
      EXPECT_EQ(r.signal, 0) << name << "\n" << r.err;
      if (r.status == 0) {
        EXPECT_EQ(r.out, clean.out) << name << ": ended normally with other output";
        EXPECT_EQ(without_speeds(r.err), without_speeds(clean.err)) << name;
        continue;
      }
      EXPECT_EQ(r.status, 1) << name << "\n" << r.err;
      EXPECT_TRUE(r.err.ends_with(kOutOfMemory)) << name << ": " << r.err;
      // What went out before the refusal is the start of the normal output.
      EXPECT_EQ(clean.out.compare(0, r.out.size(), r.out), 0) << name << ": " << r.out;
      ++refusals;
    }
    EXPECT_GT(refusals, 0) << command[0];
  }
}
#endif  // __SANITIZE_ADDRESS__

}  // namespace

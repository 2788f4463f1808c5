// Every allocation of a run refused in turn, as real processes: the program
// must end either exactly as a normal run (it did without that block) or
// with the allocation message alone and status 1, never with a crash, an
// abort, a message of the C or C++ runtime, or part of a run's text.
//
// The fault injector (support/fail_alloc.cpp) is preloaded into the program;
// it counts allocations from main on and refuses the K-th. It also fixes the
// clock, so that every run of one case starts from the same seed.
#include "control/program.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <string>

#include "support/encoding.h"
#include "support/process.h"

namespace {

const std::string kTypical =
    "NROW      = 6\nNCOLUMN   = 6\nA         = 1\nUTP       = 3\nLTP       = -3\n"
    "UMAX      = 10\nUMIN      = -10\nCHECKER   = 10\nCHECK_MAX = 2000\n";
// 64 x 64: rows of 4098 entries, 16 KiB and more, are mapped from the kernel
// rather than taken from the heap. Three sweeps never settle.
const std::string kMappedRows =
    "NROW      = 64\nNCOLUMN   = 64\nA         = 1\nUTP       = 3\nLTP       = -3\n"
    "UMAX      = 10\nUMIN      = -10\nCHECKER   = 1\nCHECK_MAX = 3\n";

[[maybe_unused]] ProcessResult run_injected(const std::string& dir, const std::string& seed, const std::string& extra) {
  ProcessOptions options;
  options.directory = dir;
  options.timeout_seconds = 60;
  options.environment = {"LD_PRELOAD=" QUAVEL_FAIL_ALLOC_LIBRARY, "QUAVEL_FIXED_TIME=" + seed, extra};
  return run_process({quavel_binary(), "run.cfg"}, options);
}

TEST(AllocationFailure, EveryAllocationOfARunRefusedInTurn) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer's runtime must come first; a preloaded library cannot";
#else
  const std::string refused = in_build_encoding("領域の確保ができません。終了します。\n");
  struct Case {
    const char* name;
    const std::string* file;
    const char* seed;     // the clock's value, the generator's seed
    int32_t squares;      // N: each table has N + 1 blocks
    long every;           // refuse every allocation (1), or only the first and last
                          // 50 and every `every`-th between (a run of 12,000)
    const char* result;   // the message the clean run ends with
  };
  // Seed 3 settles in a tour after sweep 30, seed 0 in a local minimum
  // after sweep 40: the walk and both reports are on the way.
  const Case cases[] = {
      {"tour (seed 3)", &kTypical, "3", 36, 1, "\n解けました。"},
      {"local minimum (seed 0)", &kTypical, "0", 36, 1, "\n極小解に陥ったか、または解なしです。"},
      {"64 x 64, rows mapped from the kernel", &kMappedRows, "3", 4096, 1500, "解がでませんでした。"},
  };
  const std::string dir = make_temp_directory();
  for (const Case& c : cases) {
    write_file(dir + "/run.cfg", *c.file);
    const std::string count_path = dir + "/count";
    const ProcessResult clean = run_injected(dir, c.seed, "QUAVEL_ALLOC_REPORT=" + count_path);
    ASSERT_EQ(clean.status, 0) << c.name << ": the clean run failed: " << clean.err;
    ASSERT_TRUE(clean.out.ends_with(in_build_encoding(c.result))) << c.name << ": the clean run printed " << clean.out;
    std::ifstream count_file(count_path);
    long total = 0;
    ASSERT_TRUE(count_file >> total) << c.name << ": the injector reported no count (not preloaded?)";
    // The three tables' blocks at least: the count is real.
    const long table_blocks = 3 * (static_cast<long>(c.squares) + 1);
    ASSERT_GE(total, table_blocks) << c.name;
    std::cout << c.name << ": " << total << " allocations in a clean run\n";

    long runs = 0;
    long refusals = 0;
    for (long k = 1; k <= total; ++k) {
      if (c.every > 1 && k > 50 && k <= total - 50 && k % c.every != 0) continue;
      ++runs;
      const std::string name = std::string(c.name) + ", allocation " + std::to_string(k) + " of " +
                               std::to_string(total) + " refused";
      const ProcessResult r = run_injected(dir, c.seed, "QUAVEL_FAIL_ALLOC=" + std::to_string(k));
      EXPECT_EQ(r.signal, 0) << name << "\n" << r.err;
      EXPECT_EQ(r.err, "") << name;
      if (r.status == 0) {
        EXPECT_EQ(r.out, clean.out) << name << ": ended normally with other output";
        continue;
      }
      EXPECT_EQ(r.status, 1) << name << "\n" << r.err;
      // Every block the program needs is taken before the run prints its
      // first counter: a refusal is the message alone, never the middle of
      // a run followed by it.
      EXPECT_EQ(r.out, refused) << name << ": the output is not the allocation message alone";
      ++refusals;
    }
    std::cout << c.name << ": " << runs << " runs, " << refusals << " ended with the allocation message\n";
    if (c.every == 1) {
      EXPECT_GE(refusals, table_blocks) << c.name << ": every table block refused must be reported";
    }
  }
#endif
}

}  // namespace

// The program as a real process: its exact output bytes and exit status.
#include "control/program.h"

#include <gtest/gtest.h>

#include <string>

#include "support/encoding.h"
#include "support/process.h"

namespace {

const std::string kTypical =
    "NROW      = 6\nNCOLUMN   = 6\nA         = 1\nUTP       = 3\nLTP       = -3\n"
    "UMAX      = 10\nUMIN      = -10\nCHECKER   = 10\nCHECK_MAX = 2000\n";

// The name takes the place of %s before the conversion, so the whole line, name included, is in
// the build's encoding. The message has no newline at its end.
std::string missing(const std::string& name) {
  return in_build_encoding("\n" + name + "が見つかりません。終了します。");
}

TEST(Program, ParameterFileThatCannotBeRead) {
  const std::string dir = make_temp_directory();
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string expected;
  };
  // Each case expects the name back exactly as given. On Linux a directory can be opened for
  // reading and fails only when read, so a successful open alone does not prove a parameter file.
  const Case cases[] = {
      {"no argument, no Quavel.cfg", {}, missing("Quavel.cfg")},
      {"missing file", {"nothing here.cfg"}, missing("nothing here.cfg")},
      {"a directory", {dir}, missing(dir)},
      {"percent signs are not formats", {"%s%d%n.cfg"}, missing("%s%d%n.cfg")},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv = {quavel_binary()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    ProcessOptions options;
    // The fresh directory holds no Quavel.cfg, which the case without arguments depends on.
    options.directory = dir;
    ProcessResult r = run_process(argv, options);
    EXPECT_EQ(r.out, c.expected) << c.name;
    EXPECT_EQ(r.err, "") << c.name;
    EXPECT_EQ(r.status, 1) << c.name;
  }
}

// A usable file is present and even named, so the output shows that it was not read: no sweep
// counter appears, and the walk is the single square 1 that a board with all parameters zero
// gives.
TEST(Program, TwoArgumentsReadNothing) {
  const std::string dir = make_temp_directory();
  write_file(dir + "/Quavel.cfg", kTypical);
  ProcessOptions options;
  options.directory = dir;
  ProcessResult r = run_process({quavel_binary(), "Quavel.cfg", "more"}, options);
  EXPECT_EQ(r.out, "\x1b[2;1H[  1]->" + in_build_encoding("\n解けました。"));
  EXPECT_EQ(r.status, 0);
}

TEST(Program, DefaultFileRunsToAResult) {
  const std::string dir = make_temp_directory();
  write_file(dir + "/Quavel.cfg", kTypical);
  ProcessOptions options;
  options.directory = dir;
  ProcessResult r = run_process({quavel_binary()}, options);
  EXPECT_EQ(r.status, 0);
  const std::string solved = in_build_encoding("\n解けました。");
  const std::string local = in_build_encoding("\n極小解に陥ったか、または解なしです。");
  // The seed is not fixed here, so any of the three endings is accepted.
  const bool ends_with_result = r.out.ends_with(solved) || r.out.ends_with(local) ||
                                r.out.ends_with(in_build_encoding("解がでませんでした。"));
  EXPECT_TRUE(ends_with_result) << r.out;
  // Searching backwards from position 0 can match only at the very start, which makes this a
  // prefix test.
  EXPECT_EQ(r.out.rfind(in_build_encoding("1回目") + "\r", 0), 0u) << "starts with the first counter";
}

TEST(Program, ThreeSweepsWithoutSettling) {
  const std::string dir = make_temp_directory();
  write_file(dir + "/short.cfg",
             "NROW = 8\nNCOLUMN = 8\nA = 1\nUTP = 3\nLTP = -3\nUMAX = 10\nUMIN = -10\nCHECKER = 1\nCHECK_MAX = 3\n");
  ProcessResult r = run_process({quavel_binary(), dir + "/short.cfg"});
  const std::string counter = in_build_encoding("回目") + "\r";
  // CHECKER 1 tests after each sweep, yet the unsettled run prints only its counters, the cursor
  // move and the message, with no walk between them.
  EXPECT_EQ(r.out, "1" + counter + "2" + counter + "3" + counter + "\x1b[2;1H" + in_build_encoding("解がでませんでした。"));
  EXPECT_EQ(r.status, 0);
}

TEST(Program, AllocationRefusedPartWayThroughTheThirdMatrix) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer's shadow memory needs more address space than the limit gives";
#else
  // 100 x 100: each matrix is about 400 MB; a 1000 MB address space holds
  // two and part of the third.
  const std::string dir = make_temp_directory();
  write_file(dir + "/big.cfg", "NROW = 100\nNCOLUMN = 100\nA = 1\nUTP = 3\nLTP = -3\nUMAX = 10\nUMIN = -10\nCHECKER = 10\nCHECK_MAX = 5\n");
  ProcessOptions options;
  // The limit is 1,048,576,000 bytes. N is 10000, so one matrix's rows take 10000 x 10002 x 4 =
  // 400,080,000 bytes; two leave less than 250 million for the third.
  options.address_space_limit = 1000L << 20;
  ProcessResult r = run_process({quavel_binary(), dir + "/big.cfg"}, options);
  EXPECT_EQ(r.out, in_build_encoding("領域の確保ができません。終了します。\n"));
  EXPECT_EQ(r.status, 1);
#endif
}

// N is -3 x 1 = -3, the first order for which a table of N + 2 entries would have a negative size.
// Orders down to -2 still allocate.
TEST(Program, NegativeOrderBelowMinusTwoIsRefused) {
  const std::string dir = make_temp_directory();
  write_file(dir + "/neg.cfg", "NROW = -3\nNCOLUMN = 1\n");
  ProcessResult r = run_process({quavel_binary(), dir + "/neg.cfg"});
  EXPECT_EQ(r.out, in_build_encoding("領域の確保ができません。終了します。\n"));
  EXPECT_EQ(r.status, 1);
}

}  // namespace

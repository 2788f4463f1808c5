// quavel-lab batch over a parameter grid: rows, summaries, parts, memory.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <thread>
#include <nlohmann/json.hpp>

#include "lab_process.h"
#include "support/network_fixture.h"

namespace {

// The CSV text without its header line.
std::string body(const std::string& csv) { return csv.substr(csv.find('\n') + 1); }

// Rows grouped by the values of (UTP, LTP), in the order they came.
std::map<std::pair<std::string, std::string>, std::string> rows_by_trip_points(const std::string& csv) {
  std::map<std::pair<std::string, std::string>, std::string> groups;
  const auto rows = csv_fields(csv);
  std::istringstream lines(body(csv));
  std::string line;
  for (size_t i = 1; i < rows.size() && std::getline(lines, line); ++i) {
    groups[{rows[i][13], rows[i][14]}] += line + "\n";
  }
  return groups;
}

TEST(GridBatch, EachCombinationIsAPlainBatchOnItsValues) {
  const Parameters base = typical_parameters();
  const std::string config = config_file(base);
  const ProcessResult grid = run_lab({"batch", config, "--seeds", "0..39", "--set", "UTP=2,3", "--set",
                                      "LTP=-3..-2", "--csv", "-", "--threads", "2"});
  ASSERT_EQ(grid.status, 0) << grid.err;
  EXPECT_EQ(csv_fields(grid.out).size(), 1u + 4 * 40);
  const auto groups = rows_by_trip_points(grid.out);
  ASSERT_EQ(groups.size(), 4u);
  for (int utp : {2, 3}) {
    for (int ltp : {-3, -2}) {
      Parameters p = base;
      p.UTP = utp;
      p.LTP = ltp;
      const ProcessResult plain = run_lab({"batch", config_file(p), "--seeds", "0..39", "--csv", "-"});
      ASSERT_EQ(plain.status, 0) << plain.err;
      EXPECT_EQ(groups.at({std::to_string(utp), std::to_string(ltp)}), body(plain.out))
          << "UTP " << utp << " LTP " << ltp;
    }
  }
  // Output order: UTP (given first) varies slowest, then LTP, then the seed.
  const auto rows = csv_fields(grid.out);
  EXPECT_EQ(rows[1][13] + " " + rows[1][14] + " " + rows[1][3], "2 -3 0");
  EXPECT_EQ(rows[41][13] + " " + rows[41][14] + " " + rows[41][3], "2 -2 0");
  EXPECT_EQ(rows[81][13] + " " + rows[81][14] + " " + rows[81][3], "3 -3 0");

  // The thread count changes nothing.
  const ProcessResult one = run_lab({"batch", config, "--seeds", "0..39", "--set", "UTP=2,3", "--set", "LTP=-3..-2",
                                     "--csv", "-", "--threads", "1"});
  EXPECT_EQ(one.out, grid.out);
}

TEST(GridBatch, BoardsInTheGridAreTheBoardsOfTheFile) {
  const ProcessResult grid = run_lab({"batch", config_file(typical_parameters()), "--seeds", "0..19", "--set",
                                      "NROW=6,8", "--set", "CHECKER=5,10", "--csv", "-"});
  ASSERT_EQ(grid.status, 0) << grid.err;
  std::string expected;
  for (int nrow : {6, 8}) {
    for (int checker : {5, 10}) {
      Parameters p = with_board(typical_parameters(), nrow, 6);
      p.CHECKER = checker;
      expected += body(run_lab({"batch", config_file(p), "--seeds", "0..19", "--csv", "-"}).out);
    }
  }
  EXPECT_EQ(body(grid.out), expected);
  // The summary names each combination by its board and grid values.
  for (const char* head : {"board 6x6, NROW 6, CHECKER 5: 20 runs", "board 8x6, NROW 8, CHECKER 10: 20 runs"}) {
    EXPECT_NE(grid.err.find(head), std::string::npos) << head << "\n" << grid.err;
  }
}

TEST(GridBatch, JsonSummaryPerCombination) {
  const std::string config = config_file(typical_parameters());
  const ProcessResult grid =
      run_lab({"batch", config, "--seeds", "0..99", "--set", "UMAX=8,10", "--board", "6x6", "--board", "6x8", "--json"});
  ASSERT_EQ(grid.status, 0) << grid.err;
  const nlohmann::json summary = nlohmann::json::parse(grid.out);
  // 6x6 and 6x8: only NCOLUMN differs.
  EXPECT_EQ(summary["varied"], nlohmann::json({"NCOLUMN", "UMAX"}));
  ASSERT_EQ(summary["combinations"].size(), 4u);
  size_t i = 0;
  for (int ncolumn : {6, 8}) {
    for (int umax : {8, 10}) {
      const nlohmann::json& entry = summary["combinations"][i++];
      Parameters p = with_board(typical_parameters(), 6, ncolumn);
      p.UMAX = umax;
      EXPECT_EQ(entry["parameters"]["UMAX"], umax);
      EXPECT_EQ(entry["parameters"]["NCOLUMN"], ncolumn);
      EXPECT_EQ(entry["board"], "6x" + std::to_string(ncolumn));
      // The same numbers as a plain batch's summary on a file with those values.
      nlohmann::json plain =
          nlohmann::json::parse(run_lab({"batch", config_file(p), "--seeds", "0..99", "--json"}).out)["combinations"][0];
      for (const char* key : {"runs", "outcomes", "settled_at", "local_minima", "parameters"}) {
        EXPECT_EQ(entry[key], plain[key]) << key << " at 6x" << ncolumn << " UMAX " << umax;
      }
      // Local minima: the cycle counts add up to the local-minimum runs,
      // the lengths to the board times those runs.
      int64_t runs = 0, cycles = 0, squares = 0;
      for (const auto& pair : entry["local_minima"]["cycles"]) {
        runs += pair[1].get<int64_t>();
        cycles += pair[0].get<int64_t>() * pair[1].get<int64_t>();
      }
      int64_t length_count = 0;
      for (const auto& pair : entry["local_minima"]["cycle_lengths"]) {
        length_count += pair[1].get<int64_t>();
        squares += pair[0].get<int64_t>() * pair[1].get<int64_t>();
      }
      EXPECT_EQ(runs, entry["outcomes"]["local_minimum"]["count"].get<int64_t>());
      EXPECT_EQ(length_count, cycles);
      EXPECT_EQ(squares, runs * 6 * ncolumn);
    }
  }
}

TEST(GridBatch, PartsConcatenateToTheWholeStudy) {
  const std::string config = config_file(typical_parameters());
  const std::vector<std::string> study = {"batch", config, "--seeds", "0..30", "--set", "UTP=2..4", "--board",
                                          "6x6", "--board", "6x8"};
  std::vector<std::string> whole_args = study;
  whole_args.insert(whole_args.end(), {"--csv", "-"});
  const ProcessResult whole = run_lab(whole_args);
  ASSERT_EQ(whole.status, 0) << whole.err;
  ASSERT_EQ(csv_fields(whole.out).size(), 1u + 31 * 3 * 2) << "31 seeds, 3 UTP values, 2 boards";
  for (int count : {1, 4, 7, 200}) {
    std::string joined;
    for (int k = 1; k <= count; ++k) {
      std::vector<std::string> args = study;
      args.insert(args.end(), {"--part", std::to_string(k) + "/" + std::to_string(count), "--csv", "-"});
      if (k > 1) args.push_back("--no-header");
      const ProcessResult part = run_lab(args);
      ASSERT_EQ(part.status, 0) << part.err;
      joined += part.out;
    }
    EXPECT_EQ(joined, whole.out) << count << " parts";
  }
}

// The recipe of doc/lab-studies.md: GNU parallel runs the parts, a shell joins them.
TEST(GridBatch, ShardedThroughGnuParallel) {
  if (run_process({"/bin/sh", "-c", "command -v parallel"}).status != 0) {
    GTEST_SKIP() << "GNU parallel is not installed (Debian package parallel)";
  }
  const std::string config = config_file(typical_parameters());
  const std::string dir = temp_path("shards");
  const std::string script =
      "set -e; mkdir -p " + dir + "; cd " + dir + "; parallel --will-cite -j 2 " + QUAVEL_LAB_BINARY + " batch " +
      config +
      " --seeds 0..49 --set UTP=2,3 --set CHECKER=5,10 --part {}/5 --csv part-{}.csv ::: 1 2 3 4 5;"
      " { head -n 1 part-1.csv; tail -q -n +2 $(ls part-*.csv | sort -V); } > runs.csv";
  const ProcessResult sharded = run_process({"/bin/bash", "-c", script});
  ASSERT_EQ(sharded.status, 0) << sharded.err;
  const ProcessResult one = run_lab({"batch", config, "--seeds", "0..49", "--set", "UTP=2,3", "--set", "CHECKER=5,10",
                                     "--csv", "-"});
  ASSERT_EQ(one.status, 0) << one.err;
  EXPECT_EQ(read_file(dir + "/runs.csv"), one.out);
  EXPECT_EQ(csv_fields(one.out).size(), 1u + 4 * 50);
}

TEST(GridBatch, LargeGridNeedsConfirmation) {
  Parameters p = typical_parameters();
  p.CHECK_MAX = 1;
  const std::vector<std::string> args = {"batch", config_file(p), "--seeds", "0", "--set", "UTP=1..40",
                                         "--set", "LTP=-30..-1",  "--csv",   "-"};
  EXPECT_EQ(run_lab(args).status, 2);
  std::vector<std::string> confirmed = args;
  confirmed.push_back("--large-grid");
  const ProcessResult r = run_lab(confirmed);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(csv_fields(r.out).size(), 1u + 1200);
}

// A batch keeps its settle sweeps as counts per value, so a long seed range
// takes no more memory than a short one. Each batch's own peak: the largest
// child so far would be that of any bigger process this test program ran
// before, and the two would not differ at all.
TEST(GridBatch, MemoryDoesNotGrowWithTheRuns) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizers' own memory hides the batch's, and 1.5 million runs take minutes under them; "
                  "the plain build runs this";
#endif
  Parameters p = typical_parameters();
  p.NROW = 4;  // 4 x 5: quick runs, most of which settle
  p.NCOLUMN = 5;
  p.CHECKER = 1;
  p.CHECK_MAX = 40;
  const std::string config = config_file(p);
  const ProcessResult small = run_lab({"batch", config, "--seeds", "0..9999", "--threads", "2", "--json"});
  ASSERT_EQ(small.status, 0) << small.err;
  const long small_peak = small.max_rss_kib;
  const ProcessResult large = run_lab({"batch", config, "--seeds", "0..1499999", "--threads", "2", "--json"});
  ASSERT_EQ(large.status, 0) << large.err;
  const long large_peak = large.max_rss_kib;
  const int64_t settled = nlohmann::json::parse(large.out)["combinations"][0]["settled_at"]["runs"];
  EXPECT_GT(settled, 750000) << "most runs must settle for the test to mean something";
  // Kept per run, 8 bytes each, the settle sweeps alone would add 12 MB or more.
  EXPECT_LT(large_peak - small_peak, 8 * 1024) << "peak " << small_peak << " KiB for 10000 runs, " << large_peak
                                               << " KiB for 1500000";
}

// A field of /proc/PID/status in KiB (VmHWM: peak resident memory), or -1.
long status_kib(pid_t pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string name;
  long value = -1;
  while (status >> name) {
    if (name == field + ":") {
      status >> value;
      return value;
    }
    status.ignore(1 << 20, '\n');
  }
  return -1;
}

// User and system CPU time of a process, in clock ticks.
long cpu_ticks(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  long ticks = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i >= 14) ticks += std::stol(field);
  }
  return ticks;
}

// The rows of a batch whose reader lags wait in the batch a few chunks per
// thread, not all of them: here nobody reads standard output until the
// batch has stopped using the processor (its threads wait for room, or, as
// before, have run every one of 1.5 million runs and hold their rows: 560
// MB). Then the rows are read, all of them in order.
TEST(GridBatch, ASlowReaderDoesNotMakeTheBatchKeepItsRows) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizers' own memory hides the batch's; the plain build runs this";
#endif
  if (QUAVEL_LAB_EMULATED) GTEST_SKIP() << "/proc shows the emulator's memory, not the program's";
  Parameters p = typical_parameters();
  p.NROW = 4;
  p.NCOLUMN = 5;
  p.CHECKER = 1;
  p.CHECK_MAX = 40;
  const std::string config = config_file(p);
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    close(out[1]);
    const int null = open("/dev/null", O_RDWR);
    dup2(null, STDIN_FILENO);
    dup2(null, STDERR_FILENO);
    execl(QUAVEL_LAB_BINARY, QUAVEL_LAB_BINARY, "batch", config.c_str(), "--seeds", "0..1499999", "--threads", "2",
          "--csv", "-", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  // Stopped: its CPU time unchanged over a second of looks.
  long last = -1;
  for (int same = 0; same < 10;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const long now = cpu_ticks(pid);
    same = now == last ? same + 1 : 0;
    last = now;
  }
  const long peak = status_kib(pid, "VmHWM");
  std::string rows;
  char buffer[1 << 16];
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) != 0;) {
    if (n < 0) {
      ASSERT_EQ(errno, EINTR);
      continue;
    }
    rows.append(buffer, static_cast<size_t>(n));
  }
  close(out[0]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(std::count(rows.begin(), rows.end(), '\n'), 1 + 1500000);
  ASSERT_GT(peak, 0);
  EXPECT_LT(peak, 64 * 1024) << "peak " << peak << " KiB while the reader waited";
}

// A part builds the bookkeeping of its own combinations only: one run of
// a grid of four million combinations fits in 512 MiB of address space
// (every combination's bookkeeping would take gigabytes).
TEST(GridBatch, APartBuildsOnlyItsOwnCombinations) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer's shadow memory does not fit in a limited address space";
#endif
  const std::string config = config_file(typical_parameters());
  ProcessOptions limited;
  limited.address_space_limit = 512L << 20;
  const ProcessResult r = run_process({QUAVEL_LAB_BINARY, "batch", config, "--seeds", "7..7", "--set", "UTP=1..4000000",
                                       "--large-grid", "--part", "3/4000000", "--csv", "-"},
                                      limited);
  ASSERT_EQ(r.status, 0) << r.err;
  const auto rows = csv_fields(r.out);
  ASSERT_EQ(rows.size(), 2u) << r.out;
  EXPECT_EQ(rows[1][3], "7");                    // seed
  EXPECT_EQ(rows[1][13], "3");                   // UTP
  EXPECT_NE(r.err.find("UTP 3: 1 runs"), std::string::npos) << r.err;
}

}  // namespace

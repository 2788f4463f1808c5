// Memory that is refused ends the lab in English on standard error with
// status 1, never with the program's own message on standard output (where
// the lab's results go) and never with an abort.
#include <dirent.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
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
  // 16 million squares: far more than an address space of 256 MiB holds,
  // whether the run keeps N x N tables or only its moves (its network alone,
  // laid out from the board's geometry, takes over 4 bytes a neuron for 64
  // million neurons).
  const std::string config = config_file(typical_parameters());
  const std::vector<std::vector<std::string>> commands = {
      {"run", config, "--seed", "1", "--board", "4000x4000"},
      {"solve", config, "--from-seed", "1", "--board", "4000x4000"},
      {"batch", config, "--seeds", "1..2", "--board", "4000x4000"},
      {"batch", config, "--seeds", "1..4", "--board", "6x6", "--board", "4000x4000", "--threads", "2", "--csv", "-"},
  };
  // (A dump of that board is refused for its tables before the run, with a
  // sentence of its own: run_screen_test.cpp.)
  ProcessOptions limited;
  limited.address_space_limit = 256L << 20;
  for (const std::vector<std::string>& command : commands) {
    std::string shown;
    for (const std::string& a : command) shown += " " + a;
    const ProcessResult r = run_lab(command, limited);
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

// The text with the batch summary's timings blanked out.
std::string without_speeds(const std::string& text) {
  static const std::regex timing("[0-9.]+ s, [0-9.]+ runs/s");
  static const std::regex json_timing("\"(seconds|runs_per_second)\": [0-9.e+-]+");
  return std::regex_replace(std::regex_replace(text, timing, "T s, R runs/s"), json_timing, "\"$1\": T");
}

// Output files of a command under test: in a folder of their own, so that a
// temporary file left beside them shows.
struct Outputs {
  std::string folder;
  std::vector<std::string> files;
};

#if defined(__SANITIZE_ADDRESS__)
TEST(OutOfMemory, EveryAllocationRefusedInTurn) {
  GTEST_SKIP() << "the address sanitizer's runtime must come first; a preloaded library cannot";
}
#else
// No temporary file is left, and every output there is is whole (the clean
// run's); a run that ended well (`done`) wrote them all. The outputs are
// removed for the next run.
void expect_whole_outputs(const Outputs& outputs, const std::vector<std::string>& clean, const std::string& name,
                          bool done) {
  if (outputs.folder.empty()) return;
  for (size_t i = 0; i < outputs.files.size(); ++i) {
    const std::string path = outputs.folder + "/" + outputs.files[i];
    if (access(path.c_str(), F_OK) == 0) {
      EXPECT_TRUE(read_file(path) == clean[i]) << name << ": " << path << " is not whole";
    } else {
      EXPECT_FALSE(done) << name << ": ended with status 0 without writing " << path;
    }
    unlink(path.c_str());
  }
  DIR* dir = opendir(outputs.folder.c_str());
  ASSERT_NE(dir, nullptr);
  while (const dirent* entry = readdir(dir)) {
    EXPECT_EQ(std::string(entry->d_name).find(".partial-"), std::string::npos) << name << ": left " << entry->d_name;
  }
  closedir(dir);
}

// quavel-lab with the fault injector preloaded (support/fail_alloc.cpp).
ProcessResult run_injected(const std::vector<std::string>& arguments, const std::string& setting) {
  ProcessOptions options;
  options.timeout_seconds = 60;
  options.environment = {"LD_PRELOAD=" QUAVEL_FAIL_ALLOC_LIBRARY, setting};
  return run_lab(arguments, options);
}

// How many of a clean run's `total` allocations to refuse, each in its own
// run: every one natively; under an emulator, where a process takes a
// second or more to start, 60 spread evenly over the run (allocations are
// made in the same order every time, so the same points are refused on
// every machine). QUAVEL_ALLOC_SCAN_POINTS=N chooses N anywhere.
long scan_points(long total) {
  long points = QUAVEL_LAB_EMULATED ? 60 : total;
  if (const char* chosen = std::getenv("QUAVEL_ALLOC_SCAN_POINTS")) points = std::atol(chosen);
  return std::clamp(points, 1L, total);
}

// Runs `command` once cleanly, counting its allocations, then refuses each
// of the scanned allocations in turn: the command ends as the clean run
// did, or with the out-of-memory message and status 1, never a crash; what
// it wrote before is the start of the clean output, and no output file is
// left half written.
void refuse_each_allocation(const std::vector<std::string>& command, const Outputs& outputs) {
  std::string shown;
  for (const std::string& a : command) shown += " " + a;
  const std::string count_path = temp_path("count");
  const ProcessResult clean = run_injected(command, "QUAVEL_ALLOC_REPORT=" + count_path);
  ASSERT_EQ(clean.status, 0) << shown << ": the clean run failed: " << clean.err;
  std::vector<std::string> clean_files;
  for (const std::string& file : outputs.files) {
    clean_files.push_back(read_file(outputs.folder + "/" + file));
    ASSERT_NE(clean_files.back(), "") << shown << ": the clean run wrote no " << file;
  }
  expect_whole_outputs(outputs, clean_files, shown + ", clean", true);
  long total = 0;
  ASSERT_TRUE(std::istringstream(read_file(count_path)) >> total) << "the injector reported no count";
  ASSERT_GE(total, 100) << shown << ": too few allocations to be real";
  const long points = scan_points(total);
  std::cout << shown << ": " << total << " allocations in a clean run, refusing " << points
            << (points == total ? " (every one)" : " spread evenly") << "\n";
  int refusals = 0;
  for (long i = 0; i < points; ++i) {
    const long k = points == total ? i + 1 : 1 + i * (total - 1) / std::max(points - 1, 1L);
    const std::string name = shown + ", allocation " + std::to_string(k) + " of " + std::to_string(total);
    const ProcessResult r = run_injected(command, "QUAVEL_FAIL_ALLOC=" + std::to_string(k));
    EXPECT_EQ(r.signal, 0) << name << "\n" << r.err;
    expect_whole_outputs(outputs, clean_files, name, r.status == 0);
    if (r.status == 0) {
      EXPECT_EQ(without_speeds(r.out), without_speeds(clean.out)) << name << ": ended normally with other output";
      EXPECT_EQ(without_speeds(r.err), without_speeds(clean.err)) << name;
      continue;
    }
    EXPECT_EQ(r.status, 1) << name << "\n" << r.err;
    EXPECT_TRUE(r.err.ends_with(kOutOfMemory)) << name << ": " << r.err;
    // What went out before the refusal is the start of the normal output.
    const std::string out = without_speeds(r.out);
    EXPECT_EQ(without_speeds(clean.out).compare(0, out.size(), out), 0) << name << ": " << r.out;
    ++refusals;
  }
  EXPECT_GT(refusals, 0) << shown;
}

// Short runs: the scans start a process for every allocation.
std::string short_runs_config() {
  Parameters short_runs = typical_parameters();
  short_runs.CHECK_MAX = 100;
  return config_file(short_runs);
}

// One test per command, so that each has its own time limit and they can
// run side by side.
TEST(OutOfMemory, EveryAllocationOfARunWithAPictureRefusedInTurn) {
  const Outputs picture{temp_path(""), {"picture.svg"}};
  refuse_each_allocation({"run", short_runs_config(), "--seed", "3", "--svg", picture.folder + "/picture.svg"},
                         picture);
}

TEST(OutOfMemory, EveryAllocationOfABatchRefusedInTurn) {
  refuse_each_allocation({"batch", short_runs_config(), "--seeds", "0..3", "--board", "6x6", "--board", "8x6",
                          "--threads", "2", "--csv", "-"},
                         {});
}

TEST(OutOfMemory, EveryAllocationOfASolveRefusedInTurn) {
  refuse_each_allocation({"solve", short_runs_config(), "--from-seed", "0", "--max-runs", "5"}, {});
}

// The page's record and the chosen counts beside the picture.
TEST(OutOfMemory, EveryAllocationOfARunWithItsPageRefusedInTurn) {
  const std::string folder = temp_path("");
  const Outputs replay{folder, {"run.svg", "run.html", "counts.txt"}};
  refuse_each_allocation({"run", short_runs_config(), "--seed", "3", "--svg", folder + "/run.svg", "--html",
                          folder + "/run.html", "--chosen-counts", folder + "/counts.txt"},
                         replay);
}

// A run's trace: every sweep's row and its text.
TEST(OutOfMemory, EveryAllocationOfARunWithItsTraceRefusedInTurn) {
  const std::string folder = temp_path("");
  const Outputs trace{folder, {"trace.csv"}};
  refuse_each_allocation({"run", short_runs_config(), "--seed", "3", "--trace", folder + "/trace.csv"}, trace);
}

// A grid's JSON summary with its parameters.
TEST(OutOfMemory, EveryAllocationOfAGridsJsonRefusedInTurn) {
  refuse_each_allocation(
      {"batch", short_runs_config(), "--seeds", "0..1", "--set", "UTP=2,3", "--threads", "2", "--json"}, {});
}

// A grid's rows into a file.
TEST(OutOfMemory, EveryAllocationOfAGridsCsvFileRefusedInTurn) {
  const Outputs csv{temp_path(""), {"runs.csv"}};
  refuse_each_allocation(
      {"batch", short_runs_config(), "--seeds", "0..1", "--set", "CHECKER=5,10", "--csv", csv.folder + "/runs.csv"},
      csv);
}
#endif  // __SANITIZE_ADDRESS__

// Under an address-space limit anywhere from the least in which the lab
// starts up to one in which everything fits, each command either does its
// work or says it is out of memory: never a crash, never half a file.
TEST(OutOfMemory, AtEveryAddressSpaceLimitTheWorkIsDoneOrRefused) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer's shadow memory does not fit in a limited address space";
#endif
  const std::string config = config_file(with_board(typical_parameters(), 12, 12));
  const std::string folder = temp_path("");
  const std::vector<std::string> files = {"run.svg", "run.html", "counts.txt", "runs.csv"};
  const std::vector<std::vector<std::string>> commands = {
      {"run", config, "--seed", "0", "--svg", folder + "/run.svg", "--html", folder + "/run.html", "--chosen-counts",
       folder + "/counts.txt"},
      {"batch", config, "--seeds", "0..3", "--set", "UTP=2,3", "--set", "LTP=-3,-2", "--threads", "2", "--json"},
      {"batch", config, "--seeds", "0..3", "--set", "CHECKER=5,10", "--threads", "2", "--csv", folder + "/runs.csv"},
  };
  const auto run_limited = [](const std::vector<std::string>& arguments, long limit) {
    ProcessOptions options;
    options.address_space_limit = limit;
    return run_lab(arguments, options);
  };
  // The least limit (in steps of 256 KiB) in which the program is loaded.
  long least = 1L << 20;
  while (least < (256L << 20) && run_limited({"--version"}, least).status != 0) least += 256L << 10;
  ASSERT_LT(least, 256L << 20) << "the lab never started";
  std::vector<std::string> clean_out;
  std::vector<std::string> clean_files;
  for (const std::vector<std::string>& command : commands) {
    const ProcessResult clean = run_lab(command);
    ASSERT_EQ(clean.status, 0) << command[0] << ": the run without a limit failed: " << clean.err;
    clean_out.push_back(clean.out);
  }
  for (const std::string& file : files) {
    clean_files.push_back(read_file(folder + "/" + file));
    ASSERT_NE(clean_files.back(), "") << "the runs without a limit wrote no " << file;
  }
  int refusals = 0;
  int done = 0;
  for (long limit = least; limit <= least + (32L << 20); limit += 512L << 10) {
    for (size_t c = 0; c < commands.size(); ++c) {
      for (const std::string& file : files) unlink((folder + "/" + file).c_str());
      const std::string name = commands[c][0] + " " + std::to_string(c) + " in " + std::to_string(limit >> 10) + " KiB";
      const ProcessResult r = run_limited(commands[c], limit);
      EXPECT_EQ(r.signal, 0) << name << "\n" << r.err;
      if (r.status == 0) {
        ++done;
        EXPECT_EQ(without_speeds(r.out), without_speeds(clean_out[c])) << name;
      } else {
        ++refusals;
        EXPECT_EQ(r.status, 1) << name << "\n" << r.err;
        EXPECT_TRUE(r.err.ends_with(kOutOfMemory)) << name << ": " << r.err;
      }
      for (size_t f = 0; f < files.size(); ++f) {
        const std::string path = folder + "/" + files[f];
        if (access(path.c_str(), F_OK) == 0) {
          EXPECT_TRUE(read_file(path) == clean_files[f]) << name << ": " << path;
        } else if (r.status == 0 && std::count(commands[c].begin(), commands[c].end(), path) != 0) {
          ADD_FAILURE() << name << ": ended with status 0 without writing " << path;
        }
      }
      DIR* dir = opendir(folder.c_str());
      ASSERT_NE(dir, nullptr);
      while (const dirent* entry = readdir(dir)) {
        EXPECT_EQ(std::string(entry->d_name).find(".partial-"), std::string::npos) << name << ": left " << entry->d_name;
      }
      closedir(dir);
    }
  }
  std::cout << "from " << (least >> 10) << " KiB: " << refusals << " runs refused, " << done << " done\n";
  EXPECT_GT(refusals, 0);
  EXPECT_GT(done, 0);
}

}  // namespace

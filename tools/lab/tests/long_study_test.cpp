// quavel-lab's long work as real processes: a batch stopped by SIGINT and
// resumed, a hunt stopped by SIGTERM and resumed, progress lines in a log,
// hunts and their replays, summary-only batches, Slurm array parts and the
// protocol options.
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "control/messages.h"
#include "lab_process.h"
#include "support/network_fixture.h"

namespace {

std::vector<std::string> with(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Runs the lab, sending `signal` once its standard error shows `cue`.
ProcessResult run_lab_signalled(const std::vector<std::string>& arguments, int signal, const std::string& cue) {
  ProcessOptions options;
  options.signal_number = signal;
  options.signal_cue = cue;
  return run_process(with({QUAVEL_LAB_BINARY}, arguments), options);
}

std::string without_times(const std::string& text) {
  return std::regex_replace(text, std::regex(" runs in [0-9.]+ s, [0-9.]+ runs/s"), " runs");
}

bool exists(const std::string& path) { return std::filesystem::exists(path); }

// Ctrl-C in the middle of a study: the lab stops at once, keeps the rows
// done in CSV.partial and ends by the signal; the same command with
// --resume ends with the CSV and summary of a study that never stopped,
// and removes the partial file.
TEST(LongBatch, InterruptedAndResumedIsTheWholeStudy) {
  const std::string config = config_file(typical_parameters());
  const std::string csv = temp_path("runs.csv"), whole = temp_path("whole.csv");
  const std::vector<std::string> study = {"batch", config, "--board", "8x8", "--seeds", "0..29999", "--csv"};
  const ProcessResult uninterrupted = run_lab(with(study, {whole, "--threads", "2"}));
  ASSERT_EQ(uninterrupted.status, 0) << uninterrupted.err;

  const ProcessResult stopped =
      run_lab_signalled(with(study, {csv, "--threads", "1", "--progress"}), SIGINT, " of 30000 runs");
  ASSERT_EQ(stopped.signal, SIGINT) << "status " << stopped.status << ": " << stopped.err;
  EXPECT_LT(stopped.seconds_after_signal, 30) << "the hang guard";
  EXPECT_EQ(stopped.out, "") << "no summary of a study that stopped";
  std::smatch said;
  ASSERT_TRUE(std::regex_search(stopped.err, said,
                                std::regex("quavel-lab: stopped after ([0-9]+) of 30000 runs, kept in " + csv +
                                           ".partial; the same command with --resume goes on from there\n")))
      << stopped.err;
  EXPECT_LT(std::stoull(said[1]), 30000u);
  EXPECT_FALSE(exists(csv)) << "a stopped study leaves no file under the final name";
  const std::string partial = read_file(csv + ".partial");
  EXPECT_EQ(read_file(whole).compare(0, partial.rfind("#quavel-lab partial "), partial, 0,
                                     partial.rfind("#quavel-lab partial ")),
            0)
      << "the partial file starts with the whole study's first rows";

  // Another study's options are refused; the partial file stays.
  const ProcessResult other = run_lab({"batch", config, "--board", "8x8", "--seeds", "0..9999", "--csv", csv, "--resume"});
  EXPECT_EQ(other.status, 1);
  EXPECT_NE(other.err.find("is of another study (its seeds \"0..29999\", not \"0..9999\")"), std::string::npos)
      << other.err;
  ASSERT_TRUE(exists(csv + ".partial"));

  const ProcessResult resumed = run_lab(with(study, {csv, "--threads", "3", "--resume"}));
  ASSERT_EQ(resumed.status, 0) << resumed.err;
  EXPECT_EQ(read_file(csv), read_file(whole));
  EXPECT_EQ(without_times(resumed.out), without_times(uninterrupted.out));
  EXPECT_FALSE(exists(csv + ".partial")) << "nothing is left to resume";
}

// A summary-only study keeps its counts in --partial FILE; resumed, it
// prints the summary of the whole study. --summary-only keeps no rows, so
// --csv beside it is bad usage.
TEST(LongBatch, SummaryOnlyStudyResumesFromItsPartialFile) {
  const std::string config = config_file(typical_parameters());
  const std::string partial = temp_path("study.partial");
  const std::vector<std::string> study = {"batch", config, "--board", "8x8", "--seeds", "0..29999", "--summary-only",
                                          "--partial", partial};
  const ProcessResult whole = run_lab({"batch", config, "--board", "8x8", "--seeds", "0..29999", "--threads", "2"});
  ASSERT_EQ(whole.status, 0) << whole.err;
  const ProcessResult stopped = run_lab_signalled(with(study, {"--progress", "--threads", "1"}), SIGTERM, " runs, ");
  ASSERT_EQ(stopped.signal, SIGTERM) << stopped.err;
  EXPECT_NE(stopped.err.find("kept in " + partial), std::string::npos) << stopped.err;
  const ProcessResult resumed = run_lab(with(study, {"--resume", "--threads", "2"}));
  ASSERT_EQ(resumed.status, 0) << resumed.err;
  EXPECT_EQ(without_times(resumed.out), without_times(whole.out));

  const ProcessResult both = run_lab({"batch", config, "--seeds", "0..9", "--summary-only", "--csv", temp_path("x.csv")});
  EXPECT_EQ(both.status, 2);
  EXPECT_NE(both.err.find("--summary-only keeps no rows: leave out --csv"), std::string::npos) << both.err;
  const ProcessResult nowhere = run_lab({"batch", config, "--seeds", "0..9", "--resume"});
  EXPECT_EQ(nowhere.status, 2);
  EXPECT_NE(nowhere.err.find("--resume needs the partial file"), std::string::npos) << nowhere.err;
}

// --progress into a log file: a line at the start and one at the end,
// each a whole line; without it a short batch's log stays empty.
TEST(LongBatch, ProgressLinesInALogFile) {
  const std::string config = config_file(typical_parameters());
  const std::string log = temp_path("batch.log"), quiet = temp_path("quiet.log");
  const std::string lab = QUAVEL_LAB_BINARY;
  const ProcessResult r = run_process(
      {"/bin/sh", "-c",
       "\"$0\" batch \"$1\" --seeds 0..1999 --progress 2>\"$2\" >/dev/null && \"$0\" batch \"$1\" --seeds 0..1999 "
       "2>\"$3\" >/dev/null",
       lab, config, log, quiet});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string text = read_file(log);
  EXPECT_EQ(text.find('\r'), std::string::npos) << "no line rewritten in a file";
  EXPECT_TRUE(std::regex_search(text, std::regex("^quavel-lab: [0-9]+ of 2000 runs, [0-9.]+ %, [0-9]+ runs/s")))
      << text;
  EXPECT_TRUE(std::regex_search(text, std::regex("quavel-lab: 2000 of 2000 runs, 100.0 %, [0-9]+ runs/s, done in "
                                                 "[0-9]+ s\n$")))
      << text;
  EXPECT_EQ(read_file(quiet), "") << "a short batch's log stays as it was";
}

// The parts of a Slurm array job, numbered by the task's place in the
// array, concatenated, are the whole study; outside an array it is bad
// usage.
TEST(LongBatch, SlurmArrayPartsMakeTheWholeStudy) {
  const std::string config = config_file(typical_parameters());
  const std::vector<std::string> study = {"batch", config, "--seeds", "0..29", "--set", "UTP=2..4", "--csv", "-"};
  const ProcessResult whole = run_lab(study);
  ASSERT_EQ(whole.status, 0);
  std::string joined;
  for (const char* id : {"1", "2", "3"}) {
    ProcessOptions options;
    options.environment = {std::string("SLURM_ARRAY_TASK_ID=") + id, "SLURM_ARRAY_TASK_MIN=1",
                           "SLURM_ARRAY_TASK_COUNT=3"};
    const ProcessResult part =
        run_process(with({QUAVEL_LAB_BINARY}, with(study, {"--part", "slurm", "--no-header"})), options);
    ASSERT_EQ(part.status, 0) << part.err;
    joined += part.out;
  }
  EXPECT_EQ(whole.out.substr(whole.out.find('\n') + 1), joined);
  const ProcessResult outside = run_lab(with(study, {"--part", "slurm"}));
  EXPECT_EQ(outside.status, 2);
  EXPECT_NE(outside.err.find("run it as a task of an array job"), std::string::npos) << outside.err;
}

// A hunt prints each tour's seed in seed order, then the runs and the
// rate; every seed replays to a tour with `run`, and the thread count
// changes nothing.
TEST(Hunt, SeedsInOrderThatReplayToTours) {
  const std::string config = config_file(typical_parameters());
  const std::vector<std::string> hunt = {"hunt", config, "--board", "10x10", "--tours", "4", "--from-seed", "50"};
  const ProcessResult one = run_lab(with(hunt, {"--threads", "1"}));
  const ProcessResult many = run_lab(with(hunt, {"--threads", "4"}));
  ASSERT_EQ(one.status, 0) << one.err;
  ASSERT_EQ(many.status, 0) << many.err;
  EXPECT_EQ(one.out, many.out);
  std::smatch lines;
  ASSERT_TRUE(std::regex_match(one.out, lines,
                               std::regex("seed ([0-9]+)\nseed ([0-9]+)\nseed ([0-9]+)\nseed ([0-9]+)\nruns ([0-9]+) "
                                          "\\(seeds 50\\.\\.([0-9]+)\\)\ntours 4\ntour rate ([0-9.]+), 95% interval "
                                          "([0-9.]+) \\.\\. ([0-9.]+) \\(Clopper-Pearson\\)\n")))
      << one.out;
  EXPECT_EQ(lines[4], lines[6]) << "the runs end at the fourth tour";
  EXPECT_EQ(std::stoul(lines[5]), std::stoul(lines[4]) - 50 + 1);
  EXPECT_LT(std::stod(lines[8]), std::stod(lines[7]));
  EXPECT_GT(std::stod(lines[9]), std::stod(lines[7]));
  for (int k = 1; k <= 4; ++k) {
    const ProcessResult replay = run_lab({"run", config, "--board", "10x10", "--seed", lines[k]});
    ASSERT_EQ(replay.status, 0);
    EXPECT_TRUE(replay.out.ends_with(message_solved)) << "seed " << lines[k];
  }
  // Fewer tours than asked within --max-runs: the ones found, status 1.
  const ProcessResult short_of =
      run_lab({"hunt", config, "--board", "10x10", "--tours", "1000", "--from-seed", "50", "--max-runs", "60"});
  EXPECT_EQ(short_of.status, 1);
  EXPECT_NE(short_of.err.find(" of 1000 tours in 60 runs from seed 50"), std::string::npos) << short_of.err;
  EXPECT_EQ(run_lab({"hunt", config, "--board", "5x5", "--tours", "1"}).status, 3) << "no closed tour on 5 x 5";
  EXPECT_EQ(run_lab({"hunt", config, "--tours", "0"}).status, 2);
}

// The seeds a hunt's output names, in its order.
std::vector<uint32_t> seeds_of(const std::string& out) {
  std::vector<uint32_t> seeds;
  static const std::regex line("^seed ([0-9]+)$", std::regex::multiline);
  for (std::sregex_iterator it(out.begin(), out.end(), line), end; it != end; ++it) {
    seeds.push_back(static_cast<uint32_t>(std::stoul((*it)[1])));
  }
  return seeds;
}

// A hunt in parts: the seeds from --from-seed over --max-runs runs split
// in order into nearly equal ranges, each hunted by its part. With tours
// enough to try every seed the parts' tours are the whole range's; with
// five, the first five of the parts' tours are a hunt's for five. A Slurm
// array task hunts its part, and a part of a range of fewer seeds than
// parts has none.
TEST(Hunt, PartsTogetherAreTheWholeRange) {
  const std::string config = config_file(typical_parameters());
  const std::vector<std::string> hunt = {"hunt", config, "--board", "8x8", "--from-seed", "100", "--max-runs", "2000",
                                         "--threads", "2"};
  const ProcessResult whole = run_lab(with(hunt, {"--tours", "2000"}));
  ASSERT_EQ(whole.status, 1) << "fewer tours than asked: " << whole.err;
  const std::vector<uint32_t> every = seeds_of(whole.out);
  ASSERT_GT(every.size(), 20u) << whole.out;
  const ProcessResult five = run_lab(with(hunt, {"--tours", "5"}));
  ASSERT_EQ(five.status, 0) << five.err;
  ASSERT_EQ(seeds_of(five.out).size(), 5u);
  for (const char* tours : {"2000", "5"}) {
    std::vector<uint32_t> found;
    uint64_t next = 100;  // the first seed the next part's range must start at
    for (const char* part : {"1/3", "2/3", "3/3"}) {
      const ProcessResult result = run_lab(with(hunt, {"--tours", tours, "--part", part}));
      ASSERT_EQ(result.status, 0) << part << ": " << result.err;
      std::smatch range;
      ASSERT_TRUE(std::regex_search(result.out, range,
                                    std::regex(std::string("^part ") + part + ": seeds ([0-9]+)\\.\\.([0-9]+)\n")))
          << result.out;
      EXPECT_EQ(std::stoull(range[1]), next) << part;
      const uint64_t last = std::stoull(range[2]);
      EXPECT_GE(last - next + 1, 666u) << part;
      EXPECT_LE(last - next + 1, 667u) << part;
      next = last + 1;
      const std::vector<uint32_t> seeds = seeds_of(result.out);
      for (uint32_t seed : seeds) EXPECT_TRUE(seed >= std::stoull(range[1]) && seed <= last) << part << " " << seed;
      found.insert(found.end(), seeds.begin(), seeds.end());
    }
    EXPECT_EQ(next, 2100u) << "the parts' ranges end at the whole range's";
    if (std::string(tours) == "2000") {
      EXPECT_EQ(found, every);
    } else {
      ASSERT_GE(found.size(), 5u);
      EXPECT_EQ(std::vector<uint32_t>(found.begin(), found.begin() + 5), seeds_of(five.out));
    }
  }
  ProcessOptions options;
  options.environment = {"SLURM_ARRAY_TASK_ID=1", "SLURM_ARRAY_TASK_MIN=0", "SLURM_ARRAY_TASK_COUNT=3"};
  const ProcessResult task =
      run_process(with({QUAVEL_LAB_BINARY}, with(hunt, {"--tours", "2000", "--part", "slurm"})), options);
  ASSERT_EQ(task.status, 0) << task.err;
  EXPECT_EQ(task.out, run_lab(with(hunt, {"--tours", "2000", "--part", "2/3"})).out);
  const ProcessResult none =
      run_lab({"hunt", config, "--board", "8x8", "--tours", "1", "--max-runs", "3", "--part", "1/5"});
  EXPECT_EQ(none.status, 0) << none.err;
  EXPECT_EQ(none.out, "part 1/5: no seeds (3 seeds in 5 parts)\n");
  const ProcessResult bad = run_lab(with(hunt, {"--tours", "1", "--part", "4/3"}));
  EXPECT_EQ(bad.status, 2);
  EXPECT_NE(bad.err.find("bad --part '4/3'"), std::string::npos) << bad.err;
}

// SIGTERM in the middle of a hunt (a job's time running out): the tours
// so far stay in --partial FILE, and the same command with --resume prints
// what a hunt that never stopped prints.
TEST(Hunt, InterruptedAndResumedPrintsTheSame) {
  const std::string config = config_file(typical_parameters());
  const std::string partial = temp_path("hunt.partial");
  const std::vector<std::string> hunt = {"hunt", config, "--board", "20x20", "--tours", "60", "--partial", partial};
  const ProcessResult whole = run_lab(with(hunt, {"--threads", "2"}));
  ASSERT_EQ(whole.status, 0) << whole.err;
  const ProcessResult stopped = run_lab_signalled(with(hunt, {"--threads", "1", "--progress"}), SIGTERM, " tours in ");
  ASSERT_EQ(stopped.signal, SIGTERM) << stopped.err;
  EXPECT_EQ(whole.out.compare(0, stopped.out.size(), stopped.out), 0) << "the tours found so far, in order";
  EXPECT_NE(stopped.err.find("kept in " + partial), std::string::npos) << stopped.err;
  const ProcessResult resumed = run_lab(with(hunt, {"--threads", "3", "--resume"}));
  ASSERT_EQ(resumed.status, 0) << resumed.err;
  EXPECT_EQ(resumed.out, whole.out);
  EXPECT_FALSE(exists(partial));
}

// The published study's protocol from the command line: its CSV names the
// protocol, its hunt's seeds replay to tours under it with `run`, and a
// name that is none of an option's is bad usage.
TEST(Protocol, StudyProtocolInBatchHuntAndRun) {
  const std::string config = config_file(typical_parameters());
  const ProcessResult batch = run_lab({"batch", config, "--protocol", "study", "--seeds", "0..199", "--csv", "-"});
  ASSERT_EQ(batch.status, 0) << batch.err;
  const auto rows = csv_fields(batch.out);
  ASSERT_EQ(rows.size(), 201u);
  EXPECT_EQ(std::vector<std::string>(rows[0].end() - 3, rows[0].end()),
            (std::vector<std::string>{"start", "schedule", "stop"}));
  int tours = 0;
  for (size_t i = 1; i < rows.size(); ++i) {
    EXPECT_EQ(std::vector<std::string>(rows[i].begin() + 12, rows[i].begin() + 19),
              (std::vector<std::string>{"1", "3", "0", "2147483647", "-2147483648", "1", "1000"}));
    EXPECT_EQ(rows[i].back(), "still");
    tours += rows[i][6] == "tour";
  }
  EXPECT_GT(tours, 0);
  EXPECT_NE(batch.err.find("protocol: start outputs"), std::string::npos) << batch.err;

  const ProcessResult hunt = run_lab({"hunt", config, "--protocol", "study", "--board", "8x8", "--tours", "2"});
  ASSERT_EQ(hunt.status, 0) << hunt.err;
  std::smatch seed;
  ASSERT_TRUE(std::regex_search(hunt.out, seed, std::regex("^seed ([0-9]+)\n"))) << hunt.out;
  const ProcessResult replay = run_lab({"run", config, "--protocol", "study", "--board", "8x8", "--seed", seed[1]});
  ASSERT_EQ(replay.status, 0);
  EXPECT_TRUE(replay.out.ends_with(message_solved)) << replay.out;
  const ProcessResult plain = run_lab({"run", config, "--board", "8x8", "--seed", seed[1]});
  EXPECT_NE(plain.out, replay.out) << "the protocol changed nothing";

  const ProcessResult bad = run_lab({"batch", config, "--seeds", "0..9", "--stop", "never"});
  EXPECT_EQ(bad.status, 2);
  EXPECT_NE(bad.err.find("--stop"), std::string::npos) << bad.err;
}

}  // namespace

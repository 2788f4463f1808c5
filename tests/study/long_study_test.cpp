// Long studies in the library: a batch stopped and resumed, a hunt in seed
// order, the parts of a Slurm array, the exact interval, the protocols'
// columns.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "study/batch.h"
#include "study/batch_partial.h"
#include "study/batch_plan.h"
#include "study/hunt.h"
#include "study/run_table.h"
#include "study/statistics.h"
#include "study/summary.h"
#include "support/network_fixture.h"
#include "support/process.h"

namespace {

BatchPlan plan_of(const std::string& seeds, std::vector<std::string> boards, std::vector<std::string> sets, int threads,
                  ProtocolTexts protocol = {}) {
  BatchOptions options;
  options.parameters = typical_parameters();
  options.seeds = seeds;
  options.boards = std::move(boards);
  options.sets = std::move(sets);
  options.threads = threads;
  options.protocol = protocol;
  const PlannedBatch planned = make_batch_plan(options);
  EXPECT_EQ(planned.problem, "");
  return planned.plan;
}

// The summary as text, times taken out (they differ from run to run).
std::string summary_of(const BatchPlan& plan, std::vector<CombinationSummary> summaries) {
  for (CombinationSummary& s : summaries) s.seconds = 0;
  return summary_text(plan, summaries) + summary_json(plan, summaries).dump();
}

// A batch stopped at its first look, then resumed (through the partial
// file's text, as the lab does) with another thread count, ends with the
// rows and the summary of one that never stopped: on one board, on a grid
// whose paired comparison keeps tours by seed, and on a board whose runs
// take long enough to go in chunks of one (given up when stopped).
TEST(BatchStop, StoppedAndResumedIsTheWholeStudy) {
  struct Case {
    const char* name;
    BatchPlan plan;
  };
  const Case cases[] = {
      {"6x6", plan_of("0..19999", {"6x6"}, {}, 2)},
      {"grid of two UTP", plan_of("0..5999", {"6x6"}, {"UTP=2,3"}, 3)},
      {"24x24, chunks of one", plan_of("0..29", {"24x24"}, {}, 2)},
  };
  int stopped_mid_way = 0;
  for (const Case& c : cases) {
    std::ostringstream whole;
    const std::string expected = summary_of(c.plan, run_batch(c.plan, &whole));

    std::atomic<bool> stop{true};
    BatchControl first;
    first.stop = &stop;
    std::ostringstream rows;
    run_batch(c.plan, &rows, nullptr, nullptr, &first);
    const std::string done_rows = rows.str();
    ASSERT_LE(first.done, first.total) << c.name;
    ASSERT_EQ(whole.str().compare(0, done_rows.size(), done_rows), 0) << c.name << ": the rows are not a prefix";
    ASSERT_EQ(static_cast<uint64_t>(std::count(done_rows.begin(), done_rows.end(), '\n')), first.done) << c.name;
    stopped_mid_way += first.stopped;

    const nlohmann::json identity = study_identity(c.plan, "file", true);
    const std::string path = make_temp_directory() + "/runs.csv.partial";
    write_file(path, rows.str() + partial_state_line(identity, first, rows.str().size()));
    PartialStudy partial;
    BatchPlan again = c.plan;
    again.threads = 1 + c.plan.threads % 3;
    ASSERT_EQ(read_partial_study(path, again, identity, &partial), "") << c.name;
    EXPECT_EQ(partial.done, first.done);
    BatchControl second;
    resume_from(partial, &second);
    std::ostringstream rest;
    const std::vector<CombinationSummary> summaries = run_batch(again, &rest, nullptr, nullptr, &second);
    EXPECT_FALSE(second.stopped) << c.name;
    EXPECT_EQ(rows.str() + rest.str(), whole.str()) << c.name;
    EXPECT_EQ(summary_of(c.plan, summaries), expected) << c.name;
  }
  EXPECT_GT(stopped_mid_way, 0) << "no batch stopped before its end";
}

// The partial file refuses another study, a changed file and a file that
// is no partial file, with a sentence.
TEST(BatchStop, PartialFileOfAnotherStudyIsRefused) {
  const BatchPlan plan = plan_of("0..99", {"6x6"}, {}, 1);
  BatchControl control;
  control.tallies.resize(1);
  control.done = 10;
  const nlohmann::json identity = study_identity(plan, "file", true);
  const std::string rows = "header\n";
  const std::string dir = make_temp_directory();
  write_file(dir + "/p", rows + partial_state_line(identity, control, rows.size()));
  PartialStudy partial;
  struct Case {
    const char* name;
    BatchPlan plan;
    std::string rows;
    std::string expected;
  };
  const Case cases[] = {
      {"other seeds", plan_of("0..999", {"6x6"}, {}, 1), "file", "its seeds \"0..99\", not \"0..999\""},
      {"other board", plan_of("0..99", {"8x8"}, {}, 1), "file", "its boards [\"6x6\"], not [\"8x8\"]"},
      {"other protocol", plan_of("0..99", {"6x6"}, {}, 1, ProtocolTexts{"", "outputs", "", ""}), "file",
       "its protocol"},
      {"no rows", plan, "", "its header true, not false"},
  };
  for (const Case& c : cases) {
    const std::string problem = read_partial_study(dir + "/p", c.plan, study_identity(c.plan, c.rows, true), &partial);
    EXPECT_NE(problem.find("is of another study"), std::string::npos) << c.name << ": " << problem;
    EXPECT_NE(problem.find(c.expected), std::string::npos) << c.name << ": " << problem;
  }
  EXPECT_EQ(read_partial_study(dir + "/p", plan, identity, &partial), "");
  write_file(dir + "/changed", "header\nmore\n" + partial_state_line(identity, control, rows.size()));
  EXPECT_NE(read_partial_study(dir + "/changed", plan, identity, &partial).find("changed"), std::string::npos);
  write_file(dir + "/csv", "board,seed\n6x6,1\n");
  EXPECT_NE(read_partial_study(dir + "/csv", plan, identity, &partial).find("not the partial file"), std::string::npos);
  EXPECT_NE(read_partial_study(dir + "/none", plan, identity, &partial).find("No such file"), std::string::npos);
}

// A hunt reports the first K tours from its first seed, in order, the same
// on every thread count, and those are exactly the tours of a batch over
// the seeds it tried; stopped and resumed it ends the same.
TEST(Hunt, FirstToursInSeedOrderOnAnyThreadCount) {
  const BatchPlan batch = plan_of("100..1099", {"8x8"}, {}, 2);
  std::vector<RunRow> rows;
  run_batch(batch, nullptr, &rows);
  std::vector<uint32_t> batch_tours;
  for (const RunRow& row : rows) {
    if (row.outcome == Outcome::kTour) batch_tours.push_back(row.seed);
  }
  ASSERT_GE(batch_tours.size(), 6u);
  HuntPlan plan;
  plan.parameters = with_board(typical_parameters(), 8, 8);
  plan.first_seed = 100;
  plan.tours = 5;
  const std::vector<uint32_t> expected(batch_tours.begin(), batch_tours.begin() + 5);
  for (const int threads : {1, 3, 8}) {
    plan.threads = threads;
    HuntControl control;
    std::vector<uint32_t> found;
    control.found = [&](uint32_t seed) { found.push_back(seed); };
    run_hunt(plan, &control);
    EXPECT_EQ(found, expected) << threads << " threads";
    EXPECT_EQ(control.tour_seeds, expected);
    EXPECT_EQ(control.runs, expected.back() - 100 + 1u) << threads << " threads";
    EXPECT_FALSE(control.stopped);
  }
  // Stopped at once, then resumed from its partial file.
  std::atomic<bool> stop{true};
  HuntControl first;
  first.stop = &stop;
  plan.threads = 2;
  run_hunt(plan, &first);
  const std::string path = make_temp_directory() + "/hunt.partial";
  write_file(path, hunt_partial_text(plan, first));
  HuntControl second;
  ASSERT_EQ(read_hunt_partial(path, plan, &second), "");
  std::vector<uint32_t> found;
  second.found = [&](uint32_t seed) { found.push_back(seed); };
  run_hunt(plan, &second);
  EXPECT_EQ(found, expected) << "the resumed hunt reports every tour, the earlier ones first";
  EXPECT_EQ(second.runs, expected.back() - 100 + 1u);
  HuntPlan other = plan;
  other.tours = 6;
  EXPECT_NE(read_hunt_partial(path, other, &second).find("of another hunt (its tours 5, not 6)"), std::string::npos);
  // A limit of runs ends the hunt there with the tours it found.
  plan.max_runs = batch_tours[1] - 100;  // the first tour only
  HuntControl limited;
  run_hunt(plan, &limited);
  EXPECT_EQ(limited.tour_seeds, std::vector<uint32_t>{batch_tours[0]});
  EXPECT_EQ(limited.runs, plan.max_runs);
}

// The seeds of a hunt's parts: in order, sizes one apart at most, the
// whole range together, up to seed 4294967295 without a limit of runs.
TEST(Hunt, PartsSplitTheSeedsInOrder) {
  struct Case {
    uint32_t first;
    uint64_t max_runs;
    uint64_t parts;
    std::vector<SeedSpan> expected;
  };
  const std::vector<Case> cases = {
      {100, 10, 3, {{100, 3}, {103, 3}, {106, 4}}},
      {0, 0, 2, {{0, 2147483648}, {2147483648, 2147483648}}},                // no limit: every seed
      {4294967290, 100, 2, {{4294967290, 3}, {4294967293, 3}}},              // the last seeds only
      {7, 2, 4, {{7, 0}, {7, 1}, {8, 0}, {8, 1}}},                           // more parts than seeds
      {5, 1, 1, {{5, 1}}},
  };
  for (const Case& c : cases) {
    const SeedSpan whole = hunt_seeds(c.first, c.max_runs);
    uint64_t next = whole.first, total = 0;
    for (uint64_t k = 1; k <= c.parts; ++k) {
      const SeedSpan part = hunt_seeds(c.first, c.max_runs, k, c.parts);
      const SeedSpan& expected = c.expected[static_cast<size_t>(k - 1)];
      EXPECT_EQ(part.first, expected.first) << c.first << " part " << k;
      EXPECT_EQ(part.count, expected.count) << c.first << " part " << k;
      if (part.count > 0) {
        EXPECT_EQ(part.first, next) << c.first << " part " << k;
      }
      next = uint64_t{part.first} + part.count;
      total += part.count;
    }
    EXPECT_EQ(total, whole.count) << c.first;
  }
}

TEST(ArrayTaskPart, NumbersTheTasksOfTheArrayFromOne) {
  struct Case {
    const char* name;
    std::string text;
    std::map<std::string, std::string> environment;
    std::string part;     // "" when refused
    std::string problem;  // a piece of the message
  };
  const Case cases[] = {
      {"from 0", "slurm", {{"SLURM_ARRAY_TASK_ID", "0"}, {"SLURM_ARRAY_TASK_MIN", "0"}, {"SLURM_ARRAY_TASK_COUNT", "10"}},
       "1/10", ""},
      {"from 1, last", "slurm", {{"SLURM_ARRAY_TASK_ID", "10"}, {"SLURM_ARRAY_TASK_MIN", "1"}, {"SLURM_ARRAY_TASK_COUNT", "10"}},
       "10/10", ""},
      {"with a step", "slurm",
       {{"SLURM_ARRAY_TASK_ID", "6"}, {"SLURM_ARRAY_TASK_MIN", "0"}, {"SLURM_ARRAY_TASK_COUNT", "5"},
        {"SLURM_ARRAY_TASK_STEP", "2"}},
       "4/5", ""},
      {"M given", "slurm/40", {{"SLURM_ARRAY_TASK_ID", "3"}, {"SLURM_ARRAY_TASK_MIN", "0"}, {"SLURM_ARRAY_TASK_COUNT", "8"}},
       "4/40", ""},
      {"past M", "slurm/3", {{"SLURM_ARRAY_TASK_ID", "3"}, {"SLURM_ARRAY_TASK_MIN", "0"}, {"SLURM_ARRAY_TASK_COUNT", "8"}},
       "", "is task 4 of the array, past the 3 parts"},
      {"off the step", "slurm",
       {{"SLURM_ARRAY_TASK_ID", "5"}, {"SLURM_ARRAY_TASK_MIN", "0"}, {"SLURM_ARRAY_TASK_COUNT", "5"},
        {"SLURM_ARRAY_TASK_STEP", "2"}},
       "", "is not one of a range"},
      {"no array", "slurm", {}, "", "run it as a task of an array job"},
      {"bad M", "slurm/x", {{"SLURM_ARRAY_TASK_ID", "0"}, {"SLURM_ARRAY_TASK_MIN", "0"}, {"SLURM_ARRAY_TASK_COUNT", "2"}},
       "", "expected slurm or slurm/M"},
  };
  for (const Case& c : cases) {
    static const std::map<std::string, std::string>* variables = nullptr;
    variables = &c.environment;
    std::string part = "unchanged";
    const std::string problem = array_task_part(
        c.text,
        [](const char* name) -> const char* {
          const auto found = variables->find(name);
          return found == variables->end() ? nullptr : found->second.c_str();
        },
        &part);
    if (c.part.empty()) {
      EXPECT_NE(problem.find(c.problem), std::string::npos) << c.name << ": " << problem;
      EXPECT_EQ(part, "unchanged") << c.name;
    } else {
      EXPECT_EQ(problem, "") << c.name;
      EXPECT_EQ(part, c.part) << c.name;
    }
  }
  std::string part = "3/8";
  EXPECT_EQ(array_task_part("3/8", [](const char*) -> const char* { return nullptr; }, &part), "");
  EXPECT_EQ(part, "3/8") << "other parts are left as they are";
}

// The exact interval: its closed forms at the ends, a textbook value, and
// the symmetry between successes and failures.
TEST(ClopperPearson, ExactIntervals) {
  const auto near = [](double a, double b) { return std::fabs(a - b) < 1e-9; };
  for (const int64_t n : {1, 10, 1000, 200000}) {
    const double dn = static_cast<double>(n);
    const Interval none = clopper_pearson_interval(0, n);
    EXPECT_EQ(none.low, 0);
    EXPECT_TRUE(near(none.high, 1 - std::pow(0.025, 1 / dn))) << n << ": " << none.high;
    const Interval all = clopper_pearson_interval(n, n);
    EXPECT_EQ(all.high, 1);
    EXPECT_TRUE(near(all.low, std::pow(0.025, 1 / dn))) << n << ": " << all.low;
  }
  // 3 in 10: 0.0667 .. 0.6525 (Clopper and Pearson's tables, and R's binom.test).
  const Interval three = clopper_pearson_interval(3, 10);
  EXPECT_NEAR(three.low, 0.06673951, 1e-7);
  EXPECT_NEAR(three.high, 0.65245285, 1e-7);
  for (const auto& [k, n] : {std::pair<int64_t, int64_t>{7, 50}, {15, 200000}, {1, 3}}) {
    const Interval a = clopper_pearson_interval(k, n), b = clopper_pearson_interval(n - k, n);
    EXPECT_TRUE(near(a.low, 1 - b.high) && near(a.high, 1 - b.low)) << k << " of " << n;
    // Wider than the Wilson interval at the low end for rare events.
    EXPECT_LT(a.low, static_cast<double>(k) / static_cast<double>(n));
    EXPECT_GT(a.high, static_cast<double>(k) / static_cast<double>(n));
  }
}

// A non-default protocol names itself in the CSV (three columns after the
// network's), the summary and the JSON; the program's own adds nothing.
TEST(ProtocolColumns, OnlyUnderAnotherProtocol) {
  EXPECT_EQ(csv_header(), csv_header(false, false));
  const std::string header = csv_header(false, true);
  EXPECT_EQ(header, csv_header().substr(0, csv_header().size() - 1) + ",start,schedule,stop\n");
  EXPECT_EQ(csv_header(true, true).find(",start,schedule,stop,lab_squares_repaired"), header.size() - 21);
  const BatchPlan plain = plan_of("0..9", {"6x6"}, {}, 1);
  const BatchPlan study = plan_of("0..9", {"6x6"}, {}, 1, ProtocolTexts{"study", "", "", ""});
  EXPECT_EQ(study.parameters.CHECK_MAX, 1000);
  EXPECT_EQ(study.parameters.LTP, 0);
  std::ostringstream rows;
  const std::vector<CombinationSummary> summaries = run_batch(study, &rows);
  EXPECT_NE(rows.str().find(",outputs,sequential,still\n"), std::string::npos) << rows.str();
  EXPECT_EQ(summary_text(study, summaries).rfind("protocol: start outputs", 0), 0u);
  EXPECT_EQ(summary_json(study, summaries).at("protocol").at("stop"), "still");
  std::ostringstream plain_rows;
  const std::vector<CombinationSummary> plain_summaries = run_batch(plain, &plain_rows);
  EXPECT_EQ(plain_rows.str().find("still"), std::string::npos);
  EXPECT_FALSE(summary_json(plain, plain_summaries).contains("protocol"));
  // --schedule beside --protocol study overrides its own.
  const BatchPlan parallel = plan_of("0..9", {"6x6"}, {}, 1, ProtocolTexts{"study", "", "parallel", ""});
  EXPECT_EQ(parallel.protocol.schedule, Schedule::kParallel);
  EXPECT_EQ(parallel.protocol.start, StartRule::kOutputs);
}

}  // namespace

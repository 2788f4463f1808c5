#include "study/batch_plan.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "support/network_fixture.h"

namespace {

BatchOptions typical_options() {
  BatchOptions options;
  options.parameters = typical_parameters();
  options.seeds = "0..9";
  return options;
}

TEST(BatchPlan, BuildsThePlanOfTheOptions) {
  BatchOptions options = typical_options();
  options.seeds = "5..24";
  options.boards = {"8x8", "5x7"};
  options.sets = {"UTP=2,3"};
  options.part = "2/3";
  options.threads = 3;
  options.join = true;
  const PlannedBatch planned = make_batch_plan(options);
  ASSERT_EQ(planned.problem, "");
  const BatchPlan& plan = planned.plan;
  EXPECT_EQ(plan.first_seed, 5u);
  EXPECT_EQ(plan.last_seed, 24u);
  ASSERT_EQ(plan.boards.size(), 2u);
  EXPECT_EQ(plan.boards[1].nrow, 5);
  EXPECT_EQ(plan.boards[1].ncolumn, 7);
  ASSERT_EQ(plan.axes.size(), 1u);
  EXPECT_EQ(plan.part, 2u);
  EXPECT_EQ(plan.part_count, 3u);
  EXPECT_EQ(plan.threads, 3);
  EXPECT_TRUE(plan.join);
  // Four combinations of 20 runs in three parts: part 2 holds runs 26 ... 52.
  const RunSpan combinations = part_combinations(plan);
  EXPECT_EQ(combinations.first, 1u);
  EXPECT_EQ(combinations.end, 3u);
  EXPECT_EQ(plan_combination(plan, 3).NROW, 5);
  EXPECT_EQ(plan_combination(plan, 3).UTP, 3);
  EXPECT_EQ(plan_combination(plan, 3).N, 35);
}

TEST(BatchPlan, TakesTheFilesBoardAndOneThreadPerProcessor) {
  BatchOptions options = typical_options();
  options.threads = 0;
  const PlannedBatch planned = make_batch_plan(options);
  ASSERT_EQ(planned.problem, "");
  ASSERT_EQ(planned.plan.boards.size(), 1u);
  EXPECT_EQ(planned.plan.boards[0].nrow, 6);
  EXPECT_EQ(planned.plan.boards[0].ncolumn, 6);
  EXPECT_EQ(planned.plan.threads, static_cast<int>(std::max(1u, std::thread::hardware_concurrency())));
}

// Bad options are told in the order the lab and the Python module check
// them, the first one only; none of them is a matter of memory.
TEST(BatchPlan, RefusesBadOptionsFirstOneFirst) {
  struct Case {
    const char* seeds;
    const char* board;
    const char* set;
    int threads;
    const char* message;  // the start of the message
  };
  const Case cases[] = {
      {"9..0", "6y6", "UTP=1..3:0", 5000, "bad seed range '9..0'"},
      {"0..9", "6y6", "UTP=1..3:0", 5000, "bad board '6y6'"},
      {"0..9", "6x6", "UTP=1..3:0", 5000, "bad --set 'UTP=1..3:0'"},
      {"0..9", "6x6", "NROW=4,5", 1, "--set NROW and --board both choose the board"},
      {"0..9", "6x6", "UTP=2", 5000, "threads needs 0 to 4096"},
      {"0..9", "6x6", "UTP=2", -1, "threads needs 0 to 4096"},
  };
  for (const Case& c : cases) {
    BatchOptions options = typical_options();
    options.seeds = c.seeds;
    options.boards = {c.board};
    options.sets = {c.set};
    options.threads = c.threads;
    const PlannedBatch planned = make_batch_plan(options);
    EXPECT_EQ(planned.problem.rfind(c.message, 0), 0u) << planned.problem;
    EXPECT_FALSE(planned.memory) << c.message;
  }
}

TEST(BatchPlan, RefusesABoardNoNetworkCanTakeAsMemory) {
  BatchOptions options = typical_options();
  options.boards = {"46340x46340"};
  const PlannedBatch planned = make_batch_plan(options);
  EXPECT_NE(planned.problem, "");
  EXPECT_TRUE(planned.memory) << planned.problem;
}

}  // namespace

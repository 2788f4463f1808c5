#include "study/summary.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/network_fixture.h"

namespace {

// Rows of every kind a summary counts: tours, local minima of cycles,
// repeating and drifting runs, and the lab's figures.
std::vector<RunRow> varied_rows() {
  std::vector<RunRow> rows;
  for (int k = 0; k < 12; ++k) {
    RunRow row;
    row.parameters = typical_parameters();
    row.seed = static_cast<uint32_t>(k);
    row.sweeps = 100 + 10 * (k % 4);
    row.unsettled_squares = k % 3;
    row.joined = true;
    row.closing.moves_changed = k % 5;
    row.closing.cycles_before = k % 2 == 0 ? -1 : 3;
    row.closing.joins = k % 3;
    row.closing.verified = k % 4 == 1;
    switch (k % 4) {
      case 0:
        row.outcome = Outcome::kTour;
        row.settled_at = row.sweeps;
        row.form = Form::kCycles;
        row.cycle_lengths = {36};
        break;
      case 1:
        row.outcome = Outcome::kLocalMinimum;
        row.settled_at = row.sweeps;
        row.form = Form::kCycles;
        row.cycle_lengths = {8, 12, 16};
        break;
      case 2:
        row.end = End::kRepeats;
        row.period = 2 + k;
        break;
      default:
        row.end = End::kDrifting;
        break;
    }
    rows.push_back(row);
  }
  return rows;
}

void expect_same(const CombinationSummary& a, const CombinationSummary& b) {
  EXPECT_EQ(a.runs, b.runs);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(a.outcomes[k], b.outcomes[k]) << k;
  EXPECT_EQ(a.settled_at, b.settled_at);
  EXPECT_EQ(a.unsettled_sweeps, b.unsettled_sweeps);
  EXPECT_EQ(a.repeats, b.repeats);
  EXPECT_EQ(a.repeat_periods, b.repeat_periods);
  EXPECT_EQ(a.unsettled_squares, b.unsettled_squares);
  EXPECT_EQ(a.longest_cycle, b.longest_cycle);
  EXPECT_EQ(a.minimum_cycles, b.minimum_cycles);
  EXPECT_EQ(a.minimum_lengths, b.minimum_lengths);
  EXPECT_EQ(a.lab_tours, b.lab_tours);
  EXPECT_EQ(a.lab_moves_changed, b.lab_moves_changed);
  EXPECT_EQ(a.lab_joins, b.lab_joins);
}

// A batch's workers tally their own runs and the merge adds the tallies:
// any split of the runs, merged in any order, is the tally of them all.
TEST(Summary, MergedTalliesAreTheTallyOfAllRuns) {
  const std::vector<RunRow> rows = varied_rows();
  CombinationSummary whole;
  for (const RunRow& row : rows) tally_run(row, 0, &whole);
  EXPECT_EQ(whole.runs, 12);
  EXPECT_EQ(whole.repeats, 3);
  EXPECT_EQ(whole.lab_tours, 3);
  for (size_t split : {size_t{0}, size_t{1}, size_t{5}, size_t{12}}) {
    CombinationSummary first, second;
    for (size_t i = 0; i < rows.size(); ++i) tally_run(rows[i], 0, i < split ? &first : &second);
    CombinationSummary later_first;
    merge_summary(second, &later_first);
    merge_summary(first, &later_first);
    expect_same(later_first, whole);
    CombinationSummary in_order;
    merge_summary(first, &in_order);
    merge_summary(second, &in_order);
    expect_same(in_order, whole);
  }
}

}  // namespace

#include "study/run_columns.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "study/batch.h"
#include "study/move_shape.h"
#include "study/run_table.h"
#include "study/summary.h"
#include "study/values.h"
#include "support/network_fixture.h"

namespace {

// A study with every kind of row: tours, local minima, runs stopped before
// any test passed (CHECK_MAX 15), settled networks that are not cycles
// (A = 0), and the lab's join after each run.
BatchPlan varied_plan(int threads, const std::string& part = "") {
  BatchOptions options;
  options.parameters = typical_parameters();
  options.seeds = "0..29";
  options.boards = {"6x6", "5x7"};
  options.sets = {"A=0,1", "CHECK_MAX=15,2000"};
  options.threads = threads;
  options.join = true;
  options.part = part;
  const PlannedBatch planned = make_batch_plan(options);
  EXPECT_EQ(planned.problem, "");
  return planned.plan;
}

// The columns' memory, as a caller gives it.
struct Columns {
  std::vector<TypedColumn> kinds;
  std::vector<std::vector<uint8_t>> values, empty;
  std::vector<ColumnArray> arrays;

  Columns(const BatchPlan& plan, uint64_t rows) : kinds(typed_columns(plan)) {
    for (const TypedColumn& kind : kinds) {
      const size_t width = kind.type == ColumnType::kBool                                          ? 1
                           : kind.type == ColumnType::kInt64 || kind.type == ColumnType::kFloat64 ? 8
                                                                                                   : 4;
      values.emplace_back(rows * width, 0xAB);
      empty.emplace_back(rows, 0xAB);
    }
    for (size_t c = 0; c < kinds.size(); ++c) arrays.push_back(ColumnArray{values[c].data(), empty[c].data()});
  }
  int32_t code(size_t column, size_t row) const {
    int32_t value;
    std::memcpy(&value, values[column].data() + 4 * row, 4);
    return value;
  }
};

struct Written {
  std::vector<RunRow> rows;
  std::vector<CombinationSummary> summaries;
  std::vector<std::vector<int32_t>> lengths;
};

Written write_batch(const BatchPlan& plan, Columns* columns) {
  Written written;
  ColumnWriter writer(plan, columns->arrays);
  written.summaries = run_batch(plan, nullptr, &written.rows, &writer);
  written.lengths = writer.finish(written.rows.size());
  return written;
}

std::vector<std::vector<std::string>> categories_of(const Columns& columns,
                                                    const std::vector<std::vector<int32_t>>& lengths) {
  std::vector<std::vector<std::string>> categories;
  for (const TypedColumn& kind : columns.kinds) {
    categories.push_back(kind.categories);
    if (kind.open) {
      categories.back().clear();
      for (const auto& one : lengths) categories.back().push_back(lengths_text(one));
    }
  }
  return categories;
}

nlohmann::json without_seconds(nlohmann::json document) {
  for (auto& entry : document["combinations"]) {
    entry.erase("seconds");
    entry.erase("runs_per_second");
  }
  return document;
}

// The columns hold every row's CSV cells: the numbers as they are, the
// texts as codes into their categories; and the rows read back from them
// are the rows, CSV text and all, with the same summaries.
TEST(RunColumns, HoldTheRowsAndReadBackAsThem) {
  const BatchPlan plan = varied_plan(3);
  const RunSpan runs = part_runs(plan);
  Columns columns(plan, runs.end - runs.first);
  const Written written = write_batch(plan, &columns);
  ASSERT_EQ(written.rows.size(), 2u * 4 * 30);
  const std::vector<CsvColumn>& csv = csv_columns(true);
  ASSERT_EQ(columns.kinds.size(), csv.size());
  const auto categories = categories_of(columns, written.lengths);
  // The lengths in their order, each once.
  for (size_t k = 1; k < written.lengths.size(); ++k) EXPECT_LT(written.lengths[k - 1], written.lengths[k]);
  std::string problem;
  const ColumnReader reader(plan, columns.arrays, categories, &problem);
  ASSERT_EQ(problem, "");
  for (size_t r = 0; r < written.rows.size(); ++r) {
    const RunRow& row = written.rows[r];
    for (size_t c = 0; c < csv.size(); ++c) {
      const CsvCell cell = csv_cell(row, c);
      const TypedColumn& kind = columns.kinds[c];
      EXPECT_EQ(kind.name, csv[c].name);
      if (kind.type == ColumnType::kCode) {
        const int32_t code = columns.code(c, r);
        EXPECT_EQ(code < 0, cell.empty) << kind.name << " row " << r;
        if (code >= 0) {
          EXPECT_EQ(categories[c].at(static_cast<size_t>(code)), cell.text) << kind.name;
        }
      } else if (kind.may_be_empty) {
        EXPECT_EQ(columns.empty[c][r] != 0, cell.empty) << kind.name << " row " << r;
      }
    }
    RunRow back;
    ASSERT_EQ(reader.read(r, &back), "");
    EXPECT_EQ(csv_row(back), csv_row(row)) << "row " << r;
  }
  // Every kind of row was there.
  std::set<std::string> outcomes, forms;
  for (const RunRow& row : written.rows) {
    outcomes.insert(outcome_name(row.outcome));
    forms.insert(form_name(row.form));
  }
  EXPECT_EQ(outcomes.size(), 3u);
  EXPECT_EQ(forms.size(), 3u);

  std::vector<CombinationSummary> summaries;
  ASSERT_EQ(summarize_rows(plan, written.rows.size(), [&](uint64_t k, RunRow* row) { return reader.read(k, row); },
                           &summaries),
            "");
  EXPECT_EQ(without_seconds(summary_json(plan, summaries)), without_seconds(summary_json(plan, written.summaries)));
  EXPECT_FALSE(summary_json(plan, summaries)["paired"].empty());
}

// The codes do not depend on the thread count; a part's rows are the
// whole study's at their places.
TEST(RunColumns, CodesAreTheSameForEveryThreadCountAndPart) {
  const BatchPlan one = varied_plan(1);
  const RunSpan runs = part_runs(one);
  Columns first(one, runs.end - runs.first);
  const Written a = write_batch(one, &first);
  const BatchPlan four = varied_plan(4);
  Columns second(four, runs.end - runs.first);
  const Written b = write_batch(four, &second);
  EXPECT_EQ(a.lengths, b.lengths);
  EXPECT_EQ(first.values, second.values);
  // Board categories by size: 5x7 (35 squares) before 6x6.
  EXPECT_EQ(first.kinds[0].categories, (std::vector<std::string>{"5x7", "6x6"}));

  const BatchPlan part = varied_plan(2, "2/3");
  const RunSpan span = part_runs(part);
  Columns third(part, span.end - span.first);
  const Written c = write_batch(part, &third);
  ASSERT_EQ(c.rows.size(), span.end - span.first);
  const auto whole = categories_of(first, a.lengths), some = categories_of(third, c.lengths);
  std::string problem;
  const ColumnReader whole_reader(one, first.arrays, whole, &problem);
  const ColumnReader part_reader(part, third.arrays, some, &problem);
  for (uint64_t k = 0; k < c.rows.size(); ++k) {
    RunRow x, y;
    ASSERT_EQ(whole_reader.read(span.first + k, &x), "");
    ASSERT_EQ(part_reader.read(k, &y), "");
    EXPECT_EQ(csv_row(x), csv_row(y));
  }
}

TEST(RunColumns, ReaderRefusesWhatNoRowHolds) {
  const BatchPlan plan = varied_plan(1);
  Columns columns(plan, 1);
  auto categories = categories_of(columns, {{36}});
  for (size_t c = 0; c < columns.kinds.size(); ++c) {
    if (columns.kinds[c].name == "outcome") categories[c].push_back("solved");
  }
  std::string problem;
  const ColumnReader reader(plan, columns.arrays, categories, &problem);
  EXPECT_EQ(problem, "the column outcome holds 'solved', not one of its values");
  std::vector<int32_t> lengths;
  EXPECT_EQ(read_lengths_text("12+24", &lengths), "");
  EXPECT_EQ(lengths, (std::vector<int32_t>{12, 24}));
  for (const char* bad : {"12+", "+3", "a", "0", "99999999999"}) {
    EXPECT_NE(read_lengths_text(bad, &lengths), "") << bad;
  }
}

TEST(RunColumns, SummaryOfRowsRefusesRowsOfAnotherStudy) {
  const BatchPlan plan = varied_plan(1);
  RunRow row;
  row.parameters = typical_parameters();
  row.parameters.A = 7;
  std::vector<CombinationSummary> summaries;
  const auto one_row = [&](uint64_t, RunRow* out) {
    *out = row;
    return std::string();
  };
  EXPECT_EQ(summarize_rows(plan, 1, one_row, &summaries),
            "row 0 ran parameters that are not a combination of the study");
  row.parameters.A = 1;
  row.seed = 99;
  EXPECT_EQ(summarize_rows(plan, 1, one_row, &summaries), "row 0 ran seed 99, not one of the study's 0..29");
}

}  // namespace

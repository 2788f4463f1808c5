// A batch's rows as typed columns, for readers of rows as data (the Python
// module's data frames): the columns of csv_columns (run_table.h), in its
// order and under its names, each an array of one type that rows are
// written into, in memory the caller provides, at their place in the
// batch; and rows read back from such columns, for summaries of rows that
// are kept as columns (summary.h, summarize_rows).
//
// The numbers are 32-bit, since no value of a row can pass 32 bits (the
// parameters are 32-bit, sweeps stop at CHECK_MAX, counts of squares and
// moves are counts on a board of at most 2147483647 squares), except the
// seed (0 ... 4294967295: 64-bit) and the share of the longest cycle (a
// double). A cell that does not apply to the run is marked in the
// column's mask (a byte per row, 1: empty) and holds 0. A column of texts
// is a categorical: a code per row into its categories, -1 where empty.
// The categories of board are the boards the plan can run, ordered by
// size (squares, then width); outcome, form and end take their few values
// in a fixed order; lab_tour is a bool. cycle_lengths takes the texts the
// rows bring ("12+24"), collected as the rows come and put in the order of
// their lengths (shortest first cycle first) when the batch is done.
#ifndef QUAVEL_STUDY_RUN_COLUMNS_H_
#define QUAVEL_STUDY_RUN_COLUMNS_H_

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "study/batch.h"
#include "study/batch_plan.h"
#include "study/study_run.h"

enum class ColumnType : uint8_t {
  kInt32,    // int32_t
  kInt64,    // int64_t
  kFloat64,  // double
  kBool,     // a byte, 0 or 1
  kCode,     // int32_t: an index into the categories, -1 where empty
};

struct TypedColumn {
  std::string name;  // as csv_columns names it
  ColumnType type = ColumnType::kInt32;
  bool may_be_empty = false;  // numbers: the column has a mask; codes: -1 occurs
  bool ordered = false;       // codes: the categories' order means something (board by size, outcome, ...)
  bool open = false;          // codes: the categories are those the rows bring (cycle_lengths)
  std::vector<std::string> categories;  // codes that are not open: every value the column can take
};

// The columns of the plan's rows (with its join, the lab's), in CSV order.
std::vector<TypedColumn> typed_columns(const BatchPlan& plan);

// The bytes one row takes in the columns, masks included.
uint64_t typed_row_bytes(const std::vector<TypedColumn>& columns);

// "" when the columns of the plan's part (part_runs) fit in the memory the
// machine can give; otherwise a sentence that says what they take.
std::string columns_fit(const BatchPlan& plan);

// One column's memory, a value per row of its type; `empty` a byte per
// row for a column of numbers that may be empty (otherwise unused).
struct ColumnArray {
  void* values = nullptr;
  uint8_t* empty = nullptr;
};

// Writes a batch's rows into columns, each at its place (run_batch hands
// the row of the part's run number k to place k). Several threads may
// write at once, each to places of its own.
class ColumnWriter final : public RowSink {
 public:
  // `arrays` in the order of typed_columns(plan), each long enough for
  // every place written.
  ColumnWriter(const BatchPlan& plan, std::vector<ColumnArray> arrays);

  void take(const RunRow& row, uint64_t place) override;

  // When the rows [0, count) are written: the cycle lengths of the
  // categories of cycle_lengths in their final order (their texts are
  // lengths_text of each), the codes of those rows rewritten to it.
  std::vector<std::vector<int32_t>> finish(uint64_t count);

 private:
  int32_t lengths_code(const std::vector<int32_t>& lengths);

  const BatchPlan& plan_;
  std::vector<TypedColumn> columns_;
  std::vector<ColumnArray> arrays_;
  std::vector<int> fields_;        // what each column holds of a row (run_columns.cpp)
  std::vector<BoardSize> boards_;  // the board column's categories, as boards
  uint64_t id_;                    // tells this writer's codes from an earlier one's in a thread's cache
  std::mutex mutex_;               // over lengths_ and codes_
  std::map<std::vector<int32_t>, int32_t> codes_;  // cycle lengths -> code, as they came
  std::vector<const std::vector<int32_t>*> lengths_;  // code -> cycle lengths
};

// Reads rows back from columns laid out as typed_columns(plan) says, with
// the categories each code column has there (in any order: a frame's may
// have been reordered), the rows' figures as they were written (those that
// the columns do not hold, the lab's dropped and added moves and the
// stages' seconds, are 0).
class ColumnReader {
 public:
  // *problem is "" or what the columns hold that no row can: a category
  // that is not a value of its column.
  ColumnReader(const BatchPlan& plan, std::vector<ColumnArray> arrays,
               const std::vector<std::vector<std::string>>& categories, std::string* problem);

  // Row `place` into *row. Returns "" or what in it cannot be a row's: a
  // code outside the categories, a cell empty where a row always has a
  // value.
  std::string read(uint64_t place, RunRow* row) const;

 private:
  const BatchPlan& plan_;
  std::vector<TypedColumn> columns_;
  std::vector<ColumnArray> arrays_;
  std::vector<int> fields_;
  std::vector<std::vector<int>> values_;                 // per code column: category -> enum value
  std::vector<std::vector<std::vector<int32_t>>> lengths_;  // cycle_lengths: category -> lengths
};

#endif  // QUAVEL_STUDY_RUN_COLUMNS_H_

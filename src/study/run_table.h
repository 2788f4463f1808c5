// A run's row as a table of typed columns: the one list of columns that
// the CSV text (csv_header, csv_row) and readers of rows as data (the
// Python module's data frames, column by column) share, so that they
// cannot differ.
#ifndef QUAVEL_STUDY_RUN_TABLE_H_
#define QUAVEL_STUDY_RUN_TABLE_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "study/study_run.h"

// One cell of a run's row: a whole number, a text, or nothing.
struct CsvCell {
  bool empty = false;  // the value does not apply to the run
  int64_t number = 0;  // for a column of numbers
  std::string text;    // for a column of texts
  double real = 0;     // for a column of numbers with a fraction
};

// The columns of a run's row, in order (the network's, how its run ended
// after the parameters, and with `join` the lab's repair and join columns
// after them): the one list that csv_header, csv_row
// and readers of rows as data (the Python module's data frames) share, so
// that they cannot differ.
struct CsvColumn {
  const char* name;
  bool text;          // the cells are texts; otherwise whole numbers
  bool may_be_empty;  // a cell is empty where its value does not apply to the run
  CsvCell (*cell)(const RunRow& row, int key);  // the row's cell, given `key`
  int key = -1;       // for the parameters' columns: the index into kParameterKeys
  bool real = false;  // the cells are numbers with a fraction (CsvCell::real)
};
// Under a protocol other than the program's (`protocol`), the columns
// start, schedule and stop come after the network's, before the lab's.
const std::vector<CsvColumn>& csv_columns(bool join = false, bool protocol = false);

// The cell of column `column` (an index into the columns of the row's kind:
// csv_columns(row.joined, !row.protocol.is_programs())) for `row`.
CsvCell csv_cell(const RunRow& row, size_t column);

// "board,nrow,ncolumn,seed,settled_at,sweeps,outcome,form,cycles,cycle_lengths,"
// "NROW,NCOLUMN,A,UTP,LTP,UMAX,UMIN,CHECKER,CHECK_MAX,"
// "last_flip,end,period,longest_cycle_share,unsettled_squares\n"; with
// `join`, the lab's columns after them:
// ",lab_squares_repaired,lab_moves_changed,lab_cycles,lab_joins,lab_tour".
std::string csv_header(bool join = false, bool protocol = false);

// One row: settled_at, form, cycles and cycle_lengths are empty where they
// do not apply; cycle_lengths reads like "12+24". The nine parameters of
// the run and how it ended (end and period empty for settled runs,
// longest_cycle_share for runs not made of cycles, in the shortest decimal
// that reads back exactly) close the network's part of the row; a row with the lab's
// figures (row.joined) goes on with them: lab_cycles and lab_joins are
// empty when the repair found no 2-factor, lab_tour is true or false.
std::string csv_row(const RunRow& row);

// csv_row(row) appended to *text.
void append_csv_row(const RunRow& row, std::string* text);

#endif  // QUAVEL_STUDY_RUN_TABLE_H_

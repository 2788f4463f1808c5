// Many seeded runs, on several threads, with one CSV row per run and a
// summary per combination of board and parameter values.
//
// Every run is independent: its result depends on the parameters, the board
// and the seed only, so rows are the same whatever the number of threads.
// They come out ordered by board (in the order given), then by combination
// of the grid's values (grid.h), then by seed. A batch may run one part of
// that order only (`--part K/M`): the parts of a study, concatenated in
// order, are its rows exactly.
//
// The workers run the runs in chunks of consecutive runs; each worker
// writes its chunk's CSV text and tallies its runs into summaries of its
// own, so that the merge only appends finished text in order and adds
// tallies (summary.h). The output is the same bytes for every thread count.
#ifndef QUAVEL_STUDY_BATCH_H_
#define QUAVEL_STUDY_BATCH_H_

#include <cstdint>
#include <ostream>
#include <vector>

#include "study/batch_plan.h"
#include "study/study_run.h"
#include "study/summary.h"

// Takes each row of a batch on the worker thread that ran it, with its
// place among the part's runs (0: the part's first run, part_runs), before
// the row is merged: several threads call it at once, each with places of
// its own, in no particular order.
struct RowSink {
  virtual ~RowSink() = default;
  virtual void take(const RunRow& row, uint64_t place) = 0;
};

// Runs every combination with every seed of the plan (those of its part).
// Rows go to *csv (when not null) as they are complete, in order; no
// header is written. One summary per combination that has runs in the part.
// When *csv fails, the batch stops early and the summaries are incomplete:
// the caller checks the stream.
// When `rows` is not null, every row is also appended to *rows, in order;
// when `sink` is not null, every row goes to it as well.
std::vector<CombinationSummary> run_batch(const BatchPlan& plan, std::ostream* csv,
                                          std::vector<RunRow>* rows = nullptr, RowSink* sink = nullptr);

#endif  // QUAVEL_STUDY_BATCH_H_

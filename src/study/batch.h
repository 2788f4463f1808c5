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
// A caller may watch a batch, stop it and resume it later (BatchControl).
#ifndef QUAVEL_STUDY_BATCH_H_
#define QUAVEL_STUDY_BATCH_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <ostream>
#include <vector>

#include "study/batch_plan.h"
#include "study/study_run.h"
#include "study/summary.h"

// How far a batch has come, for a progress display.
struct BatchProgress {
  uint64_t done = 0;     // runs of the part finished and passed on in order, resumed ones included
  uint64_t total = 0;    // runs of the part
  uint64_t resumed = 0;  // of `done`, those a resumed batch had done before
  double seconds = 0;    // since this batch began
};

// A caller's hold on a batch while it runs: how it sees it going, how it
// stops it, and how it resumes one that was stopped.
//
// A stopped batch ends with a prefix of the part's runs in output order:
// its rows were written, and `tallies` counts exactly those runs, so that a
// later batch given them (`resumed_runs`, `resumed`) continues as if it had
// never stopped: the same rows, the same counts.
struct BatchControl {
  // Once set (by any thread, or a signal handler), the batch takes no
  // further runs. Runs under way are finished where they are short (a chunk
  // of runs stays under about 2^27 neuron updates at the worst); runs on
  // their own (a chunk of one) are given up between two sweeps. Returns
  // within a fraction of a second on any board.
  const std::atomic<bool>* stop = nullptr;
  // Called on the calling thread about four times a second while the batch
  // runs, and once at its end; it may set *stop.
  std::function<void(const BatchProgress&)> progress;
  // Resuming: the first `resumed_runs` runs of the part are done, and
  // `resumed` has their tallies, one per combination of the part (as
  // `tallies` of the batch that stopped left them).
  uint64_t resumed_runs = 0;
  std::vector<CombinationSummary> resumed;

  // Filled in by run_batch.
  uint64_t total = 0;      // runs of the part
  uint64_t done = 0;       // runs of the part done in order, resumed ones included
  bool stopped = false;    // it ended before the part's last run
  // The tallies of those runs, one per combination of the part (those
  // without runs included), seconds and paired tours with them.
  std::vector<CombinationSummary> tallies;
};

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
// when `sink` is not null, every row goes to it as well (a resumed batch's
// places counted from its own first run, after those done before).
// With `control`, the batch reports its progress, may be stopped and may
// continue one that was (BatchControl); a stopped batch returns the
// summaries of the runs it did, and a sink may have taken rows past them.
std::vector<CombinationSummary> run_batch(const BatchPlan& plan, std::ostream* csv,
                                          std::vector<RunRow>* rows = nullptr, RowSink* sink = nullptr,
                                          BatchControl* control = nullptr);

#endif  // QUAVEL_STUDY_BATCH_H_

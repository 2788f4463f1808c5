// What the runs of one combination did, counted run by run (tally_run)
// into a summary whose memory does not grow with the number of runs, and
// the summaries of a batch as a table for people or as a JSON document.
//
// Tallies are sums and counts only, so summaries of disjoint sets of runs
// add up (merge_summary) to the summary of all of them, in any order: a
// batch's workers tally their own runs and the merge adds the tallies.
#ifndef QUAVEL_STUDY_SUMMARY_H_
#define QUAVEL_STUDY_SUMMARY_H_

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "params/parameters.h"
#include "study/batch_plan.h"
#include "study/statistics.h"
#include "study/study_run.h"

// What the runs of one combination did. Its memory does not grow with the
// number of runs.
struct CombinationSummary {
  Parameters parameters;            // of the combination, N included
  int64_t runs = 0;
  int64_t outcomes[3] = {0, 0, 0};  // by Outcome: tour, local minimum, no solution
  Histogram settled_at;             // sweep after which the test passed -> runs
  Histogram unsettled_sweeps;       // runs no test passed in: sweeps run -> runs (censored)
  int64_t repeats = 0;              // no-solution runs caught in a cycle of states
  Histogram repeat_periods;         // their periods -> runs
  Histogram unsettled_squares;      // squares not on two moves at the end -> runs
  Histogram longest_cycle;          // settled runs made of cycles: squares on the longest -> runs
  std::vector<bool> tours;          // by seed, whether the run was a tour, when the plan pairs
                                    // combinations (paired_comparisons); else empty
  Histogram minimum_cycles;         // local minima made of cycles: cycle count -> runs
  Histogram minimum_lengths;        // their cycles: length in moves -> cycles
  double seconds = 0;               // from the first run starting to the last ending
  // With --join, the lab's figures after the network's.
  int64_t lab_tours = 0;            // runs that ended in a verified tour after repair and join
  Histogram lab_moves_changed;      // moves changed by the repair -> runs
  Histogram lab_joins;              // joins -> runs whose repair succeeded
};

// Counts one run into `summary`. With summary->tours not empty, the run's
// tour goes to its place (seed - first_seed).
void tally_run(const RunRow& row, uint32_t first_seed, CombinationSummary* summary);

// The summaries of rows given one by one, `count` of them, row_at(k, &row)
// reading row k (it returns "" or why it cannot), as run_batch gives them
// for the same runs: one per combination of the plan's part that has rows,
// in the plan's order, whatever the order of the rows; the seconds 0.
// Returns "" or what is wrong: a row that cannot be read, or whose
// combination or seed is not one of the plan's part.
std::string summarize_rows(const BatchPlan& plan, uint64_t count,
                           const std::function<std::string(uint64_t, RunRow*)>& row_at,
                           std::vector<CombinationSummary>* summaries);

// Adds the tallies of `part` (runs of the same combination, none of them
// in *summary) to *summary: runs, outcomes, histograms and counts. Its
// tours (by seed, when the plan pairs) and its seconds are not merged: the
// batch places each run's tour and times the combination itself.
void merge_summary(const CombinationSummary& part, CombinationSummary* summary);

// The summaries as a table for people; each is headed by its board and the
// values of the grid's keys. Under a protocol other than the program's, a
// line naming it comes first (protocol_line).
std::string summary_text(const BatchPlan& plan, const std::vector<CombinationSummary>& summaries);

// The plan and the summaries as one JSON document (with "protocol" under
// a protocol other than the program's).
nlohmann::json summary_json(const BatchPlan& plan, const std::vector<CombinationSummary>& summaries);

#endif  // QUAVEL_STUDY_SUMMARY_H_

// Paired comparisons of a batch's combinations: runs of the same seeds
// under two settings that differ in one key, or on two boards of as many
// squares.
#ifndef QUAVEL_STUDY_PAIRED_COMPARISON_H_
#define QUAVEL_STUDY_PAIRED_COMPARISON_H_

#include <cstddef>
#include <string>
#include <vector>

#include "study/batch_plan.h"
#include "study/statistics.h"
#include "study/summary.h"

// A paired comparison of the tour rate between two combinations that ran
// the same seeds and differ in one key (or in the board, between two boards
// of as many squares): McNemar's exact test and the difference of the
// rates with its 95 % interval.
struct PairedComparison {
  size_t first = 0;   // indices into the summaries
  size_t second = 0;
  std::string varied; // the key that differs ("board" for two boards)
  int key = -1;       // its index into kParameterKeys; -1 for the board
  PairedTable table;  // tour in both, only the first, only the second, neither
  double p_value = 1; // McNemar's exact (binomial) test, two-sided
  Interval difference;  // of first's rate minus second's, 95 % (Newcombe)
};

// The pairs of the summaries that differ in exactly one key that takes two
// values in the plan (or in the board, when the plan has two boards of as
// many squares and no key varies), both with every seed of the plan.
std::vector<PairedComparison> paired_comparisons(const BatchPlan& plan,
                                                 const std::vector<CombinationSummary>& summaries);

#endif  // QUAVEL_STUDY_PAIRED_COMPARISON_H_

// The step after the network: from the moves a run chose to a verified
// closed tour, with the repair, the join and the check (tour_join.h,
// tour_verify.h), and what each stage took. The lab, the Python module and
// the live page all close tours through here.
#ifndef QUAVEL_REPORT_TOUR_CLOSING_H_
#define QUAVEL_REPORT_TOUR_CLOSING_H_

#include <cstdint>
#include <string>
#include <vector>

#include "report/tour_join.h"

struct TourClosing {
  bool verified = false;       // a closed tour came out and passed the check
  std::string problem;         // otherwise why not: the stage and its words
  int64_t squares_repaired = 0;
  int64_t moves_dropped = 0;
  int64_t moves_added = 0;
  int64_t moves_changed = 0;   // dropped + added by the repair
  int64_t cycles_before = -1;  // cycles after the repair; -1 when the repair failed
  int64_t joins = 0;
  int64_t long_exchanges = 0;  // of the exchanges, those of three moves
  int64_t rebuilt_joins = 0;   // of the joins, those of the cycles left to the rebuild
  double repair_seconds = 0;
  double join_seconds = 0;
  double verify_seconds = 0;
  std::vector<int32_t> tour;        // from square 1, when verified and asked for
  std::vector<SquarePair> repaired_moves;  // moves of the tour the repair chose, larger square first
  std::vector<SquarePair> joined_moves;    // moves of the tour the joins chose, likewise
};

// Repairs, joins and checks `moves` on the nrow x ncolumn board. The tour
// and the marked moves are kept only when `keep_tour`. A board without a
// closed tour (no_closed_tour_reason) is refused at once, with its reason:
// the repair's figures are still given, and the cycles it left, but nothing
// is joined.
TourClosing close_tour(int32_t nrow, int32_t ncolumn, const std::vector<SquarePair>& moves, bool keep_tour);

#endif  // QUAVEL_REPORT_TOUR_CLOSING_H_

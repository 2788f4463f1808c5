#include "report/tour_closing.h"

#include <algorithm>
#include <chrono>

#include "report/tour_join.h"
#include "report/tour_verify.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point begin) {
  return std::chrono::duration<double>(Clock::now() - begin).count();
}

// Larger square first, as the network's moves are.
std::vector<SquarePair> ordered(const std::vector<SquarePair>& pairs) {
  std::vector<SquarePair> moves;
  moves.reserve(pairs.size());
  // Repair and join list each pair lower square first, so {3, 20} becomes {20, 3} here.
  for (const SquarePair& pair : pairs) moves.push_back(SquarePair{std::max(pair.a, pair.b), std::min(pair.a, pair.b)});
  return moves;
}

}  // namespace

TourClosing close_tour(int32_t nrow, int32_t ncolumn, const std::vector<SquarePair>& moves, bool keep_tour) {
  TourClosing c;
  Clock::time_point begin = Clock::now();
  Repair repair = repair_to_two_factor(nrow, ncolumn, moves);
  c.repair_seconds = seconds_since(begin);
  c.squares_repaired = repair.squares_repaired;
  c.moves_dropped = repair.moves_dropped;
  c.moves_added = repair.moves_added;
  c.moves_changed = repair.moves_dropped + repair.moves_added;
  // The reason a board has no tour comes before what the repair or the
  // join would say of it; the join itself refuses such a board at once.
  const std::string no_tour = no_closed_tour_reason(nrow, ncolumn);
  if (!repair.problem.empty()) {
    c.problem = no_tour.empty() ? "repair: " + repair.problem : "the board has no closed tour: " + no_tour;
    return c;
  }

  begin = Clock::now();
  Join join = join_cycles(nrow, ncolumn, std::move(repair.two_factor));
  c.join_seconds = seconds_since(begin);
  c.cycles_before = join.cycles_before;
  c.joins = join.joins;
  c.long_exchanges = join.long_exchanges;
  c.rebuilt_joins = join.rebuilt_joins;
  if (!join.problem.empty()) {
    c.problem = no_tour.empty() ? "join: " + join.problem : join.problem;
    return c;
  }

  // Checked by the geometry alone, whatever made it: a failed check is an
  // error, never a tour.
  begin = Clock::now();
  const std::string problem = verify_closed_tour(nrow, ncolumn, join.tour);
  c.verify_seconds = seconds_since(begin);
  if (!problem.empty()) {
    c.problem = "check: " + problem;
    return c;
  }
  c.verified = true;
  if (keep_tour) {
    const int64_t n = static_cast<int64_t>(nrow) * ncolumn;
    c.repaired_moves = ordered(moves_in_tour(n, join.tour, repair.added));
    c.joined_moves = ordered(join.added);
    c.tour = std::move(join.tour);
  }
  return c;
}

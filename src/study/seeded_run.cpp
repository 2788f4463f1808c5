#include "study/seeded_run.h"

#include <ctime>

#include "board/move_graph.h"
#include "board/square_matrix.h"
#include "control/run.h"
#include "control/run_loop.h"
#include "network/engine.h"
#include "network/network.h"
#include "platform/memory.h"
#include "report/tour.h"

const char* outcome_name(Outcome outcome) {
  switch (outcome) {
    case Outcome::kTour:
      return "tour";
    case Outcome::kLocalMinimum:
      return "local_minimum";
    case Outcome::kNoSolution:
      return "no_solution";
  }
  return "?";
}

uint32_t clock_seed() { return static_cast<uint32_t>(static_cast<uint64_t>(std::time(nullptr))); }

void release_run_state() {
  Run& run = this_run();
  // Only a dump allocates the tables in the lab.
  release_matrix(run.adjacency);
  release_matrix(run.U);
  release_matrix(run.V);
  release_engine();
  run.move_start = {};
  run.move_targets = {};
  run.move_graph_version = 0;
}

std::string state_fits(const Parameters& p, int threads) {
  const uint64_t per_run = engine_bytes(p.N);
  const uint64_t all = per_run * static_cast<uint64_t>(threads > 0 ? threads : 1);
  const uint64_t budget = memory_budget();
  if (per_run / 1024 <= budget / 1024 && all / 1024 <= budget / 1024) return "";
  auto megabytes = [](uint64_t bytes) { return std::to_string((bytes + (1u << 20) - 1) >> 20); };
  return "the " + std::to_string(p.NROW) + "x" + std::to_string(p.NCOLUMN) + " board needs about " +
         megabytes(all) + " MB for its network" + (threads > 1 ? " on " + std::to_string(threads) + " threads" : "") +
         ", more than the " + megabytes(budget) + " MB this machine can give";
}

void start_seeded(const Parameters& p, uint32_t seed) {
  Run& run = this_run();
  // The move lists and the engine's layout depend on the board alone: on the
  // same board the next run only draws a new start.
  const Parameters& last = run.parameters;
  const bool same_board =
      run.move_graph_version != 0 && p.NROW == last.NROW && p.NCOLUMN == last.NCOLUMN && p.N == last.N;
  if (!same_board) release_run_state();
  run.parameters = p;
  seed_random(seed);
  if (!same_board) {
    open_board();  // the engine needs no move lists
    reserve_tour_walk();
  }
  draw_network_start();
}

std::vector<Move> read_chosen_moves() {
  std::vector<Move> moves;
  list_chosen_moves(&moves);
  return moves;
}

SeededRun report_run(uint32_t seed, bool settled, bool read_moves) {
  SeededRun run;
  run.seed = seed;
  if (read_moves) run.moves = read_chosen_moves();
  const RunRecord& record = this_run().record;
  if (settled) {
    report_settled();
    run.outcome = record.solved ? Outcome::kTour : Outcome::kLocalMinimum;
  } else {
    report_unsettled();
    run.outcome = Outcome::kNoSolution;
  }
  run.sweeps = record.sweeps;
  run.settled_at = record.settled_at;
  run.last_flip = record.last_flip;
  run.period = this_run().loop.period;
  return run;
}

namespace {

// True once the run was given up, or is asked to be now (checked every 64
// sweeps): the caller stops sweeping.
bool given_up(int64_t swept) {
  Run& run = this_run();
  if (run.abandoned) return true;
  if (run.abandon == nullptr || (swept & 63) != 0 || !run.abandon->load(std::memory_order_relaxed)) return false;
  run.abandoned = true;
  return true;
}

}  // namespace

int64_t period_after_end(int64_t horizon) {
  int64_t swept = 0;
  while (!remember_network_state()) {
    if (swept >= horizon || given_up(swept)) return 0;
    sweep();
    ++swept;
  }
  const int64_t remembered_at = swept;
  while (swept < horizon && !given_up(swept)) {
    sweep();
    ++swept;
    if (network_state_repeats()) return swept - remembered_at;
  }
  return 0;
}

SeededRun finish_run(uint32_t seed, bool read_moves) {
  // What the run prints and leaves is the same with repeats skipped; a run
  // that oscillates until CHECK_MAX then costs a few periods of sweeps.
  skip_repeated_sweeps(true);
  const bool settled = run_sweeps() == 0;
  skip_repeated_sweeps(false);
  return report_run(seed, settled, read_moves);
}

SeededRun run_seeded(const Parameters& p, uint32_t seed, bool read_moves) {
  start_seeded(p, seed);
  return finish_run(seed, read_moves);
}

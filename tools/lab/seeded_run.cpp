#include "seeded_run.h"

#include <ctime>

#include "board/move_graph.h"
#include "board/square_matrix.h"
#include "control/run_loop.h"
#include "network/dynamics.h"
#include "network/network.h"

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
  // release_matrix sizes the rows by the current N: release before the
  // parameters change.
  release_matrix(adjacency);
  release_matrix(U);
  release_matrix(V);
}

void start_seeded(const Parameters& p, uint32_t seed) {
  // The move graph and the matrices depend on the board alone: on the same
  // board the next run draws its start into the matrices of the last one.
  // Only neuron entries were ever set there, as the fresh start requires.
  const bool same_board = adjacency != nullptr && U != nullptr && V != nullptr && p.NROW == parameters.NROW &&
                          p.NCOLUMN == parameters.NCOLUMN && p.N == parameters.N;
  if (!same_board) release_run_state();
  parameters = p;
  seed_random(seed);
  if (same_board) {
    draw_network_start();
  } else {
    build_move_graph();
    start_network();
  }
}

std::vector<Move> read_chosen_moves() {
  write_back_network();
  std::vector<Move> moves;
  const int32_t n = parameters.N;
  for (int32_t b = 1; b <= n; ++b) {
    for (int32_t t = move_start[b]; t < move_start[b + 1]; ++t) {
      const int32_t a = move_targets[t];
      if (a > b && V[a][b] != 0) moves.push_back(Move{a, b});
    }
  }
  return moves;
}

SeededRun finish_run(uint32_t seed) {
  SeededRun run;
  run.seed = seed;
  const bool settled = run_sweeps() == 0;
  run.moves = read_chosen_moves();
  if (settled) {
    report_settled();
    run.outcome = run_record.walk == 0 ? Outcome::kTour : Outcome::kLocalMinimum;
  } else {
    report_unsettled();
    run.outcome = Outcome::kNoSolution;
  }
  run.sweeps = run_record.sweeps;
  run.settled_at = run_record.settled_at;
  return run;
}

SeededRun run_seeded(const Parameters& p, uint32_t seed) {
  start_seeded(p, seed);
  return finish_run(seed);
}

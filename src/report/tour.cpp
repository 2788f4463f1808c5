#include "report/tour.h"

#include "control/console.h"
#include "control/messages.h"
#include "control/run.h"
#include "board/move_graph.h"
#include "network/engine.h"

namespace {

// Prints the matrix one line per column.
void dump(SquareMatrix matrix) {
  const int32_t n = this_run().parameters.N;
  for (int32_t i = 1; i <= n; ++i) {
    for (int32_t j = 1; j <= n; ++j) console_print("%d,", matrix[j][i]);
    console_print("\n");
  }
}

// U and V written from the engine. They are the program's storage; a tool
// that runs without them (quavel-lab) gets them allocated here for a dump
// and releases them itself.
void write_network_view() {
  Run& run = this_run();
  if (run.U == nullptr) run.U = allocate_matrix(run.parameters.N);
  if (run.V == nullptr) run.V = allocate_matrix(run.parameters.N);
  refresh_network_tables();
}

}  // namespace

void reserve_tour_walk() {
  const int32_t n = this_run().parameters.N;
  // The walk prints square 1 and two squares per pair of steps, at most
  // ceil(N / 2) pairs: N + 2 squares at the most.
  this_run().walk.reserve(n > 0 ? static_cast<size_t>(n) + 2 : 1);
}

int trace_tour() {
  Run& run = this_run();
  const int32_t n = run.parameters.N;
  std::vector<int32_t>* walk = &run.walk;
  walk->clear();
  walk->push_back(1);
  // The test before each row step: the walk ends once n moves are followed,
  // that is after ceil(n / 2) pairs of steps.
  const int64_t pairs = n <= 0 ? 0 : (static_cast<int64_t>(n) + 1) / 2;
  const bool whole = follow_walk(1, pairs, walk);
  if (!run.console_silent) {
    // Ten entries to a line.
    for (size_t i = 0; i < walk->size(); ++i) {
      console_write(message_walk_entry, (*walk)[i]);
      if (i % 10 == 9) console_write("\n");
    }
  }
  return whole ? 0 : 1;
}

void dump_adjacency() {
  Run& run = this_run();
  if (run.adjacency == nullptr) {
    ensure_move_lists();  // a run on the network alone has none
    run.adjacency = allocate_matrix(run.parameters.N);
    for (int32_t i = 1; i <= run.parameters.N; ++i) {
      for (int32_t t = run.move_start[i]; t < run.move_start[i + 1]; ++t) run.adjacency[i][run.move_targets[t]] = 1;
    }
  }
  dump(run.adjacency);
}

void dump_U() {
  write_network_view();
  dump(this_run().U);
}

void dump_V() {
  write_network_view();
  dump(this_run().V);
}

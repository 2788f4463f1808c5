#include "report/tour.h"

#include "control/console.h"
#include "control/messages.h"
#include "control/run.h"
#include "board/move_graph.h"
#include "network/engine.h"

namespace {

// Prints one entry of the walk, lists it, and breaks the line after every
// tenth.
inline void print_entry(int32_t square, int32_t* on_line, std::vector<int32_t>* walk, bool silent) {
  if (!silent) console_write(message_walk_entry, square);
  walk->push_back(square);
  ++*on_line;
  if (*on_line % 10 == 0) {
    if (!silent) console_write("\n");
    *on_line = 0;
  }
}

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

int trace_tour() {
  Run& run = this_run();
  const int32_t n = run.parameters.N;
  std::vector<int32_t>* walk = &run.walk;
  walk->clear();
  const bool silent = run.console_silent;
  int32_t current = 1;
  int64_t moves = 0;
  int32_t on_line = 1;
  console_print(message_walk_entry, 1);
  walk->push_back(1);
  for (;;) {
    if (moves >= n) return 0;
    const int32_t k = follow_row(current);
    if (k == 0) return 1;
    ++moves;
    print_entry(k, &on_line, walk, silent);
    const int32_t c = follow_column(k);
    if (c == 0) return 1;
    ++moves;
    print_entry(c, &on_line, walk, silent);
    current = c;
  }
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

#include "report/tour.h"

#include "board/move_graph.h"
#include "board/square_matrix.h"
#include "control/console.h"
#include "control/messages.h"
#include "network/engine.h"
#include "network/network.h"
#include "params/parameters.h"

namespace {

// Prints one entry of the walk and breaks the line after every tenth.
void print_entry(int32_t square, int32_t* on_line) {
  console_print(message_walk_entry, square);
  ++*on_line;
  if (*on_line % 10 == 0) {
    console_print("\n");
    *on_line = 0;
  }
}

// Prints the matrix one line per column.
void dump(SquareMatrix matrix) {
  const int32_t n = parameters.N;
  for (int32_t i = 1; i <= n; ++i) {
    for (int32_t j = 1; j <= n; ++j) console_print("%d,", matrix[j][i]);
    console_print("\n");
  }
}

// U and V written from the engine. They are the program's storage; a tool
// that runs without them (quavel-lab) gets them allocated here for a dump
// and releases them itself.
void write_network_view() {
  if (U == nullptr) U = allocate_matrix(parameters.N);
  if (V == nullptr) V = allocate_matrix(parameters.N);
  refresh_network_tables();
}

}  // namespace

int trace_tour() {
  const int32_t n = parameters.N;
  int32_t current = 1;
  int64_t moves = 0;
  int32_t on_line = 1;
  console_print(message_walk_entry, 1);
  for (;;) {
    if (moves >= n) return 0;
    const int32_t k = follow_row(current);
    if (k == 0) return 1;
    ++moves;
    print_entry(k, &on_line);
    const int32_t c = follow_column(k);
    if (c == 0) return 1;
    ++moves;
    print_entry(c, &on_line);
    current = c;
  }
}

void dump_adjacency() {
  if (adjacency == nullptr) {
    adjacency = allocate_matrix(parameters.N);
    for (int32_t i = 1; i <= parameters.N; ++i) {
      for (int32_t t = move_start[i]; t < move_start[i + 1]; ++t) adjacency[i][move_targets[t]] = 1;
    }
  }
  dump(adjacency);
}

void dump_U() {
  write_network_view();
  dump(U);
}

void dump_V() {
  write_network_view();
  dump(V);
}

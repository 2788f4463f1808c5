#include "report/tour.h"

#include "board/move_graph.h"
#include "control/console.h"
#include "control/messages.h"
#include "network/dynamics.h"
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

void dump(SquareMatrix matrix) {
  write_back_network();
  const int32_t n = parameters.N;
  for (int32_t i = 1; i <= n; ++i) {
    for (int32_t j = 1; j <= n; ++j) console_print("%d,", matrix[j][i]);
    console_print("\n");
  }
}

}  // namespace

int trace_tour() {
  write_back_network();
  reload_network();  // the walk changes V behind the sweeps' working copy
  const int32_t n = parameters.N;
  int32_t current = 1;
  int64_t moves = 0;
  int32_t on_line = 1;
  console_print(message_walk_entry, 1);
  // V is nonzero only on the move graph, so the lowest nonzero entry of a
  // row or column is found among the (ascending) squares one move away.
  for (;;) {
    if (moves >= n) return 0;
    int32_t k = 0;
    for (int32_t t = move_start[current]; t < move_start[current + 1]; ++t) {
      if (V[current][move_targets[t]] != 0) {
        k = move_targets[t];
        break;
      }
    }
    if (k == 0) return 1;
    ++moves;
    print_entry(k, &on_line);
    V[current][k] = 0;

    int32_t c = 0;
    for (int32_t t = move_start[k]; t < move_start[k + 1]; ++t) {
      if (V[move_targets[t]][k] != 0) {
        c = move_targets[t];
        break;
      }
    }
    if (c == 0) return 1;
    ++moves;
    print_entry(c, &on_line);
    V[c][k] = 0;
    current = c;
  }
}

void dump_adjacency() { dump(adjacency); }
void dump_U() { dump(U); }
void dump_V() { dump(V); }

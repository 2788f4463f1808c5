#include "board/move_graph.h"

#include "control/run.h"

namespace {
// The eight leaper offsets (dx, dy), by dy, then dx.
constexpr int kOffsets[8][2] = {{-1, -2}, {+1, -2}, {-2, -1}, {+2, -1},
                                {-2, +1}, {+2, +1}, {-1, +2}, {+1, +2}};
}  // namespace

void build_move_graph() {
  Run& run = this_run();
  run.adjacency = allocate_matrix(run.parameters.N);  // entries read 0 already
  build_move_lists();
  const auto& start = run.move_start;
  for (int32_t i = 1; i <= run.parameters.N; ++i) {
    for (int32_t t = start[i]; t < start[i + 1]; ++t) run.adjacency[i][run.move_targets[t]] = 1;
  }
}

void build_move_lists() {
  Run& run = this_run();
  const int32_t n = run.parameters.N;
  const int32_t nrow = run.parameters.NROW;
  const int32_t ncolumn = run.parameters.NCOLUMN;
  auto& move_start = run.move_start;
  auto& move_targets = run.move_targets;

  move_start.assign(n > 0 ? static_cast<size_t>(n) + 2 : 0, 0);
  move_targets.clear();
  if (n > 0) move_targets.reserve(8 * static_cast<size_t>(n));
  // Square i is at column x, row y (both from 1), counted along as i goes.
  int32_t x = 1;
  int32_t y = 1;
  for (int32_t i = 1; i <= n; ++i) {
    move_start[i] = static_cast<int32_t>(move_targets.size());
    // The offsets run by dy, then dx, and the targets lie on the board, so
    // they come out ascending.
    for (const auto& offset : kOffsets) {
      const int64_t a = static_cast<int64_t>(x) + offset[0];
      const int64_t b = static_cast<int64_t>(y) + offset[1];
      if (a < 1 || a > nrow || b < 1 || b > ncolumn) continue;
      // When NROW * NCOLUMN wrapped round, N no longer covers the board:
      // squares past N do not exist.
      const int64_t j = (b - 1) * nrow + a;
      if (j > n) continue;
      move_targets.push_back(static_cast<int32_t>(j));
    }
    if (++x > nrow) {
      x = 1;
      ++y;
    }
  }
  if (n > 0) move_start[static_cast<size_t>(n) + 1] = static_cast<int32_t>(move_targets.size());
  ++run.move_graph_version;
}

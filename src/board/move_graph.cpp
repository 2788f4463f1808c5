#include "board/move_graph.h"

#include "control/run.h"

namespace {

// The leaper's steps ordered by dy, then dx: from a square, the targets
// in this order are ascending.
struct Offsets {
  int at[8][2];
};
constexpr Offsets ascending_offsets() {
  Offsets offsets{};
  LeaperStep steps[8] = {};
  for (int d = 0; d < 8; ++d) steps[d] = kLeaperSteps[d];
  for (int i = 0; i < 8; ++i) {
    for (int j = i + 1; j < 8; ++j) {
      if (steps[j].dy < steps[i].dy || (steps[j].dy == steps[i].dy && steps[j].dx < steps[i].dx)) {
        const LeaperStep swap = steps[i];
        steps[i] = steps[j];
        steps[j] = swap;
      }
    }
    offsets.at[i][0] = steps[i].dx;
    offsets.at[i][1] = steps[i].dy;
  }
  return offsets;
}
constexpr Offsets kAscending = ascending_offsets();
constexpr const int (&kOffsets)[8][2] = kAscending.at;
static_assert(kOffsets[0][0] == -1 && kOffsets[0][1] == -2 && kOffsets[7][0] == 1 && kOffsets[7][1] == 2);

}  // namespace

int32_t leaper_target(int32_t nrow, int32_t ncolumn, int32_t square, int direction) {
  const int64_t x = (square - 1) % nrow + 1 + kLeaperSteps[direction].dx;
  const int64_t y = (square - 1) / nrow + 1 + kLeaperSteps[direction].dy;
  if (x < 1 || x > nrow || y < 1 || y > ncolumn) return 0;
  return static_cast<int32_t>((y - 1) * nrow + x);
}

void build_move_graph() {
  Run& run = this_run();
  run.adjacency = allocate_matrix(run.parameters.N);  // entries read 0 already
  build_move_lists();
  const auto& start = run.move_start;
  for (int32_t i = 1; i <= run.parameters.N; ++i) {
    for (int32_t t = start[i]; t < start[i + 1]; ++t) run.adjacency[i][run.move_targets[t]] = 1;
  }
}

int32_t moves_at(const Parameters& p, int32_t x, int32_t y, int32_t* targets) {
  // Most squares of a board lie two squares or more from every edge, with
  // all eight moves on it: their targets are the square plus the offsets
  // as steps along the numbering. Laying out a large board asks for every
  // square's moves, so this saves most of the time it takes.
  const int64_t square = (static_cast<int64_t>(y) - 1) * p.NROW + x;
  const int64_t row = p.NROW;
  if (x > 2 && x <= p.NROW - 2 && y > 2 && y <= p.NCOLUMN - 2 && square + 2 * row + 1 <= p.N) {
    for (int i = 0; i < 8; ++i) targets[i] = static_cast<int32_t>(square + kOffsets[i][1] * row + kOffsets[i][0]);
    return 8;
  }
  int32_t count = 0;
  // The offsets run by dy, then dx, and the targets lie on the board, so
  // they come out ascending.
  for (const auto& offset : kOffsets) {
    const int64_t a = static_cast<int64_t>(x) + offset[0];
    const int64_t b = static_cast<int64_t>(y) + offset[1];
    if (a < 1 || a > p.NROW || b < 1 || b > p.NCOLUMN) continue;
    const int64_t j = (b - 1) * p.NROW + a;
    if (j > p.N) continue;
    targets[count++] = static_cast<int32_t>(j);
  }
  return count;
}

namespace {

void fill_move_lists() {
  Run& run = this_run();
  const int32_t n = run.parameters.N;
  auto& move_start = run.move_start;
  auto& move_targets = run.move_targets;
  move_start.assign(n > 0 ? static_cast<size_t>(n) + 2 : 0, 0);
  move_targets.clear();
  if (n > 0) move_targets.reserve(8 * static_cast<size_t>(n));
  for_each_square_moves(run.parameters, [&](int32_t s, const int32_t* targets, int32_t count) {
    move_start[static_cast<size_t>(s)] = static_cast<int32_t>(move_targets.size());
    move_targets.insert(move_targets.end(), targets, targets + count);
  });
  if (n > 0) move_start[static_cast<size_t>(n) + 1] = static_cast<int32_t>(move_targets.size());
}

}  // namespace

void build_move_lists() {
  fill_move_lists();
  ++this_run().move_graph_version;
}

void open_board() {
  Run& run = this_run();
  run.move_start = {};
  run.move_targets = {};
  ++run.move_graph_version;
}

void ensure_move_lists() {
  if (this_run().move_start.empty() && this_run().parameters.N > 0) fill_move_lists();
}

#include "bench_boards.h"

#include <array>
#include <utility>
#include <vector>

#include "board/move_graph.h"
#include "board/square_matrix.h"
#include "control/run.h"
#include "network/engine.h"
#include "network/network.h"

namespace {
int32_t board_side = -1;  // side of the allocated board; -1: none

// The benchmarks run on the main thread, on this one record.
Run bench_run;
[[maybe_unused]] const bool bench_run_current = (current_run = &bench_run, true);

// Squares of a 4 x 4 block are 0 ... 15 (x + 4 y); its moves, each once.
std::vector<std::pair<int, int>> block_moves() {
  std::vector<std::pair<int, int>> moves;
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 4; ++x) {
      // Only steps with dy > 0, as the other four knight steps are these reversed: square 0 yields
      // 0-9 by (1, 2), and 9 never yields 9-0.
      for (auto [dx, dy] : {std::pair{1, 2}, std::pair{2, 1}, std::pair{-1, 2}, std::pair{-2, 1}}) {
        const int x2 = x + dx;
        const int y2 = y + dy;
        if (x2 >= 0 && x2 < 4 && y2 >= 0 && y2 < 4) moves.emplace_back(x + 4 * y, x2 + 4 * y2);
      }
    }
  }
  return moves;
}

// Chooses moves of the block so that every square has exactly two (a cover
// by disjoint cycles), by backtracking over the moves in order.
bool cover_block(const std::vector<std::pair<int, int>>& moves, size_t next, std::array<int, 16>& degree,
                 std::vector<std::pair<int, int>>& chosen) {
  if (next == moves.size()) {
    for (int d : degree)
      if (d != 2) return false;
    return true;
  }
  auto [p, q] = moves[next];
  if (degree[p] < 2 && degree[q] < 2) {
    ++degree[p];
    ++degree[q];
    chosen.push_back(moves[next]);
    if (cover_block(moves, next + 1, degree, chosen)) return true;
    // A failed branch leaves degree and chosen as it found them, since the next try skips this
    // move; a successful one keeps them as the answer.
    chosen.pop_back();
    --degree[p];
    --degree[q];
  }
  return cover_block(moves, next + 1, degree, chosen);
}

}  // namespace

Parameters square_board(int32_t side) {
  Parameters p;
  p.NROW = side;
  p.NCOLUMN = side;
  p.A = 1;
  p.UTP = 3;
  p.LTP = -3;
  p.UMAX = 10;
  p.UMIN = -10;
  p.CHECKER = 10;
  p.CHECK_MAX = 2000;
  p.N = side * side;
  return p;
}

void drop_board() {
  if (board_side < 0) return;
  release_matrix(this_run().adjacency);
  release_matrix(this_run().U);
  release_matrix(this_run().V);
  board_side = -1;
}

int64_t use_board(int32_t side, uint32_t seed) {
  if (board_side != side) {
    drop_board();
    this_run().parameters = square_board(side);
    build_move_graph();
    seed_random(seed);
    allocate_network_tables();
    draw_network_start();
    board_side = side;
  } else {
    this_run().parameters = square_board(side);
    restart_network(seed);
  }
  return static_cast<int64_t>(this_run().move_targets.size() / 2);
}

void restart_network(uint32_t seed) {
  seed_random(seed);
  draw_network_start();
}

void plain_sweep() {
  const int32_t n = this_run().parameters.N;
  for (int32_t b = 1; b <= n; ++b) {
    for (int32_t a = b + 1; a <= n; ++a) {
      if (this_run().adjacency[a][b] == 1) update_neuron(a, b);
    }
  }
}

bool settle_board(int32_t side) {
  if (side == 6) {
    use_board(6, 3);
    for (int i = 0; i < 30; ++i) sweep();
    return is_unsettled() == 0;
  }
  if (side % 4 != 0) return false;
  use_board(side, 1);
  // Clears the random start, so that only the cover's moves end up chosen.
  for (int64_t k = 0; k < neuron_count(); ++k) set_neuron(k, this_run().parameters.UMIN, 0);
  const auto moves = block_moves();
  std::array<int, 16> degree{};
  std::vector<std::pair<int, int>> chosen;
  if (!cover_block(moves, 0, degree, chosen)) return false;
  for (int32_t y0 = 0; y0 < side; y0 += 4) {
    for (int32_t x0 = 0; x0 < side; x0 += 4) {
      for (auto [p, q] : chosen) {
        // Block squares count from 0, board squares from 1. With side 8, x0 = 4, y0 = 0 and p = 9
        // this is 2 * 8 + 4 + 1 + 1 = 22.
        const int32_t s1 = (y0 + p / 4) * side + x0 + p % 4 + 1;
        const int32_t s2 = (y0 + q / 4) * side + x0 + q % 4 + 1;
        set_neuron(find_neuron(s1 > s2 ? s1 : s2, s1 > s2 ? s2 : s1), this_run().parameters.UMAX, 1);
      }
    }
  }
  return is_unsettled() == 0;
}

std::string kernel_name(SweepKernel kernel) { return sweep_kernel_name(kernel); }

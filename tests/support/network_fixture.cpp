#include "support/network_fixture.h"


#include "board/move_graph.h"
#include "control/console.h"
#include "control/run_loop.h"
#include "network/dynamics.h"
#include "network/engine.h"
#include "network/network.h"
#include "control/run.h"

Parameters typical_parameters() {
  Parameters p;
  p.NROW = 6;
  p.NCOLUMN = 6;
  p.A = 1;
  p.UTP = 3;
  p.LTP = -3;
  p.UMAX = 10;
  p.UMIN = -10;
  p.CHECKER = 10;
  p.CHECK_MAX = 2000;
  p.N = 36;
  return p;
}

Parameters with_board(Parameters p, int32_t nrow, int32_t ncolumn) {
  p.NROW = nrow;
  p.NCOLUMN = ncolumn;
  p.N = square_count(nrow, ncolumn);
  return p;
}

void release_board() {
  release_matrix(this_run().adjacency);
  release_matrix(this_run().U);
  release_matrix(this_run().V);
}

void start_board(const Parameters& p, uint32_t seed) {
  release_board();
  this_run().parameters = p;
  build_move_graph();
  seed_random(seed);
  allocate_network_tables();
  draw_network_start();
}

std::string run_captured() {
  std::string text;
  // The capture points at a local string, so it has to be switched off before the function
  // returns.
  console_capture(&text);
  run_network();
  console_capture(nullptr);
  return text;
}

std::vector<int> walk_squares(const std::string& output) {
  std::vector<int> squares;
  for (size_t open = output.find('['); open != std::string::npos; open = output.find('[', open + 1)) {
    // In "\x1b[2;1H[  1]->" the first bracket yields "2;1H[  1", which is rejected for its other
    // characters; the search then resumes one character on, and the second bracket yields square
    // 1.
    const size_t close = output.find("]->", open);
    if (close == std::string::npos) break;
    // Skip the cursor sequence "\x1b[2;1H": an entry holds only spaces and digits.
    const std::string inside = output.substr(open + 1, close - open - 1);
    if (inside.empty() || inside.find_first_not_of(" -0123456789") != std::string::npos) continue;
    squares.push_back(std::stoi(inside));
  }
  return squares;
}

void plain_sweep() {
  const int32_t n = this_run().parameters.N;
  for (int32_t b = 1; b <= n; ++b) {
    // Starting at b + 1 visits each pair once: for n = 3 the order is (2,1), (3,1), (3,2).
    for (int32_t a = b + 1; a <= n; ++a) {
      if (this_run().adjacency[a][b] == 1) update_neuron(a, b);
    }
  }
}

namespace {
std::vector<int32_t> snapshot(SquareMatrix m) {
  refresh_network_tables();
  std::vector<int32_t> values;
  for (int32_t i = 1; i <= this_run().parameters.N; ++i) {
    for (int32_t j = 1; j <= this_run().parameters.N; ++j) values.push_back(m[i][j]);
  }
  return values;
}
}  // namespace

std::vector<int32_t> flip_list() {
  const std::span<const int32_t> flips = last_sweep_flips();
  return {flips.begin(), flips.end()};
}

std::vector<int32_t> snapshot_u() { return snapshot(this_run().U); }
std::vector<int32_t> snapshot_v() { return snapshot(this_run().V); }

int literal_is_unsettled() {
  refresh_network_tables();
  const int32_t n = this_run().parameters.N;
  const uint32_t gain = static_cast<uint32_t>(this_run().parameters.A);
  // The extra element lets squares 1 to n index the sums directly. With n = 0 the loops do nothing
  // and the result is 0, settled.
  std::vector<uint32_t> row_sum(n > 0 ? static_cast<size_t>(n) + 1 : 0, 0);
  std::vector<uint32_t> column_sum(row_sum.size(), 0);
  for (int32_t i = 1; i <= n; ++i) {
    for (int32_t j = 1; j <= n; ++j) {
      row_sum[i] += static_cast<uint32_t>(this_run().V[i][j]);
      column_sum[j] += static_cast<uint32_t>(this_run().V[i][j]);
    }
  }
  uint32_t nonzero = 0;
  for (int32_t a = 1; a <= n; ++a) {
    for (int32_t b = 1; b <= n; ++b) {
      if (this_run().V[a][b] == 0) continue;
      ++nonzero;
      // The two terms may cancel: with A = 1, a column sum of 1 and a row sum of 3 give 1 - 1 = 0,
      // which passes, while sums of 2 and 3 give -1 and so 1 is returned.
      if (0u - gain * (column_sum[b] - 2u) - gain * (row_sum[a] - 2u) != 0u) return 1;
    }
  }
  return nonzero == 2u * static_cast<uint32_t>(n) ? 0 : 1;
}

void load_engine_from_tables() {
  const Run& run = this_run();
  for (int64_t k = 0; k < neuron_count(); ++k) {
    const int32_t a = neuron_square_a(k);
    const int32_t b = neuron_square_b(k);
    set_neuron(k, run.U[a][b], run.V[a][b] != 0 ? 1 : 0);
  }
}

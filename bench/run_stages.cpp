// One whole run on a square board, timed stage by stage, with the memory it
// took: quavel_run_stages SIDE [CHECK_MAX [SEED [CHECKER]]] [--console].
// The other parameters are the typical ones (A = 1, UTP = 3, LTP = -3,
// UMAX = 10, UMIN = -10; CHECKER = 10 unless given). The run loop is the
// program's own, step for step, with a clock around each call; the console
// is silenced, or with --console the sweep counter and the report go to
// standard output as in the program (flushed per print on a terminal). The
// result goes to standard error as one line of key=value pairs: seconds per
// stage, the peak resident memory of the process, and the number of memory
// mappings once the matrices exist.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "bench_boards.h"
#include "board/move_graph.h"
#include "board/square_matrix.h"
#include "control/console.h"
#include "control/messages.h"
#include "control/run_loop.h"
#include "network/dynamics.h"
#include "network/network.h"
#include "report/tour.h"

namespace {

using Clock = std::chrono::steady_clock;

double since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

int count_mappings() {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  int lines = 0;
  while (std::getline(maps, line)) ++lines;
  return lines;
}

}  // namespace

int main(int argc, char** argv) {
  bool console = false;
  if (argc > 1 && std::string(argv[argc - 1]) == "--console") {
    console = true;
    --argc;
  }
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s SIDE [CHECK_MAX [SEED [CHECKER]]] [--console]\n", argv[0]);
    return 2;
  }
  const auto side = static_cast<int32_t>(std::atoi(argv[1]));
  parameters = square_board(side);
  if (argc > 2) parameters.CHECK_MAX = std::atoi(argv[2]);
  const auto seed = static_cast<uint32_t>(argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 1);
  if (argc > 4) parameters.CHECKER = std::atoi(argv[4]);
  console_silence(!console);

  const auto run_start = Clock::now();
  auto start = Clock::now();
  build_move_graph();
  const double graph_s = since(start);
  start = Clock::now();
  seed_random(seed);
  start_network();
  const double network_s = since(start);
  const int mappings = count_mappings();

  // run_sweeps, with the sweeps and the tests timed apart.
  double sweeps_s = 0;
  double tests_s = 0;
  int64_t sweeps = 0;
  int64_t settled_at = -1;
  double counter_s = 0;
  for (int64_t i = 1; i <= parameters.CHECK_MAX; ++i) {
    start = Clock::now();
    console_print(message_sweep_counter, static_cast<int32_t>(i));
    counter_s += since(start);
    start = Clock::now();
    sweep();
    sweeps_s += since(start);
    sweeps = i;
    if (parameters.CHECKER != 0 && i % parameters.CHECKER == 0) {
      start = Clock::now();
      const int unsettled = is_unsettled();
      tests_s += since(start);
      if (unsettled == 0) {
        settled_at = i;
        break;
      }
    }
  }
  if (settled_at < 0) {
    start = Clock::now();
    if (is_unsettled() == 0) settled_at = sweeps;
    tests_s += since(start);
  }
  double walk_s = 0;
  int walk = -1;
  start = Clock::now();
  if (settled_at >= 0) {
    console_print(message_cursor_position, 2, 1);
    walk = trace_tour();
    console_print("%s", walk == 0 ? message_solved : message_local_minimum);
  } else {
    console_print(message_cursor_position, 2, 1);
    console_print("%s", message_no_solution);
  }
  console_flush();
  walk_s = since(start);
  start = Clock::now();
  release_matrix(adjacency);
  release_matrix(U);
  release_matrix(V);
  const double release_s = since(start);
  const double total_s = since(run_start);

  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::fprintf(stderr,
      "side=%d neurons=%zu sweeps=%lld settled_at=%lld walk=%d graph_s=%.4f network_s=%.4f start_s=%.4f "
      "counter_s=%.6f sweeps_s=%.4f tests_s=%.4f report_s=%.6f release_s=%.4f total_s=%.4f peak_rss_mb=%.1f "
      "mappings=%d\n",
      side, move_targets.size() / 2, static_cast<long long>(sweeps), static_cast<long long>(settled_at), walk,
      graph_s, network_s, graph_s + network_s, counter_s, sweeps_s, tests_s, walk_s, release_s, total_s,
      static_cast<double>(usage.ru_maxrss) / 1024.0, mappings);
  return 0;
}

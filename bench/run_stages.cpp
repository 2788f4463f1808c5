// One whole run on a square board, timed stage by stage, with the memory it
// took: quavel_run_stages SIDE [CHECK_MAX [SEED [CHECKER]]] [--console].
// The other parameters are the typical ones (A = 1, UTP = 3, LTP = -3,
// UMAX = 10, UMIN = -10; CHECKER = 10 unless given). The run loop is the
// program's own (run_sweeps: the counters, sweeps and tests timed as one
// stage), with a clock around each stage; the console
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
#include "control/run.h"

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
  this_run().parameters = square_board(side);
  if (argc > 2) this_run().parameters.CHECK_MAX = std::atoi(argv[2]);
  const auto seed = static_cast<uint32_t>(argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 1);
  if (argc > 4) this_run().parameters.CHECKER = std::atoi(argv[4]);
  console_silence(!console);

  const auto run_start = Clock::now();
  auto start = Clock::now();
  build_move_graph();
  const double graph_s = since(start);
  start = Clock::now();
  seed_random(seed);
  allocate_network_tables();
  draw_network_start();
  const double network_s = since(start);
  const int mappings = count_mappings();

  // The program's own run loop, step by step, and its report.
  start = Clock::now();
  const bool settled = run_sweeps() == 0;
  const double loop_s = since(start);
  start = Clock::now();
  if (settled) {
    report_settled();
  } else {
    report_unsettled();
  }
  console_flush();
  const double walk_s = since(start);
  const RunRecord& record = this_run().record;
  start = Clock::now();
  release_matrix(this_run().adjacency);
  release_matrix(this_run().U);
  release_matrix(this_run().V);
  const double release_s = since(start);
  const double total_s = since(run_start);

  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::fprintf(stderr,
      "side=%d neurons=%zu sweeps=%lld settled_at=%lld walk=%d graph_s=%.4f network_s=%.4f start_s=%.4f "
      "loop_s=%.4f report_s=%.6f release_s=%.4f total_s=%.4f peak_rss_mb=%.1f "
      "mappings=%d\n",
      side, this_run().move_targets.size() / 2, static_cast<long long>(record.sweeps), static_cast<long long>(record.settled_at), record.walk,
      graph_s, network_s, graph_s + network_s, loop_s, walk_s, release_s, total_s,
      static_cast<double>(usage.ru_maxrss) / 1024.0, mappings);
  return 0;
}

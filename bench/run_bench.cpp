// Whole runs on square boards with the typical parameters: the move graph,
// the network's start (fixed seeds instead of the clock), the run loop with
// its tests and report, and the release of the matrices; the console is
// silenced. The parameter file and the key wait are left out.
#include <benchmark/benchmark.h>

#include "bench_boards.h"
#include "board/move_graph.h"
#include "board/square_matrix.h"
#include "control/console.h"
#include "control/run_loop.h"
#include "network/network.h"
#include "control/run.h"

namespace {

void whole_run(benchmark::State& state) {
  const auto side = static_cast<int32_t>(state.range(0));
  drop_board();
  uint32_t seed = 1;
  int64_t sweeps = 0;
  console_silence(true);
  for (auto _ : state) {
    this_run().parameters = square_board(side);
    build_move_graph();
    seed_random(seed++);
    allocate_network_tables();
    draw_network_start();
    run_network();
    sweeps += this_run().record.sweeps;
    release_matrix(this_run().adjacency);
    release_matrix(this_run().U);
    release_matrix(this_run().V);
  }
  console_silence(false);
  state.counters["sweeps_per_run"] = static_cast<double>(sweeps) / static_cast<double>(state.iterations());
}

BENCHMARK(whole_run)->Arg(6)->Arg(20)->Arg(50)->Unit(benchmark::kMillisecond);
BENCHMARK(whole_run)->Arg(100)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

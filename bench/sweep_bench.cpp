// The sweep on square boards, the literal update_neuron loop and each fast
// kernel side by side, in ns per neuron update; the stability test and the
// write-back into U and V.
//
// Sweep/<kernel>/<side>: the first 100 sweeps from a fresh random start
// (seed 1, 2, ... by iteration; the starts are the same for every kernel).
// The literal loop on boards of side 100 and more runs the first sweep only:
// its cost per update does not depend on the state, and 100 sweeps would
// take minutes. SweepSettled: 100 sweeps of a network that has settled
// (after the first of them changed nothing, sweep returns at once).
// SweepQuiet: 100 sweeps in which every potential moves and no output flips
// (trip points far beyond reach): what a kernel costs when it never stops.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "bench_boards.h"
#include "board/move_graph.h"
#include "network/network.h"
#include "control/run.h"

namespace {

using Clock = std::chrono::steady_clock;

// The literal loop is "kernel" -1 in the registrations, a kernel of the
// core its index in sweep_kernels().
constexpr int kPlain = -1;

SweepKernel core_kernel(int kernel) { return SweepKernel{static_cast<size_t>(kernel)}; }

std::string name_of(int kernel) { return kernel == kPlain ? "plain" : kernel_name(core_kernel(kernel)); }

void run_sweeps(int kernel, int sweeps) {
  if (kernel == kPlain) {
    for (int s = 0; s < sweeps; ++s) plain_sweep();
  } else {
    for (int s = 0; s < sweeps; ++s) sweep();
  }
}

// Runs the sweeps as one manually timed iteration; returns its seconds.
double time_sweeps(benchmark::State& state, int kernel, int sweeps) {
  const auto start = Clock::now();
  run_sweeps(kernel, sweeps);
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  state.SetIterationTime(elapsed);
  return elapsed;
}

void sweep_benchmark(benchmark::State& state, int kernel, int32_t side) {
  if (kernel != kPlain) select_sweep_kernel(core_kernel(kernel));
  const int sweeps = kernel == kPlain && side >= 100 ? 1 : 100;
  double seconds = 0;
  int64_t updates = 0;
  uint32_t seed = 1;
  for (auto _ : state) {
    const int64_t neurons = use_board(side, seed++);
    seconds += time_sweeps(state, kernel, sweeps);
    updates += neurons * sweeps;
  }
  select_sweep_kernel(fastest_sweep_kernel());
  state.counters["ns_per_update"] = seconds * 1e9 / static_cast<double>(updates);
  state.counters["us_per_sweep"] = seconds * 1e6 / static_cast<double>(state.iterations() * sweeps);
  state.counters["sweeps"] = sweeps;
}

void settled_benchmark(benchmark::State& state, int kernel, int32_t side) {
  select_sweep_kernel(core_kernel(kernel));
  if (!settle_board(side)) {
    state.SkipWithError("the board did not settle");
    return;
  }
  const int64_t neurons = static_cast<int64_t>(this_run().move_targets.size() / 2);
  const int sweeps = 100;
  double seconds = 0;
  for (auto _ : state) {
    seconds += time_sweeps(state, kernel, sweeps);
  }
  if (is_unsettled() != 0) state.SkipWithError("the settled network moved");
  select_sweep_kernel(fastest_sweep_kernel());
  state.counters["ns_per_update"] =
      seconds * 1e9 / static_cast<double>(state.iterations() * sweeps * neurons);
}

void quiet_benchmark(benchmark::State& state, int kernel, int32_t side) {
  select_sweep_kernel(core_kernel(kernel));
  const int sweeps = 100;
  double seconds = 0;
  int64_t updates = 0;
  uint32_t seed = 1;
  for (auto _ : state) {
    const int64_t neurons = use_board(side, seed++);
    this_run().parameters.UTP = 1'000'000;
    this_run().parameters.LTP = -1'000'000;
    this_run().parameters.UMAX = 1'000'000'000;
    this_run().parameters.UMIN = -1'000'000'000;
    seconds += time_sweeps(state, kernel, sweeps);
    updates += neurons * sweeps;
  }
  select_sweep_kernel(fastest_sweep_kernel());
  state.counters["ns_per_update"] = seconds * 1e9 / static_cast<double>(updates);
}

// The write-back after ten sweeps, early (sweeps 1 to 10, most potentials
// still move) or late (sweeps 91 to 100).
void write_back_benchmark(benchmark::State& state, int32_t side, int before) {
  double seconds = 0;
  uint32_t seed = 1;
  int64_t neurons = 0;
  for (auto _ : state) {
    neurons = use_board(side, seed++);
    for (int s = 0; s < before; ++s) sweep();
    refresh_network_tables();
    for (int s = 0; s < 10; ++s) sweep();
    const auto start = Clock::now();
    refresh_network_tables();
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(elapsed);
    seconds += elapsed;
  }
  state.counters["us"] = seconds * 1e6 / static_cast<double>(state.iterations());
  state.counters["ns_per_neuron"] = seconds * 1e9 / static_cast<double>(state.iterations() * neurons);
}

// The stability test as the run loop calls it after ten sweeps: the
// write-back of those sweeps and the test proper; and the test alone.
void stability_benchmark(benchmark::State& state, int32_t side, bool with_write_back) {
  double seconds = 0;
  uint32_t seed = 1;
  int answers = 0;
  for (auto _ : state) {
    use_board(side, seed++);
    for (int s = 0; s < 10; ++s) sweep();
    if (!with_write_back) refresh_network_tables();
    const auto start = Clock::now();
    answers += is_unsettled();
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(elapsed);
    seconds += elapsed;
  }
  benchmark::DoNotOptimize(answers);
  state.counters["us"] = seconds * 1e6 / static_cast<double>(state.iterations());
}

// The pace of the core this runs on: a chain of dependent adds, one per
// cycle, so the rate reads as the clock in GHz. On a shared host it drops
// when other work competes for the core; the ratio script runs it first and
// prints it beside the table.
void calibrate(benchmark::State& state) {
  uint64_t x = 0;
  constexpr int64_t kAdds = 50'000'000;
  double seconds = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    // The empty statement keeps x in a register and each add in the chain,
    // on any processor.
    for (int64_t i = 0; i < kAdds; ++i) {
      x += 1;
      asm volatile("" : "+r"(x));
    }
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(elapsed);
    seconds += elapsed;
  }
  state.counters["ghz"] = static_cast<double>(kAdds * state.iterations()) / seconds / 1e9;
}

int register_all() {
  benchmark::RegisterBenchmark("Calibrate/dependent_adds", calibrate)->UseManualTime()->Iterations(10);
  std::vector<int> kernels = {kPlain};
  for (SweepKernel k : sweep_kernels()) {
    if (sweep_kernel_available(k)) kernels.push_back(static_cast<int>(k.index));
  }
  // Grouped by board so that each board is allocated once.
  for (int32_t side : {6, 8, 20, 30, 100}) {
    for (int kernel : kernels) {
      auto* b = benchmark::RegisterBenchmark(("Sweep/" + name_of(kernel) + "/" + std::to_string(side)).c_str(),
                                             sweep_benchmark, kernel, side);
      b->UseManualTime()->Unit(benchmark::kMicrosecond);
      if (kernel == kPlain && side >= 30) b->Iterations(1);
    }
    if (side == 30) continue;
    for (int kernel : kernels) {
      if (kernel == kPlain) continue;
      benchmark::RegisterBenchmark(("SweepSettled/" + name_of(kernel) + "/" + std::to_string(side)).c_str(),
                                   settled_benchmark, kernel, side)
          ->UseManualTime()
          ->Unit(benchmark::kMicrosecond);
      benchmark::RegisterBenchmark(("SweepQuiet/" + name_of(kernel) + "/" + std::to_string(side)).c_str(),
                                   quiet_benchmark, kernel, side)
          ->UseManualTime()
          ->Unit(benchmark::kMicrosecond);
    }
    if (side < 20) continue;
    for (int before : {0, 90}) {
      benchmark::RegisterBenchmark(
          ("WriteBack/" + std::string(before == 0 ? "sweeps1-10/" : "sweeps91-100/") + std::to_string(side)).c_str(),
          write_back_benchmark, side, before)
          ->UseManualTime()
          ->Iterations(side >= 100 ? 20 : 400)
          ->Unit(benchmark::kMicrosecond);
    }
    for (bool with : {true, false}) {
      benchmark::RegisterBenchmark(
          ("StabilityTest/" + std::string(with ? "with_write_back/" : "alone/") + std::to_string(side)).c_str(),
          stability_benchmark, side, with)
          ->UseManualTime()
          ->Iterations(side >= 100 ? 20 : 400)
          ->Unit(benchmark::kMicrosecond);
    }
  }
  return 0;
}

[[maybe_unused]] const int registered = register_all();

}  // namespace

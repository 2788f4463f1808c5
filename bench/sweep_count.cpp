// A fixed piece of work for counting instructions under callgrind (which
// runs no AVX-512): SWEEPS sweeps of the chosen kernel on a SIDE x SIDE board
// with the typical parameters from SEED, on the engine alone (no tables).
// scripts/bench-ratios runs it with --toggle-collect='sweep()' so that only
// the sweeps are counted, and divides by the neuron updates it prints.
//
//   quavel_sweep_count SIDE SWEEPS KERNEL [SEED [STARTS]] [KEY=VALUE...]
//   quavel_sweep_count --kernels
//
// With STARTS (default 1), the network is started STARTS times, from seeds
// SEED, SEED + 1, ..., each followed by its SWEEPS sweeps: enough work on a
// small board for a clock to time. Each KEY=VALUE sets one of the typical
// parameters (a key of the parameter file) before the starts: UTP=100
// LTP=-100, for one, keeps the byte lanes and lets no output flip, so that
// the first sweeps from a start (every potential still moving, none yet at
// its clamp) time the kernels' pass alone. Prints "neurons N updates U flips F
// seconds S" on standard output, U and F over all starts and S the
// wall-clock time of the sweeps alone (the starts excluded); exits 2 on a bad argument
// or a kernel that does not run here. The second form prints the name of
// every kernel of the build, one a line in the core's order, whether or not
// this processor runs it: scripts/bench-ratios takes its tables' rows from
// there.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench_boards.h"
#include "board/move_graph.h"
#include "network/engine.h"
#include "network/network.h"
#include "control/run.h"

namespace {

// Sets the parameter named in `assignment` ("UTP=100"); false when it names
// no key or its value is no number.
bool set_parameter(Parameters* p, const char* assignment) {
  const char* equals = std::strchr(assignment, '=');
  if (equals == nullptr) return false;
  const std::string key(assignment, equals);
  char* end = nullptr;
  const long value = std::strtol(equals + 1, &end, 10);
  if (end == equals + 1 || *end != '\0') return false;
  for (const ParameterKey& k : kParameterKeys) {
    if (key == k.name) {
      p->*k.field = static_cast<int32_t>(value);
      return true;
    }
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--kernels") == 0) {
    for (SweepKernel kernel : sweep_kernels()) std::printf("%s\n", sweep_kernel_name(kernel));
    return 0;
  }
  // The assignments come after the positional arguments.
  int positional = argc;
  while (positional > 4 && std::strchr(argv[positional - 1], '=') != nullptr) --positional;
  if (argc < 4) {
    std::fprintf(stderr, "usage: quavel_sweep_count SIDE SWEEPS KERNEL [SEED [STARTS]] [KEY=VALUE...] | --kernels\n");
    return 2;
  }
  const int32_t side = std::atoi(argv[1]);
  const int sweeps = std::atoi(argv[2]);
  const uint32_t seed = positional > 4 ? static_cast<uint32_t>(std::strtoul(argv[4], nullptr, 10)) : 1;
  bool found = false;
  for (SweepKernel kernel : sweep_kernels()) {
    if (std::strcmp(sweep_kernel_name(kernel), argv[3]) != 0) continue;
    if (!sweep_kernel_available(kernel)) {
      std::fprintf(stderr, "quavel_sweep_count: the %s kernel does not run here\n", argv[3]);
      return 2;
    }
    select_sweep_kernel(kernel);
    found = true;
  }
  if (!found || side < 1 || sweeps < 0) {
    std::fprintf(stderr, "quavel_sweep_count: bad argument\n");
    return 2;
  }
  const long starts = positional > 5 ? std::atol(argv[5]) : 1;
  Parameters parameters = square_board(side);
  bool assigned = true;
  for (int i = positional; i < argc; ++i) assigned = assigned && set_parameter(&parameters, argv[i]);
  parameters.N = square_count(parameters.NROW, parameters.NCOLUMN);
  if (starts < 1 || positional > 6 || !assigned) {
    std::fprintf(stderr, "quavel_sweep_count: bad argument\n");
    return 2;
  }
  this_run().parameters = parameters;
  open_board();
  long long flips = 0;
  double seconds = 0;
  for (long i = 0; i < starts; ++i) {
    seed_random(seed + static_cast<uint32_t>(i));
    draw_network_start();
    const auto start = std::chrono::steady_clock::now();
    for (int s = 0; s < sweeps; ++s) {
      sweep();
      flips += static_cast<long long>(last_sweep_flips().size());
    }
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  std::printf("neurons %lld updates %lld flips %lld seconds %.9f\n", static_cast<long long>(neuron_count()),
              static_cast<long long>(neuron_count()) * sweeps * starts, flips, seconds);
  return 0;
}

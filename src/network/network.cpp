#include "network/network.h"

#include <ctime>

#include "network/engine.h"

void seed_random(uint32_t seed) { this_run().random_state = seed; }

namespace {

// The range UMAX - UMIN + 1 in 32-bit wrap-around.
int32_t start_range(const Parameters& parameters) {
  return static_cast<int32_t>(static_cast<uint32_t>(parameters.UMAX) - static_cast<uint32_t>(parameters.UMIN) + 1u);
}

inline int32_t start_potential_in(int32_t r, int32_t range, int32_t umin) {
  const double scaled = static_cast<double>(r) / 32767.0 * static_cast<double>(range);
  // |scaled| <= |range| <= 2^31, and -2^31 is the only value of that size:
  // the truncation always fits.
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<int32_t>(scaled)) + static_cast<uint32_t>(umin));
}

}  // namespace

int32_t start_potential(int32_t r) {
  const Parameters& parameters = this_run().parameters;
  return start_potential_in(r, start_range(parameters), parameters.UMIN);
}

void list_start_potentials(int32_t* potential) {
  const Parameters& parameters = this_run().parameters;
  const int32_t range = start_range(parameters);
  const int32_t umin = parameters.UMIN;
  // A loop without calls, which the compiler vectorizes.
  for (int32_t r = 0; r < 32768; ++r) potential[r] = start_potential_in(r, range, umin);
}

void init_network() {
  seed_random(static_cast<uint32_t>(static_cast<uint64_t>(std::time(nullptr))));
  start_network();
}

void start_network() {
  Run& run = this_run();
  const int32_t n = run.parameters.N;
  run.U = allocate_matrix(n);  // both read 0 already
  run.V = allocate_matrix(n);
  draw_network_start();
}

void draw_network_start() { draw_engine_start(); }

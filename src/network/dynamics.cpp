/*
 * Updates one neuron the long way, summing a whole row and column of V. The tables are only read
 * here: neuron_delta refreshes them from the engine first, and update_neuron writes its result
 * back to the engine.
 */
#include "network/dynamics.h"

#include "network/network.h"

int32_t neuron_delta(int32_t a, int32_t b) {
  refresh_network_tables();
  const Run& run = this_run();
  const SquareMatrix V = run.V;
  const int32_t n = run.parameters.N;
  uint32_t c = 0;
  uint32_t r = 0;
  for (int32_t k = 1; k <= n; ++k) {
    c += static_cast<uint32_t>(V[k][b]);
    r += static_cast<uint32_t>(V[a][k]);
  }
  const uint32_t gain = static_cast<uint32_t>(run.parameters.A);
  // Unsigned, so overflow wraps: with A = 1, c = 1 and r = 2 the change is +1; c = 3 gives -1.
  return static_cast<int32_t>(0u - gain * (c - 2u) - gain * (r - 2u));
}

void update_neuron(int32_t a, int32_t b) {
  const int32_t delta = neuron_delta(a, b);  // writes the tables first
  const Run& run = this_run();
  const Parameters& parameters = run.parameters;
  int32_t x = static_cast<int32_t>(static_cast<uint32_t>(run.U[a][b]) + static_cast<uint32_t>(delta));
  if (x > parameters.UMAX) x = parameters.UMAX;
  if (x < parameters.UMIN) x = parameters.UMIN;
  int32_t v = run.V[a][b];
  // Between the trip points v keeps its old value; if UTP < LTP, a potential between them ends at
  // 0, as the second test wins.
  if (x > parameters.UTP) v = 1;
  if (x < parameters.LTP) v = 0;
  // The engine holds the network; the tables show it at the next read.
  const int64_t k = find_neuron(a, b);
  // A pair that is no neuron gives -1 and changes nothing.
  if (k >= 0) set_neuron(k, x, v);
}

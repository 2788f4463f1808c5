#include "network/dynamics.h"

#include "network/network.h"
#include "params/parameters.h"

int32_t neuron_delta(int32_t a, int32_t b) {
  refresh_network_tables();
  const int32_t n = parameters.N;
  uint32_t c = 0;
  uint32_t r = 0;
  for (int32_t k = 1; k <= n; ++k) {
    c += static_cast<uint32_t>(V[k][b]);
    r += static_cast<uint32_t>(V[a][k]);
  }
  const uint32_t gain = static_cast<uint32_t>(parameters.A);
  return static_cast<int32_t>(0u - gain * (c - 2u) - gain * (r - 2u));
}

void update_neuron(int32_t a, int32_t b) {
  const int32_t delta = neuron_delta(a, b);  // writes the tables first
  int32_t x = static_cast<int32_t>(static_cast<uint32_t>(U[a][b]) + static_cast<uint32_t>(delta));
  if (x > parameters.UMAX) x = parameters.UMAX;
  if (x < parameters.UMIN) x = parameters.UMIN;
  U[a][b] = x;
  if (x > parameters.UTP) V[a][b] = 1;
  if (x < parameters.LTP) V[a][b] = 0;
  V[b][a] = V[a][b];
  const int64_t k = find_neuron(a, b);
  if (k >= 0) set_neuron(k, x, V[a][b]);
}

#include "network/network.h"

#include <ctime>
#include <vector>

#include "board/move_graph.h"
#include "network/dynamics.h"
#include "params/parameters.h"

thread_local SquareMatrix U = nullptr;
thread_local SquareMatrix V = nullptr;

namespace {
thread_local uint32_t random_state = 0;
}  // namespace

void seed_random(uint32_t seed) { random_state = seed; }

int32_t next_random() {
  random_state = random_state * 214013u + 2531011u;
  return static_cast<int32_t>((random_state >> 16) & 0x7FFFu);
}

int32_t start_potential(int32_t r) {
  const int32_t range = static_cast<int32_t>(static_cast<uint32_t>(parameters.UMAX) -
                                             static_cast<uint32_t>(parameters.UMIN) + 1u);
  const double scaled = static_cast<double>(r) / 32767.0 * static_cast<double>(range);
  // |scaled| <= |range| <= 2^31, and -2^31 is the only value of that size:
  // the truncation always fits.
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<int32_t>(scaled)) +
                              static_cast<uint32_t>(parameters.UMIN));
}

void init_network() {
  seed_random(static_cast<uint32_t>(static_cast<uint64_t>(std::time(nullptr))));
  start_network();
}

void start_network() {
  const int32_t n = parameters.N;
  U = allocate_matrix(n);  // both read 0 already
  V = allocate_matrix(n);
  draw_network_start();
}

void draw_network_start() {
  const int32_t n = parameters.N;
  const int32_t* start = move_start.data();
  const int32_t* target = move_targets.data();
  std::vector<int32_t> potentials;
  potentials.reserve(move_targets.size() / 2);
  for (int32_t b = 1; b <= n; ++b) {
    for (int32_t t = start[b]; t < start[b + 1]; ++t) {
      const int32_t a = target[t];
      if (a <= b) continue;
      const int32_t potential = start_potential(next_random());
      potentials.push_back(potential);
      U[a][b] = potential;
      V[a][b] = V[b][a] = potential > 0 ? 1 : 0;
    }
  }
  // The sweeps take the start from here rather than read it back.
  start_working_copy(potentials.data());
}

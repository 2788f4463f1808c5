#include "network/network.h"

#include <ctime>

#include "board/square_matrix.h"

void allocate_network_tables() {
  Run& run = this_run();
  const int32_t n = run.parameters.N;
  run.U = allocate_matrix(n);  // both read 0 already
  run.V = allocate_matrix(n);
}

void init_network() {
  seed_random(static_cast<uint32_t>(static_cast<uint64_t>(std::time(nullptr))));
  allocate_network_tables();
  draw_network_start();
}

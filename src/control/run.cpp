/*
 * Defines each thread's current-run pointer and releases a run's three matrices.
 */
#include "control/run.h"

thread_local constinit Run* current_run = nullptr;

Run::~Run() {
  release_matrix(adjacency);
  release_matrix(U);
  release_matrix(V);
}

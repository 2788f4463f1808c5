#include "control/program.h"

#include "board/move_graph.h"
#include "board/square_matrix.h"
#include "control/console.h"
#include "control/run_loop.h"
#include "network/network.h"
#include "params/parameters.h"
#include "platform/terminal.h"

int run_program(int argc, char** argv) {
  select_parameter_file(argc, argv);
  build_move_graph();
  init_network();
  run_network();
  release_matrix(adjacency);
  release_matrix(U);
  release_matrix(V);
  wait_key();
  return 0;
}

void wait_key() {
  console_flush();  // the result is on screen before the wait
  int fd = open_terminal();
  if (fd < 0) return;
  if (enter_raw_mode(fd) == 0) {
    read_key(fd);
    leave_raw_mode(fd);
  }
  close_terminal(fd);
}

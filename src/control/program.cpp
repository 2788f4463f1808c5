#include "control/program.h"

#include <new>

#include "board/move_graph.h"
#include "board/square_matrix.h"
#include "control/console.h"
#include "control/messages.h"
#include "control/run_loop.h"
#include "network/network.h"
#include "params/parameters.h"
#include "platform/terminal.h"

int run_program(int argc, char** argv) {
  // The matrices test their own blocks; every other allocation of every
  // stage (the network's working arrays, the walk's, the console's) reports
  // a refusal as std::bad_alloc, which ends the program here the same way.
  try {
    select_parameter_file(argc, argv);
    build_move_graph();
    init_network();
    run_network();
    release_matrix(adjacency);
    release_matrix(U);
    release_matrix(V);
    wait_key();
  } catch (const std::bad_alloc&) {
    fail_and_exit("%s", message_out_of_memory);
  }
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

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
    // adjacency, U and V: a board that cannot have all three stops before
    // the first is allocated and filled.
    check_matrices_fit(parameters.N, 3);
    build_move_graph();
    init_network();
    // The counter is written to row 1 and the walk starts with a move to row
    // 2: on a terminal that already holds text they must start on a clear
    // screen. Redirected output stays as it always was.
    if (output_is_terminal()) console_print("%s", message_clear_screen);
    run_network();
    release_matrix(adjacency);
    release_matrix(U);
    release_matrix(V);
    wait_key();
    // The result message has no line end of its own.
    if (output_is_terminal()) console_print("%s", message_final_line_end);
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

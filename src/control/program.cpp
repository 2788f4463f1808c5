#include "control/program.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "board/move_graph.h"
#include "board/square_matrix.h"
#include "control/console.h"
#include "control/messages.h"
#include "control/run.h"
#include "control/run_loop.h"
#include "network/network.h"
#include "params/parameters.h"
#include "platform/terminal.h"
#include "report/tour.h"

int run_program(int argc, char** argv) {
  Run run;
  const RunScope scope(&run);
  // The matrices test their own blocks; every allocation of every stage
  // reports a refusal as std::bad_alloc, which ends the program here.
  try {
    if (select_parameter_file(argc, argv) != 0) {
      if (argc == 1) fail_and_exit("%s", message_default_file_missing);
      fail_and_exit(message_file_missing, argv[1]);
    }
    // adjacency, U and V: a board that cannot have all three stops before
    // the first is allocated and filled.
    check_matrices_fit(run.parameters.N, 3);
    build_move_graph();
    init_network();
    reserve_tour_walk();
    clear_screen_for_run();
    run_network();
    release_matrix(run.adjacency);
    release_matrix(run.U);
    release_matrix(run.V);
    wait_key();
    end_on_fresh_line();
  } catch (const std::bad_alloc&) {
    fail_and_exit("%s", message_out_of_memory);
  }
  return 0;
}

void clear_screen_for_run() {
  // The counter is written to row 1 and the walk starts with a move to row
  // 2: on a terminal that already holds text they must start on a clear
  // screen. Redirected output stays as it always was.
  if (output_is_terminal()) console_print("%s", message_clear_screen);
}

void end_on_fresh_line() {
  // The result message has no line end of its own.
  if (output_is_terminal()) console_print("%s", message_final_line_end);
}

void fail_and_exit(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vfprintf(stdout, format, args);
  va_end(args);
  std::fflush(stdout);
  // _Exit: nothing else runs, not even other threads' cleanup.
  std::_Exit(1);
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

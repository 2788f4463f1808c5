#include "control/run_loop.h"

#include "control/console.h"
#include "control/messages.h"
#include "network/dynamics.h"
#include "params/parameters.h"
#include "report/tour.h"

thread_local RunRecord run_record;

int run_sweeps() {
  const int32_t checker = parameters.CHECKER;
  const int32_t check_max = parameters.CHECK_MAX;
  run_record = RunRecord{};
  // A 64-bit counter, so that CHECK_MAX = 2147483647 still ends.
  for (int64_t i = 1; i <= check_max; ++i) {
    console_print(message_sweep_counter, static_cast<int32_t>(i));
    sweep();
    run_record.sweeps = i;
    // CHECKER is tested before it divides: 0 never does.
    if (checker != 0 && i % checker == 0 && is_unsettled() == 0) {
      run_record.settled_at = i;
      return 0;
    }
  }
  if (is_unsettled() == 0) {
    run_record.settled_at = run_record.sweeps;
    return 0;
  }
  return 1;
}

void report_settled() {
  console_print(message_cursor_position, 2, 1);
  run_record.walk = trace_tour();
  console_print("%s", run_record.walk == 0 ? message_solved : message_local_minimum);
}

void report_unsettled() {
  console_print(message_cursor_position, 2, 1);
  console_print("%s", message_no_solution);
}

void run_network() {
  if (run_sweeps() == 0) {
    report_settled();
  } else {
    report_unsettled();
  }
}

#include "control/run_loop.h"

#include "control/console.h"
#include "control/messages.h"
#include "network/engine.h"
#include "params/parameters.h"
#include "report/tour.h"

thread_local constinit RunRecord run_record;

namespace {

thread_local constinit bool skipping_repeats = false;

int64_t greatest_common_divisor(int64_t a, int64_t b) {
  while (b != 0) {
    const int64_t r = a % b;
    a = b;
    b = r;
  }
  return a;
}

}  // namespace

void skip_repeated_sweeps(bool on) { skipping_repeats = on; }

int run_sweeps() {
  const int32_t checker = parameters.CHECKER;
  const int32_t check_max = parameters.CHECK_MAX;
  run_record = RunRecord{};
  // Watching for a repeat (when skipping): the state after sweep
  // `remembered_at` is remembered, and again after sweep `next_remember`
  // or the first after it that the engine takes (the gaps about double, so
  // a period up to about the sweeps run so far is found). Most runs settle
  // within a few dozen sweeps: watching starts after them.
  int64_t remembered_at = 0;
  int64_t next_remember = 64;
  // Once the state after sweep i equals the one after `remembered_at`, the
  // sweeps repeat with period P = i - remembered_at. By sweep `repeat_end`
  // = remembered_at + lcm(P, |CHECKER|) every test to come has had its twin
  // (same state, same place among the tests) run already.
  int64_t period = 0;
  int64_t repeat_end = 0;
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
    if (!skipping_repeats) continue;
    if (period == 0) {
      if (remembered_at != 0 && network_state_repeats()) {
        period = i - remembered_at;
        // The gap between tests. None before the last sweep counts as no
        // tests: a test at CHECK_MAX itself is the final test, which comes
        // after the skip anyway.
        int64_t tests = checker < 0 ? -static_cast<int64_t>(checker) : checker;
        if (tests >= check_max) tests = 0;
        repeat_end = remembered_at + (tests == 0 ? period : period / greatest_common_divisor(period, tests) * tests);
      } else if (i >= next_remember && remember_network_state()) {
        remembered_at = i;
        next_remember = 2 * i;
      }
    }
    if (period != 0 && i == repeat_end) {
      // No test passes any more: the counters as the sweeps would print
      // them, and the state after the last sweep, which is the state after
      // sweep i + (CHECK_MAX - i) mod P.
      for (int64_t j = i + 1; j <= check_max; ++j) console_print(message_sweep_counter, static_cast<int32_t>(j));
      const int64_t left = (check_max - i) % period;
      for (int64_t j = 0; j < left; ++j) sweep();
      run_record.sweeps = check_max;
      run_record.skipped = check_max - i - left;
      break;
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

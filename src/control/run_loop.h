// The run loop: sweep after sweep with a counter on the console, a
// stability test every CHECKER sweeps and once after the last, and exactly
// one result message, preceded by the tour walk whenever a test passed.
#ifndef QUAVEL_CONTROL_RUN_LOOP_H_
#define QUAVEL_CONTROL_RUN_LOOP_H_

#include <cstdint>

// What the last run of this thread did, for tools that study runs.
struct RunRecord {
  int64_t sweeps = 0;      // sweeps run
  int64_t settled_at = -1; // sweep after which a test passed (0: the final
                           // test with no sweep run); -1: no test passed
  int walk = -1;           // trace_tour's result, -1 when no walk was made
  int64_t skipped = 0;     // of `sweeps`, those not run since they repeated
};

extern thread_local constinit RunRecord run_record;

// Runs up to CHECK_MAX sweeps, printing the counter before each and testing
// after every CHECKER-th (CHECKER = 0: never; a negative one as its
// absolute value); when none passed, tests once more at the end. Returns 0
// when a test passed, 1 otherwise. Fills run_record.sweeps and settled_at.
int run_sweeps();

// Whether run_sweeps on this thread (off at first) skips what repeats: once
// the network is back in an earlier state and every test to come has had
// its twin, it prints the remaining counters without sweeping and runs only
// the sweeps that bring it to the state the last sweep would leave. The
// text, the result and the state afterwards are the same as without.
void skip_repeated_sweeps(bool on);

// The report of a settled network: cursor to row 2, column 1, the walk, and
// the solved or local-minimum message. Fills run_record.walk.
void report_settled();

// The report of a network that never settled: cursor, no-solution message.
void report_unsettled();

// The whole loop and its report.
void run_network();

#endif  // QUAVEL_CONTROL_RUN_LOOP_H_

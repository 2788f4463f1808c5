// The run loop: sweep after sweep with a counter on the console, a
// stability test every CHECKER sweeps and once after the last, and exactly
// one result message, preceded by the tour walk whenever a test passed.
//
// The loop is written once, as a step that its caller drives
// (start_run_loop, then step_run_loop until it stops saying kRunning), so
// that a tool runs the program's own loop and may look at the network
// between steps. run_sweeps drives it to the end.
#ifndef QUAVEL_CONTROL_RUN_LOOP_H_
#define QUAVEL_CONTROL_RUN_LOOP_H_

#include <cstdint>

// What the current run did so far, for tools that study runs.
struct RunRecord {
  int64_t sweeps = 0;      // sweeps run
  int64_t settled_at = -1; // sweep after which a test passed (0: the final
                           // test with no sweep run); -1: no test passed
  int walk = -1;           // trace_tour's result, -1 when no walk was made
  bool solved = false;     // the report said solved (report_settled)
  int64_t skipped = 0;     // of `sweeps`, those not run since they repeated
  int64_t last_flip = 0;   // the last sweep that flipped an output, skipped
                           // sweeps counted as if run; 0: none did
  bool tested = false;     // the last step ran the stability test
};

// Where the run loop stands; start_run_loop sets it.
struct RunLoop {
  int64_t next = 1;        // the sweep the next step runs
  bool finished = false;   // every sweep is done: the next step is the final test
  // Watching for a repeat (when skipping): the state after sweep
  // `remembered_at` is remembered, and again after sweep `next_remember`
  // or the first after it that the engine takes.
  int64_t remembered_at = 0;
  int64_t next_remember = 64;
  // Once the state after sweep i equals the one after `remembered_at`, the
  // sweeps repeat with period P = i - remembered_at; by sweep `repeat_end`
  // every test to come has had its twin.
  int64_t period = 0;
  int64_t repeat_end = 0;
};

// How a step left the run.
enum class RunStatus {
  kRunning,     // more steps to come
  kSettled,     // a test passed: report_settled comes next
  kNotSettled,  // the final test failed: report_unsettled comes next
};

// Prepares the current run's loop: the record cleared, the next step sweep 1.
void start_run_loop();

// One step of the loop. While sweeps remain: prints the counter, runs one
// sweep and, every CHECKER-th sweep (CHECKER = 0: never; a negative one as
// its absolute value), the stability test; kSettled when it passed. Under
// the run's protocol's StopRule::kStill (network/protocol.h) there is no
// test: kSettled after the first sweep that changed nothing, and
// kNotSettled after CHECK_MAX sweeps that all changed something. After
// the last sweep (or at once when CHECK_MAX <= 0), the final test: kSettled
// or kNotSettled. When repeats are skipped, the step that finds every test
// to come already answered prints the remaining counters and runs only the
// sweeps that bring the network to the state the last sweep would leave.
// Fills the run's record.
RunStatus step_run_loop();

// Drives the loop to its end. Returns 0 when a test passed, 1 otherwise.
// A run whose record's `abandon` request is set is given up between two
// steps (1, and the record's `abandoned` set).
int run_sweeps();

// Whether run_sweeps of the current run (off at first) skips what repeats:
// once the network is back in an earlier state and every test to come has
// had its twin, it prints the remaining counters without sweeping and runs
// only the sweeps that bring it to the state the last sweep would leave.
// The text, the result and the state afterwards are the same as without.
void skip_repeated_sweeps(bool on);

// The report of a settled network: cursor to row 2, column 1, the walk, and
// the solved or local-minimum message. Fills the record's walk and solved.
// Solved means the walk went round N moves; after the stability test that
// is one closed tour (for a nonzero gain). A network stopped because it was
// still (StopRule::kStill) may have squares on other than two moves, where
// the walk's answer says nothing: solved then needs every square on two
// moves as well, and the message is the local minimum's otherwise.
void report_settled();

// The report of a network that never settled: cursor, no-solution message.
void report_unsettled();

// The whole loop and its report.
void run_network();

#endif  // QUAVEL_CONTROL_RUN_LOOP_H_

#include "control/run_loop.h"

#include <algorithm>
#include <vector>

#include "control/console.h"
#include "control/messages.h"
#include "control/run.h"
#include "network/engine.h"
#include "network/views.h"
#include "report/tour.h"

namespace {

int64_t greatest_common_divisor(int64_t a, int64_t b) {
  while (b != 0) {
    const int64_t r = a % b;
    a = b;
    b = r;
  }
  return a;
}

// After sweep i of a run that skips repeats: watches for the state to come
// back, and once every test to come has had its twin, prints the remaining
// counters and runs the few sweeps that leave the last sweep's state.
// Returns true when it did so (the sweeps are done).
bool skip_if_repeating(Run& run, int64_t i) {
  RunLoop& loop = run.loop;
  const int32_t checker = run.parameters.CHECKER;
  const int32_t check_max = run.parameters.CHECK_MAX;
  if (loop.period == 0) {
    if (loop.remembered_at != 0 && network_state_repeats()) {
      loop.period = i - loop.remembered_at;
      // The gap between tests. A test at the last sweep sees the state the
      // final test sees, and none within CHECK_MAX is no test at all: in
      // both cases only the final test is left.
      int64_t tests = checker < 0 ? -static_cast<int64_t>(checker) : checker;
      if (tests >= check_max || run.protocol.stop == StopRule::kStill) tests = 0;
      loop.repeat_end = loop.remembered_at +
                        (tests == 0 ? loop.period : loop.period / greatest_common_divisor(loop.period, tests) * tests);
    } else if (i >= loop.next_remember && remember_network_state()) {
      loop.remembered_at = i;
      loop.next_remember = 2 * i;
    }
  }
  if (loop.period == 0 || i < loop.repeat_end) return false;
  // No test passes any more: the counters as the sweeps would print them,
  // and the state after the last sweep, which is the state after sweep
  // i + (CHECK_MAX - i) mod P.
  for (int64_t j = i + 1; j <= check_max; ++j) console_print(message_sweep_counter, static_cast<int32_t>(j));
  const int64_t left = (check_max - i) % loop.period;
  const int64_t skipped = check_max - i - left;
  // The skipped sweeps are whole periods: the last of them flips as the
  // period just run did, `skipped` sweeps later.
  if (run.record.last_flip > loop.remembered_at) run.record.last_flip += skipped;
  for (int64_t j = 1; j <= left; ++j) {
    sweep();
    if (run.engine.flip_count != 0) run.record.last_flip = i + skipped + j;
  }
  run.record.sweeps = check_max;
  run.record.skipped = skipped;
  return true;
}

}  // namespace

void skip_repeated_sweeps(bool on) { this_run().skip_repeats = on; }

void start_run_loop() {
  Run& run = this_run();
  run.record = RunRecord{};
  run.loop = RunLoop{};
}

namespace {

// How far a step that starts at sweep i may run without printing or
// remembering between its sweeps (the engine runs the tests among them):
// the last sweep, the sweep after which the state is next remembered, the
// end of the repeats' tests' twins; and whether it must stop at a sweep
// that brings the remembered state back. Just sweep i while the console
// shows the counter.
struct QuietSweeps {
  int64_t last;
  bool watch;
};

QuietSweeps quiet_sweeps_from(const Run& run, int64_t i) {
  const RunLoop& loop = run.loop;
  if (!run.console_silent) return {i, false};
  int64_t last = run.parameters.CHECK_MAX;
  bool watch = false;
  if (run.skip_repeats) {
    if (loop.period != 0) {
      last = std::min(last, std::max(i, loop.repeat_end));
    } else {
      last = std::min(last, std::max(i, loop.next_remember));
      watch = loop.remembered_at != 0;
    }
  }
  // A run that may be given up looks at the request at least every few
  // million neuron updates.
  if (run.abandon != nullptr) {
    const int64_t neurons = std::max<int64_t>(1, static_cast<int64_t>(run.engine.count));
    last = std::min(last, i + std::max<int64_t>(1, (int64_t{1} << 22) / neurons));
  }
  return {std::max(last, i), watch};
}

// The step, inlined into run_sweeps, which drives it to the end. A step
// runs one sweep, or (kQuiet) every sweep up to the next one the loop must
// look at, which leaves the record, the network and the text as the steps
// of one sweep each would.
template <bool kQuiet>
inline RunStatus advance(Run& run) {
  RunRecord& record = run.record;
  RunLoop& loop = run.loop;
  // A 64-bit counter, so that CHECK_MAX = 2147483647 still ends.
  const int64_t first = loop.next;
  if (!loop.finished && first <= run.parameters.CHECK_MAX) {
    const int32_t checker = run.parameters.CHECKER;
    const QuietSweeps quiet = kQuiet ? quiet_sweeps_from(run, first) : QuietSweeps{first, false};
    if (!run.console_silent) console_write(message_sweep_counter, static_cast<int32_t>(first));
    // A test after every CHECKER-th sweep (0: none), the first of them the
    // engine's sweep test_first, counting sweep `first` as its 1.
    SweepLooks looks;
    const bool still_stops = run.protocol.stop == StopRule::kStill;
    const int64_t gap = still_stops ? 0 : checker < 0 ? -static_cast<int64_t>(checker) : checker;
    if (gap != 0) looks.test_first = (first + gap - 1) / gap * gap - first + 1;
    looks.test_every = gap;
    looks.repeats = quiet.watch;
    const SweepsDone done = sweep_many(quiet.last - first + 1, looks);
    if (still_stops && done.still_after != 0) {
      // Still: the sweep that changed nothing ends the run.
      const int64_t at = first - 1 + done.still_after;
      record.sweeps = at;
      if (done.flipped_in != 0 && done.flipped_in <= done.still_after) record.last_flip = first - 1 + done.flipped_in;
      loop.next = at + 1;
      record.tested = true;
      record.settled_at = at;
      return RunStatus::kSettled;
    }
    const int64_t i = first - 1 + done.sweeps;
    record.sweeps = i;
    if (done.flipped_in != 0) record.last_flip = first - 1 + done.flipped_in;
    loop.next = i + 1;
    // CHECKER is tested before it divides: 0 never does.
    record.tested = checker != 0 && i % checker == 0;
    if (done.settled) {
      record.settled_at = i;
      return RunStatus::kSettled;
    }
    // Nothing to watch for before the first state is remembered (most runs
    // settle before it).
    if (run.skip_repeats && (loop.remembered_at != 0 || i >= loop.next_remember) && skip_if_repeating(run, i)) {
      loop.finished = true;
    }
    return RunStatus::kRunning;
  }
  loop.finished = true;
  // A run that stops when still has no test to end on.
  record.tested = run.protocol.stop == StopRule::kTest;
  if (!record.tested) return RunStatus::kNotSettled;
  if (is_unsettled() == 0) {
    record.settled_at = record.sweeps;
    return RunStatus::kSettled;
  }
  return RunStatus::kNotSettled;
}

// A step; once the loop is over, no repeat is watched for any more.
template <bool kQuiet>
inline RunStatus step(Run& run) {
  const RunStatus status = advance<kQuiet>(run);
  if (status != RunStatus::kRunning) forget_network_state();
  return status;
}

}  // namespace

// A caller that steps may look at the network after every sweep.
RunStatus step_run_loop() { return step<false>(this_run()); }

int run_sweeps() {
  start_run_loop();
  Run& run = this_run();
  run.abandoned = false;
  RunStatus status;
  while ((status = step<true>(run)) == RunStatus::kRunning) {
    if (run.abandon != nullptr && run.abandon->load(std::memory_order_relaxed)) {
      run.abandoned = true;
      forget_network_state();
      return 1;
    }
  }
  return status == RunStatus::kSettled ? 0 : 1;
}

namespace {

// True iff every square has exactly two chosen moves (the walk's marks do
// not count).
bool every_square_on_two_moves() {
  std::vector<int32_t> link;
  std::vector<uint8_t> degree;
  list_chosen_links(&link, &degree);
  const int32_t n = this_run().parameters.N;
  for (int32_t s = 1; s <= n && static_cast<size_t>(s) < degree.size(); ++s) {
    if (degree[static_cast<size_t>(s)] != 2) return false;
  }
  return true;
}

}  // namespace

void report_settled() {
  console_print(message_cursor_position, 2, 1);
  Run& run = this_run();
  RunRecord& record = run.record;
  // Read before the walk: the degrees ignore its marks, but say it plainly.
  const bool on_two = run.protocol.stop == StopRule::kTest || every_square_on_two_moves();
  record.walk = trace_tour();
  record.solved = record.walk == 0 && on_two;
  console_print("%s", record.solved ? message_solved : message_local_minimum);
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

#include "study/study_run.h"

#include "control/console.h"
#include "control/run.h"

const char* form_name(Form form) {
  switch (form) {
    case Form::kUnsettled:
      return "";
    case Form::kCycles:
      return "cycles";
    case Form::kOther:
      return "other";
  }
  return "";
}

const char* end_name(End end) {
  switch (end) {
    case End::kSettled:
      return "";
    case End::kRepeats:
      return "repeats";
    case End::kDrifting:
      return "drifting";
  }
  return "";
}

RunRow study_run(const Parameters& p, uint32_t seed, bool join, ShapeScratch* scratch) {
  console_silence(true);
  // The moves as a list only for the join; the rest reads them square by
  // square off the network.
  const SeededRun run = run_seeded(p, seed, join);
  console_silence(false);
  RunRow row;
  row.parameters = p;
  row.board = BoardSize{p.NROW, p.NCOLUMN};
  row.seed = seed;
  row.protocol = this_run().protocol;
  row.sweeps = run.sweeps;
  row.settled_at = run.settled_at;
  row.outcome = run.outcome;
  row.last_flip = run.last_flip;
  const bool settled = run.settled_at >= 0;
  const ChosenShape shape = chosen_shape(p.N, settled ? &row.cycle_lengths : nullptr, scratch);
  row.unsettled_squares = shape.squares_off_two;
  if (settled) row.form = shape.cycles ? Form::kCycles : Form::kOther;
  if (join) {
    row.joined = true;
    row.closing = close_tour(p.NROW, p.NCOLUMN, run.moves, false);
  }
  if (run.settled_at < 0) {
    // The run loop found most repeats while it ran; the rest show when the
    // network sweeps on from where the run left it.
    row.period = run.period != 0 ? run.period : period_after_end(p.CHECK_MAX);
    row.end = row.period != 0 ? End::kRepeats : End::kDrifting;
  }
  return row;
}

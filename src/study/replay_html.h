// The animated run: one self-contained HTML page that replays a recorded
// run (replay.h) sweep by sweep.
//
// The page holds the record as JSON (the start and each sweep's flips) and
// a script that draws the board as inline SVG: the moves chosen after the
// shown sweep, those switched on and off by it highlighted, the sweeps at
// which the stability test ran marked on a strip under the slider, and
// after the last sweep the outcome (a tour as one path from its start, a
// local minimum's cycles each in a colour with a legend, or the squares
// that do not have two chosen moves). With the potentials recorded
// (record_bands) a switch shows every move in the colour of its neuron's
// potential against UTP and LTP. Controls: play/pause, step back and
// forward, first and last, a slider and the speed; keys Space, Left,
// Right, Home, End, + and -. `#sweep=K` in the address shows sweep K. The
// element with id "status" says "Sweep K of L: C chosen moves ...".
// Nothing is loaded from anywhere else.
#ifndef QUAVEL_STUDY_REPLAY_HTML_H_
#define QUAVEL_STUDY_REPLAY_HTML_H_

#include <string>

#include "study/move_shape.h"
#include "study/replay.h"
#include "study/seeded_run.h"

// The page for `replay`; `run` is the same run as the program reports it
// (its outcome) and `shape` what its final moves form.
std::string replay_html(const Replay& replay, const SeededRun& run, const MoveShape& shape);

// What a recorded run keeps: a page, chosen counts, a trace.
struct RecordedOutputs {
  bool html = false;
  bool counts = false;
  bool trace = false;
};

// "" when recording a run of `p` for `outputs` fits in the memory the
// machine can give, counting every sweep up to CHECK_MAX and as many flips
// as a record keeps; otherwise a sentence that says what it would take,
// for refusing before the run.
std::string replay_fits(const Parameters& p, const RecordedOutputs& outputs);

// Writes the trace of `replay` (the record of `run`, finish_recorded_run;
// trace_text) to `trace_path`, the page to `html_path` and the chosen
// counts (chosen_counts_text) to `counts_path`, each when not empty.
// Returns "" or the reason it failed (a record of flips that stopped short
// among them; the trace is written before that is said).
std::string write_replay_files(const Parameters& p, const SeededRun& run, const Replay& replay,
                               const std::string& html_path, const std::string& counts_path,
                               const std::string& trace_path);

#endif  // QUAVEL_STUDY_REPLAY_HTML_H_

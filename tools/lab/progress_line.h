// The lab's progress line for long work (batch, hunt), on standard error.
//
// On a terminal one line, rewritten in place about twice a second and
// cleared at the end; into a file (a batch job's log) a line every ten
// seconds and one at the end, for work that lasts that long; elsewhere (a
// pipe) nothing. --progress asks for the lines anywhere but on a terminal,
// the first at once; --no-progress for none.
#ifndef QUAVEL_LAB_PROGRESS_LINE_H_
#define QUAVEL_LAB_PROGRESS_LINE_H_

#include <cstdint>
#include <string>

#include "study/batch.h"
#include "study/hunt.h"

class ProgressLine {
 public:
  // `choice`: 1 for --progress, -1 for --no-progress, 0 for neither.
  explicit ProgressLine(int choice);
  ~ProgressLine();  // clears a terminal line still shown

  void show(const BatchProgress& progress);
  void show(const HuntProgress& progress, uint64_t tours_wanted);
  // Clears the terminal line (before other text goes to standard error).
  void clear();

 private:
  void put(const std::string& text, double seconds, bool last);

  enum class Mode { kOff, kTerminal, kLines };
  Mode mode_ = Mode::kOff;
  double shown_at_ = -1;  // seconds of the last line put; -1: none yet
  bool on_screen_ = false;
  bool quiet_start_ = false;  // no line before ten seconds, and no last line without an earlier one
  bool printed_ = false;      // a line was written
};

// "12 s", "3 min 5 s", "2 h 10 min": a time for people.
std::string duration_text(double seconds);

#endif  // QUAVEL_LAB_PROGRESS_LINE_H_

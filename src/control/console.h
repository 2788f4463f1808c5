// Console output.
//
// Text goes to standard output. When that is a terminal, each print call's
// text reaches it before the call returns, so the sweep counter shows while
// the run goes on; when it is redirected the text is buffered and complete
// when the process ends. A run may send its console text elsewhere (a
// string, or nowhere) so that tools can run the program's stages quietly;
// with no current run, text goes to standard output.
#ifndef QUAVEL_CONTROL_CONSOLE_H_
#define QUAVEL_CONTROL_CONSOLE_H_

#include <string>

#include "control/run.h"

// Prints printf-style text on the current run's console.
void console_write(const char* format, ...) __attribute__((format(printf, 1, 2)));

// True while the current run's console text is dropped (console_silence).
inline bool console_is_silent() {
  const Run* run = current_run;
  return run != nullptr && run->console_silent;
}

#if defined(__GNUC__) && !defined(__clang__)
// The same as console_write; a silenced console costs the caller one test
// (the run loop prints once per sweep), not a call.
__attribute__((always_inline, format(printf, 1, 2))) inline void console_print(const char* format, ...) {
  if (!console_is_silent()) console_write(format, __builtin_va_arg_pack());
}
#else
void console_print(const char* format, ...) __attribute__((format(printf, 1, 2)));
#endif

// Sends the current run's console text to the end of *capture; nullptr
// sends it to standard output again.
void console_capture(std::string* capture);

// While on, the current run's console text is dropped without being
// formatted.
void console_silence(bool on);

// Writes out whatever standard output holds.
void console_flush();

#endif  // QUAVEL_CONTROL_CONSOLE_H_

// Console output and the fatal exit.
//
// Text goes to standard output. When that is a terminal, each print call's
// text reaches it before the call returns, so the sweep counter shows while
// the run goes on; when it is redirected the text is buffered and complete
// when the process ends. A thread may send its console text elsewhere (a
// string, or nowhere) so that tools can run the program's stages quietly.
#ifndef QUAVEL_CONTROL_CONSOLE_H_
#define QUAVEL_CONTROL_CONSOLE_H_

#include <string>

// Prints printf-style text on this thread's console.
void console_write(const char* format, ...) __attribute__((format(printf, 1, 2)));

// True while this thread's console text is dropped (console_silence).
extern thread_local constinit bool console_silenced;

#if defined(__GNUC__) && !defined(__clang__)
// The same as console_write; a silenced console costs the caller one test
// (the run loop prints once per sweep), not a call.
__attribute__((always_inline, format(printf, 1, 2))) inline void console_print(const char* format, ...) {
  if (!console_silenced) console_write(format, __builtin_va_arg_pack());
}
#else
void console_print(const char* format, ...) __attribute__((format(printf, 1, 2)));
#endif

// Prints the message on standard output and ends the process with status 1
// at once: no memory is released, no key is awaited.
[[noreturn]] void fail_and_exit(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Sends this thread's console text to the end of *capture; nullptr sends it
// to standard output again.
void console_capture(std::string* capture);

// While on, this thread's console text is dropped without being formatted.
void console_silence(bool on);

// Writes out whatever standard output holds.
void console_flush();

#endif  // QUAVEL_CONTROL_CONSOLE_H_

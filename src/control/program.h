// The program's entry and lifecycle.
#ifndef QUAVEL_CONTROL_PROGRAM_H_
#define QUAVEL_CONTROL_PROGRAM_H_

// Runs the program's stages once each, in order, on a run record of its
// own: parameters, move graph, network start, run loop and report, release
// of the three matrices, key wait. Returns the exit status, 0; a fatal
// failure (the parameter file cannot be read, memory is refused) ends the
// process with its message and status 1 instead: this is the one place
// that ends it. argc counts the program's own name. When standard output is
// a terminal the run starts on a cleared screen and the program ends with a
// line end after the key wait; redirected output has neither.
int run_program(int argc, char** argv);

// When standard output is a terminal, clears the screen (cursor home) so
// that the run's counter on row 1 and its walk from row 2 land over no old
// text; redirected output gets nothing. Called before the first sweep.
void clear_screen_for_run();

// When standard output is a terminal, a line end after the result message
// (which has none), so that what comes next starts on a fresh line.
void end_on_fresh_line();

// Prints the message on standard output and ends the process with status 1
// at once: no memory is released, no key is awaited.
[[noreturn]] void fail_and_exit(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Waits for one key at the controlling terminal (never standard input) in
// raw mode and discards it; a key typed during the run ends it at once.
// Returns at once when there is no terminal or this is a background job.
void wait_key();

#endif  // QUAVEL_CONTROL_PROGRAM_H_

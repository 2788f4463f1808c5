// The controlling terminal: whether standard output goes to one, and one
// key read from it in raw mode. None of these functions ends the program.
#ifndef QUAVEL_PLATFORM_TERMINAL_H_
#define QUAVEL_PLATFORM_TERMINAL_H_

// True iff standard output is a terminal (asked once, then remembered).
bool output_is_terminal();

// Opens the controlling terminal (/dev/tty, never standard input) for a key
// read. Returns its descriptor, or -1 when there is none or when this process
// is not in the terminal's foreground process group (a background job must
// neither wait nor be stopped).
int open_terminal();

// Saves the terminal's settings and switches it to raw input: no echo, no
// line editing, no signal keys (Ctrl+C arrives as byte 3), no flow control,
// 8-bit bytes. Keys typed earlier and not yet read stay readable. Until
// leave_raw_mode, SIGTERM, SIGHUP, SIGINT and SIGQUIT restore the saved
// settings before they end the process, SIGTSTP restores them before the
// process stops, and SIGCONT makes the terminal raw again. Returns 0, or -1
// when the terminal would not change (nothing was changed then).
int enter_raw_mode(int fd);

// Reads one key: one byte, a whole character of several bytes (in the
// encoding of the build's messages), or a whole escape sequence (cursor,
// function and editing keys, also with Alt), so that none of its bytes are
// left for the shell. Returns 0 when a key was read, -1 when the read failed
// or found the end.
int read_key(int fd);

// Restores the settings saved by enter_raw_mode and the signal handlers.
void leave_raw_mode(int fd);

void close_terminal(int fd);

#endif  // QUAVEL_PLATFORM_TERMINAL_H_

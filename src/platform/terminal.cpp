#include "platform/terminal.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace {

// State shared with the signal handlers while the terminal is raw.
struct termios saved_settings;  // as found, restored at the end and on a stop
struct termios raw_settings;    // the key wait's, entered again on a continue
volatile sig_atomic_t raw_fd = -1;  // terminal in raw mode, -1 when none

// Signals that end the process: the terminal is put back first.
constexpr int kRestoredSignals[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT};
constexpr size_t kRestoredCount = sizeof kRestoredSignals / sizeof kRestoredSignals[0];
struct sigaction saved_actions[kRestoredCount];
// Job control: stopped, the terminal is put back for the shell; continued,
// it is raw again, as full-screen programs do.
struct sigaction saved_stop_action;
struct sigaction saved_continue_action;
struct sigaction stop_action;

// Every signal whose handler is set here, blocked while any of them runs so
// that they do not interleave their terminal changes.
sigset_t handled_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal_number : kRestoredSignals) sigaddset(&set, signal_number);
  sigaddset(&set, SIGTSTP);
  sigaddset(&set, SIGCONT);
  return set;
}

// Puts the terminal back, then lets the signal end the process as it would
// have: the default action, re-raised.
void restore_and_reraise(int signal_number) {
  if (raw_fd >= 0) tcsetattr(raw_fd, TCSANOW, &saved_settings);
  raw_fd = -1;
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signal_number, &action, nullptr);
  raise(signal_number);
}

// Set while stop_with_terminal_restored stops the process: its own end
// enters raw mode again, not the SIGCONT handler.
volatile sig_atomic_t stopping = 0;

// SIGTSTP: puts the terminal back and stops as the default action would.
// Once continued (or when the stop was dropped, as it is for a process
// group with no shell to continue it), the wait goes on in raw mode.
//
// From the stop until the handler is set again, SIGTSTP takes its default
// action: a second stop then must find the terminal as the shell left it.
// So the terminal goes raw only after SIGTSTP is blocked and its handler
// set again; a stop that comes meanwhile waits for the handler.
void stop_with_terminal_restored(int) {
  const int saved_errno = errno;
  if (raw_fd >= 0) tcsetattr(raw_fd, TCSANOW, &saved_settings);
  struct sigaction stop {};
  stop.sa_handler = SIG_DFL;
  sigemptyset(&stop.sa_mask);
  sigaction(SIGTSTP, &stop, nullptr);
  raise(SIGTSTP);  // pending until unblocked: SIGTSTP is blocked in its own handler
  sigset_t tstp;
  sigemptyset(&tstp);
  sigaddset(&tstp, SIGTSTP);
  stopping = 1;
  sigprocmask(SIG_UNBLOCK, &tstp, nullptr);  // the process stops here
  sigprocmask(SIG_BLOCK, &tstp, nullptr);
  sigaction(SIGTSTP, &stop_action, nullptr);
  stopping = 0;
  if (raw_fd >= 0) tcsetattr(raw_fd, TCSANOW, &raw_settings);
  errno = saved_errno;
}

// SIGCONT: raw mode again, whatever the shell did to the terminal while the
// process was stopped (also after SIGSTOP, which cannot be caught).
void enter_raw_mode_again(int) {
  const int saved_errno = errno;
  if (raw_fd >= 0 && stopping == 0) tcsetattr(raw_fd, TCSANOW, &raw_settings);
  errno = saved_errno;
}

// Waits up to `milliseconds` for a byte; returns it, or -1 when none came.
int read_byte_within(int fd, int milliseconds) {
  struct pollfd ready {fd, POLLIN, 0};
  int got;
  do {
    got = poll(&ready, 1, milliseconds);
  } while (got < 0 && errno == EINTR);
  if (got <= 0) return -1;
  unsigned char byte;
  ssize_t n;
  do {
    n = read(fd, &byte, 1);
  } while (n < 0 && errno == EINTR);
  return n == 1 ? byte : -1;
}

// The rest of a key's bytes follow its first within a few milliseconds,
// even over a slow link; a lone ESC (the Escape key) has nothing behind it.
constexpr int kSequenceGapMs = 100;

// How many bytes follow `lead` in one character of the terminal's encoding,
// the one the messages are written in: UTF-8, or Shift_JIS.
int trail_byte_count(int lead) {
#if QUAVEL_SHIFT_JIS
  return (lead >= 0x81 && lead <= 0x9f) || (lead >= 0xe0 && lead <= 0xfc) ? 1 : 0;
#else
  if (lead >= 0xc2 && lead <= 0xdf) return 1;
  if (lead >= 0xe0 && lead <= 0xef) return 2;
  if (lead >= 0xf0 && lead <= 0xf4) return 3;
  return 0;
#endif
}

// Consumes the rest of a character whose first byte was `lead`.
void consume_character(int fd, int lead) {
  for (int left = trail_byte_count(lead); left > 0; --left) {
    if (read_byte_within(fd, kSequenceGapMs) < 0) return;
  }
}

// Consumes what follows an ESC:
// - "[" starts a control sequence (cursor, editing and function keys, with
//   their modifiers) that ends with a byte from '@' to '~'; the Linux
//   console's F1 to F5 are "[[" and one letter.
// - "O" starts a single-shift sequence: modifier digits, then one byte.
// - A second ESC is Alt with a cursor or function key on terminals that send
//   Alt as an ESC before the key's own bytes (once, not again after Alt).
// - Any other byte is Alt with a key: that character is the sequence's last.
void consume_escape_sequence(int fd, bool after_alt) {
  const int introducer = read_byte_within(fd, kSequenceGapMs);
  if (introducer == '[') {
    int c = read_byte_within(fd, kSequenceGapMs);
    if (c == '[') {
      read_byte_within(fd, kSequenceGapMs);
      return;
    }
    while (c >= 0 && (c < '@' || c > '~')) c = read_byte_within(fd, kSequenceGapMs);
  } else if (introducer == 'O') {
    int c;
    do {
      c = read_byte_within(fd, kSequenceGapMs);
    } while (c >= '0' && c <= '?');
  } else if (introducer == 0x1b && !after_alt) {
    consume_escape_sequence(fd, true);
  } else if (introducer >= 0) {
    consume_character(fd, introducer);
  }
}

}  // namespace

bool output_is_terminal() {
  static const bool is_terminal = isatty(STDOUT_FILENO) == 1;
  return is_terminal;
}

int open_terminal() {
  int fd;
  do {
    fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  if (tcgetpgrp(fd) != getpgrp()) {
    close(fd);
    return -1;
  }
  return fd;
}

int enter_raw_mode(int fd) {
  struct termios settings;
  if (tcgetattr(fd, &settings) != 0) return -1;
  saved_settings = settings;
  settings.c_iflag &= ~static_cast<tcflag_t>(BRKINT | ICRNL | INPCK | ISTRIP | IXON);
  settings.c_cflag |= CS8;
  settings.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON | IEXTEN | ISIG);
  settings.c_cc[VMIN] = 1;
  settings.c_cc[VTIME] = 0;
  raw_settings = settings;

  struct sigaction action {};
  action.sa_handler = restore_and_reraise;
  action.sa_mask = handled_signals();
  raw_fd = fd;
  for (size_t i = 0; i < kRestoredCount; ++i) sigaction(kRestoredSignals[i], &action, &saved_actions[i]);
  stop_action = action;
  stop_action.sa_handler = stop_with_terminal_restored;
  sigdelset(&stop_action.sa_mask, SIGCONT);  // continuing runs its handler
  sigaction(SIGTSTP, &stop_action, &saved_stop_action);
  struct sigaction continue_action = action;
  continue_action.sa_handler = enter_raw_mode_again;
  sigaction(SIGCONT, &continue_action, &saved_continue_action);
  // TCSANOW, not TCSAFLUSH: keys typed during the run must stay readable.
  if (tcsetattr(fd, TCSANOW, &settings) != 0) {
    leave_raw_mode(fd);
    return -1;
  }
  return 0;
}

int read_key(int fd) {
  unsigned char byte;
  ssize_t n;
  do {
    n = read(fd, &byte, 1);
  } while (n < 0 && errno == EINTR);
  if (n != 1) return -1;
  if (byte == 0x1b) {
    consume_escape_sequence(fd, false);
  } else {
    consume_character(fd, byte);
  }
  return 0;
}

void leave_raw_mode(int fd) {
  // With the handlers' signals held back, none can find the terminal
  // restored but raw_fd still set (SIGCONT would make it raw again) or the
  // reverse; any that came meanwhile meet the process's own actions.
  const sigset_t hold = handled_signals();
  sigset_t before;
  sigprocmask(SIG_BLOCK, &hold, &before);
  tcsetattr(fd, TCSANOW, &saved_settings);
  raw_fd = -1;
  for (size_t i = 0; i < kRestoredCount; ++i) sigaction(kRestoredSignals[i], &saved_actions[i], nullptr);
  sigaction(SIGTSTP, &saved_stop_action, nullptr);
  sigaction(SIGCONT, &saved_continue_action, nullptr);
  sigprocmask(SIG_SETMASK, &before, nullptr);
}

void close_terminal(int fd) { close(fd); }

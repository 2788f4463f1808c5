// Running the program on a pseudo-terminal, for tests of the key wait.
//
// The test holds the master side: it reads there what the program prints
// (and what the terminal echoes) and types keys there. The program gets the
// slave side as standard input, output and error and, in the usual role, as
// its controlling terminal. The test keeps the slave side open too, so the
// terminal outlives the program: its settings and any input nobody read can
// be inspected after the program has ended.
#ifndef QUAVEL_TESTS_SUPPORT_PTY_H_
#define QUAVEL_TESTS_SUPPORT_PTY_H_

#include <sys/types.h>
#include <termios.h>

#include <string>
#include <vector>

// Where the program stands towards the terminal.
enum class TerminalRole {
  kForeground,             // controlling terminal, in its foreground process group (a shell's job)
  kBackground,             // controlling terminal, in a process group that is not the foreground one
  kNoControllingTerminal,  // a session of its own without one; descriptors 0 to 2 are still the terminal
  kForegroundJob,          // the foreground job of a shell: its own process group, which job control can stop
};

struct PtyOptions {
  std::string directory;  // working directory; empty: the current one
  int stdin_fd = -1;      // descriptor to give as standard input; -1: the terminal
  int stdout_fd = -1;     // descriptor to give as standard output; -1: the terminal
  TerminalRole role = TerminalRole::kForeground;
  // Keys typed on the terminal before the program starts. The terminal is
  // in its usual mode then: the constructor waits until their echo has come
  // back, so that they are known to be in the input queue, not in flight.
  std::string typed_before_start;
};

struct PtyExit {
  int status = -1;       // exit status, -1 when ended by a signal or stopped
  int signal = 0;        // the signal that ended it, 0 when it exited
  bool stopped = false;  // stopped by job control (roles other than foreground)
};

// One run of a program on a fresh pseudo-terminal. In the roles other than
// foreground a small helper process stays the terminal's session leader and
// foreground job, runs the program as its child in the role asked for, and
// passes its end on; a stopped program is killed and reported as stopped,
// except in the job role, where a stop is for the test to continue, as a
// shell's `fg` would. (The program alone in the foreground role leads its
// session, a process group that SIGTSTP does not stop.)
class PtyProcess {
 public:
  // Starts argv (argv[0] is the executable's path). Throws when it cannot.
  explicit PtyProcess(const std::vector<std::string>& argv, const PtyOptions& options = {});
  // Kills the program if it still runs, and closes both sides.
  ~PtyProcess();
  PtyProcess(const PtyProcess&) = delete;
  PtyProcess& operator=(const PtyProcess&) = delete;

  // The process that runs the program: in the roles other than foreground
  // and job this is the helper.
  pid_t pid() const { return program_pid_; }

  // Everything read from the master side so far.
  const std::string& output() const { return output_; }

  // Reads output until `text` appears in it; false when it did not within
  // the time, or the program ended without printing it.
  bool wait_for_output(const std::string& text, double timeout_seconds);

  // Reads output until the terminal is in non-canonical mode (the program is
  // waiting for its key); false when that did not happen within the time.
  // Looks every `pause_milliseconds`; 0: without pausing, so that what the
  // caller does next follows the change at once.
  bool wait_for_raw_mode(double timeout_seconds, int pause_milliseconds = 5);

  // Writes the bytes on the master side, as keys typed at the terminal.
  void type(const std::string& keys);

  // Reads the output a little at a time until `text` appears, then stops the
  // program (SIGSTOP): it is then at most a terminal buffer's worth of output
  // past that text. False when the text does not come within the time.
  bool stop_at_output(const std::string& text, double timeout_seconds);

  // Reads the output until none has come for `quiet_milliseconds`: with
  // the program stopped, its output is then all read and the terminal has
  // room for an echo (which it holds back while its output is full).
  void drain(int quiet_milliseconds);

  // Sends the signal to pid().
  void send_signal(int signal_number);

  // Waits until the program is stopped by job control; false when it was
  // not within the time.
  bool wait_for_stop(double timeout_seconds);

  // Closes the master side: the terminal hangs up. output() stops growing.
  void hang_up();

  // Waits for the program to end, reading its output meanwhile. Returns
  // false (after killing it with SIGKILL) when it did not end in time.
  bool wait_exit(double timeout_seconds, PtyExit* result);

  // True iff the program has not ended yet (after a short read of output).
  bool running();

  // The terminal's settings now, read on the slave side.
  struct termios settings() const;

  // Changes the terminal's settings, as a shell does while a job is stopped.
  void set_settings(const struct termios& settings);

  // The settings the terminal had before the program started.
  const struct termios& settings_before() const { return before_; }

  // After the program ended: the typed bytes that nobody read. Switches the
  // terminal to non-canonical input to get them, so read settings() first.
  std::string unread_input();

 private:
  // Reads what the master side has within `milliseconds`; false when the
  // master side is closed or the terminal has hung up.
  bool pump(int milliseconds);
  bool reap(int options);

  pid_t pid_ = -1;          // the child the test started: the program, or the helper
  pid_t program_pid_ = -1;  // the program's process
  int master_ = -1;
  int slave_ = -1;
  bool ended_ = false;
  int wait_status_ = 0;
  TerminalRole role_ = TerminalRole::kForeground;
  std::string output_;
  struct termios before_ {};
};

// Whether two settings agree in every field a program may change: the four
// flag words, the control characters and the speeds.
bool same_settings(const struct termios& a, const struct termios& b);

// The settings in readable form, for failure messages.
std::string describe_settings(const struct termios& settings);

// The text as a terminal in its usual mode shows it: its output processing
// turns each line feed into a carriage return and a line feed.
std::string on_terminal(const std::string& text);

#endif  // QUAVEL_TESTS_SUPPORT_PTY_H_

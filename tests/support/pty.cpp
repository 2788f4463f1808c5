/*
 * Runs a program on a pseudo-terminal while the test plays the user. The test holds both ends: it
 * types and collects output_ through the master, and reads or changes the settings through the
 * slave. In roles other than foreground a helper leads the session and runs the program as its
 * child. pid_ is the process to reap and program_pid_ the one that gets signals; they differ only
 * for a foreground job. The waiting methods keep reading the master, since a full terminal would
 * block the program.
 */
#include "support/pty.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utmp.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace {

// Exit statuses the helper process uses to pass on how the program ended.
constexpr int kHelperStopped = 125;     // the program was stopped (and then killed)
// A program ended by signal 15 makes the helper exit with 143, which wait_exit turns back into 15.
constexpr int kHelperSignalBase = 128;  // 128 + the signal that ended the program

using Clock = std::chrono::steady_clock;

Clock::time_point deadline_after(double seconds) {
  return Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

// In the roles other than foreground: runs the program as a child in the
// role asked for, tells the test its process id through `report_fd`, and
// ends the way the program ended. Never returns.
[[noreturn]] void run_helper(char* const* args, TerminalRole role, int report_fd) {
  const bool job = role == TerminalRole::kForegroundJob;
  pid_t program = fork();
  if (program < 0) _exit(126);
  if (program == 0) {
    if (role == TerminalRole::kBackground || job) {
      setpgid(0, 0);  // a job of the session of its own
    } else {
      setsid();  // a new session has no controlling terminal
    }
    if (job) {
      // Takes the terminal as a shell gives it to a job; from a background
      // group that needs SIGTTOU held back.
      sigset_t ttou;
      sigemptyset(&ttou);
      sigaddset(&ttou, SIGTTOU);
      sigset_t before;
      sigprocmask(SIG_BLOCK, &ttou, &before);
      if (tcsetpgrp(STDIN_FILENO, getpid()) != 0) _exit(126);
      // The signal mask survives execv, so without this the program would start with SIGTTOU
      // blocked.
      sigprocmask(SIG_SETMASK, &before, nullptr);
    }
    execv(args[0], args);
    _exit(127);
  }
  if (role == TerminalRole::kBackground || job) setpgid(program, program);  // whichever side gets there first
  if (write(report_fd, &program, sizeof program) != static_cast<ssize_t>(sizeof program)) _exit(126);
  close(report_fd);
  int status = 0;
  // A job's stops are the test's to continue: only its end is waited for.
  while (waitpid(program, &status, job ? 0 : WUNTRACED) < 0) {
    if (errno != EINTR) _exit(126);
  }
  // A background program that touches the terminal can be stopped by the kernel and would then
  // never end by itself. It is killed and collected here, and the special status tells wait_exit
  // that a stop came first.
  if (WIFSTOPPED(status)) {
    kill(program, SIGKILL);
    waitpid(program, &status, 0);
    _exit(kHelperStopped);
  }
  if (WIFSIGNALED(status)) _exit(kHelperSignalBase + WTERMSIG(status));
  _exit(WEXITSTATUS(status));
}

}  // namespace

PtyProcess::PtyProcess(const std::vector<std::string>& argv, const PtyOptions& options) : role_(options.role) {
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);

  if (openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) {
    throw std::runtime_error(std::string("openpty failed: ") + std::strerror(errno));
  }
  // Taken before the program starts, so that later settings can be compared with the untouched
  // ones.
  if (tcgetattr(slave_, &before_) != 0) throw std::runtime_error("tcgetattr failed on a new terminal");
  if (!options.typed_before_start.empty()) {
    const std::string& keys = options.typed_before_start;
    if (write(master_, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size())) {
      throw std::runtime_error("cannot type on a new terminal");
    }
    // The terminal handles typed bytes a moment later; their echo says it has.
    while (output_.size() < keys.size()) {
      struct pollfd ready {master_, POLLIN, 0};
      if (poll(&ready, 1, 10000) <= 0) throw std::runtime_error("no echo of the keys typed before the start");
      char buffer[256];
      const ssize_t got = read(master_, buffer, sizeof buffer);
      if (got > 0) output_.append(buffer, static_cast<size_t>(got));
    }
  }
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    close(master_);
    // A new session with the slave side as its controlling terminal and as
    // descriptors 0 to 2.
    if (login_tty(slave_) != 0) _exit(126);
    if (options.stdin_fd >= 0) dup2(options.stdin_fd, STDIN_FILENO);
    if (options.stdout_fd >= 0) dup2(options.stdout_fd, STDOUT_FILENO);
    if (!options.directory.empty() && chdir(options.directory.c_str()) != 0) _exit(126);
    if (options.role != TerminalRole::kForeground) run_helper(args.data(), options.role, report[1]);
    execv(args[0], args.data());
    _exit(127);
  }
  // With the parent's write end closed, the read below returns 0 instead of hanging if the helper
  // ends without reporting.
  close(report[1]);
  program_pid_ = pid_;
  if (options.role != TerminalRole::kForeground) {
    pid_t program = -1;
    ssize_t got;
    do {
      got = read(report[0], &program, sizeof program);
    } while (got < 0 && errno == EINTR);
    // The read makes the constructor wait for the helper's fork in each of its roles, but only a
    // job's id is kept; otherwise program_pid_ stays that of the helper.
    if (got == static_cast<ssize_t>(sizeof program) && (options.role == TerminalRole::kForegroundJob)) {
      program_pid_ = program;
    }
  }
  close(report[0]);
  // Programs started later by the test must not inherit this terminal, as an extra open master
  // would keep hang_up from taking effect.
  fcntl(master_, F_SETFD, FD_CLOEXEC);
  fcntl(slave_, F_SETFD, FD_CLOEXEC);
  // pump reads until nothing is left, which needs a read that fails with EAGAIN rather than
  // waiting.
  fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
}

PtyProcess::~PtyProcess() {
  if (!ended_) {
    // Killing the helper does not end its child, so a job is killed first, by its own id.
    if (program_pid_ != pid_) kill(program_pid_, SIGKILL);
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (master_ >= 0) close(master_);
  close(slave_);
}

// Waits up to the given time for output, then takes all there is. False means that the master is
// closed or can give no more; a timeout returns true, so callers have to watch their own
// deadlines.
bool PtyProcess::pump(int milliseconds) {
  if (master_ < 0) return false;
  struct pollfd ready {master_, POLLIN, 0};
  if (poll(&ready, 1, milliseconds) <= 0) return true;
  char buffer[65536];
  for (;;) {
    ssize_t got = read(master_, buffer, sizeof buffer);
    if (got > 0) {
      output_.append(buffer, static_cast<size_t>(got));
      continue;
    }
    return got < 0 && (errno == EAGAIN || errno == EINTR);
  }
}

// A child can be waited for only once, so ended_ remembers the success and wait_status_ keeps the
// result for wait_exit. WNOHANG makes this a poll, 0 makes it block.
bool PtyProcess::reap(int options) {
  if (ended_) return true;
  pid_t got = waitpid(pid_, &wait_status_, options);
  if (got == pid_) ended_ = true;
  return ended_;
}

bool PtyProcess::running() {
  pump(0);
  return !reap(WNOHANG);
}

// The search covers everything shown since the start, so a text that appeared before the call
// matches at once.
bool PtyProcess::wait_for_output(const std::string& text, double timeout_seconds) {
  const auto deadline = deadline_after(timeout_seconds);
  while (output_.find(text) == std::string::npos) {
    if (Clock::now() > deadline) return false;
    if (reap(WNOHANG)) {
      // What it wrote last may still be on its way through the terminal.
      for (int i = 0; i < 5; ++i) pump(20);
      return output_.find(text) != std::string::npos;
    }
    pump(10);
  }
  return true;
}

bool PtyProcess::wait_for_raw_mode(double timeout_seconds, int pause_milliseconds) {
  const auto deadline = deadline_after(timeout_seconds);
  for (;;) {
    // Raw mode is recognised by line-wise input (ICANON) being off, whatever the other flags say.
    if ((settings().c_lflag & ICANON) == 0) return true;
    if (Clock::now() > deadline || reap(WNOHANG)) return false;
    pump(pause_milliseconds);
  }
}

void PtyProcess::type(const std::string& keys) {
  size_t done = 0;
  while (done < keys.size()) {
    ssize_t wrote = write(master_, keys.data() + done, keys.size() - done);
    if (wrote > 0) {
      done += static_cast<size_t>(wrote);
    } else if (wrote < 0 && errno != EAGAIN && errno != EINTR) {
      throw std::runtime_error(std::string("typing failed: ") + std::strerror(errno));
    } else {
      // Reached when the terminal takes no more bytes for now; reading its output lets the program
      // run on and consume input.
      pump(5);  // the program's output may be what holds the terminal up
    }
  }
}

bool PtyProcess::stop_at_output(const std::string& text, double timeout_seconds) {
  const auto deadline = deadline_after(timeout_seconds);
  char buffer[1024];
  // Reads at most 1024 bytes between searches instead of calling pump, which could swallow much
  // later output before the text is noticed and the stop sent.
  while (output_.find(text) == std::string::npos) {
    if (Clock::now() > deadline || master_ < 0) return false;
    struct pollfd ready {master_, POLLIN, 0};
    if (poll(&ready, 1, 10) <= 0) continue;
    const ssize_t got = read(master_, buffer, sizeof buffer);
    if (got > 0) output_.append(buffer, static_cast<size_t>(got));
  }
  kill(program_pid_, SIGSTOP);
  return true;
}

// Returns once a whole interval passes without new output; a program that keeps printing keeps
// this waiting.
void PtyProcess::drain(int quiet_milliseconds) {
  size_t before;
  do {
    before = output_.size();
    pump(quiet_milliseconds);
  } while (output_.size() != before);
}

void PtyProcess::send_signal(int signal_number) { kill(program_pid_, signal_number); }

bool PtyProcess::wait_for_stop(double timeout_seconds) {
  const auto deadline = deadline_after(timeout_seconds);
  const std::string stat_path = "/proc/" + std::to_string(program_pid_) + "/stat";
  for (;;) {
    // The state is the field after the command's name in parentheses.
    char text[512] = {};
    if (FILE* file = std::fopen(stat_path.c_str(), "re")) {
      const size_t got = std::fread(text, 1, sizeof text - 1, file);
      text[got] = '\0';
      std::fclose(file);
    }
    // The last parenthesis is the right one, since a command name may contain some itself: in "12
    // (a) b) T" the state is T. If the file could not be opened the text is empty and nothing is
    // found.
    const char* name_end = std::strrchr(text, ')');
    if (name_end != nullptr && name_end[1] == ' ' && name_end[2] == 'T') return true;
    if (Clock::now() > deadline || reap(WNOHANG)) return false;
    pump(5);
  }
}

void PtyProcess::hang_up() {
  // Output still unread is lost when the master closes, so it is fetched first.
  pump(0);
  close(master_);
  // The value -1 tells pump, stop_at_output, wait_exit and the destructor that the terminal is
  // gone.
  master_ = -1;
}

bool PtyProcess::wait_exit(double timeout_seconds, PtyExit* result) {
  const auto deadline = deadline_after(timeout_seconds);
  while (!reap(WNOHANG)) {
    if (Clock::now() > deadline) {
      // On a timeout the process is killed and reaped, and *result is left as it was.
      kill(pid_, SIGKILL);
      reap(0);
      return false;
    }
    if (master_ >= 0) {
      pump(10);
    } else {
      // After a hang-up pump returns at once, so a sleep of 10 ms keeps this loop from spinning.
      usleep(10000);
    }
  }
  drain(20);

  *result = PtyExit{};
  if (WIFSIGNALED(wait_status_)) {
    result->signal = WTERMSIG(wait_status_);
  } else if (WIFEXITED(wait_status_)) {
    int status = WEXITSTATUS(wait_status_);
    // Only a helper's statuses carry these codes. A foreground program that exits with 125 or 137
    // itself is reported with that plain status.
    if (role_ != TerminalRole::kForeground && status == kHelperStopped) {
      result->stopped = true;
    } else if (role_ != TerminalRole::kForeground && status > kHelperSignalBase) {
      result->signal = status - kHelperSignalBase;
    } else {
      result->status = status;
    }
  }
  return true;
}

// Asks the slave end, which the test keeps open, so the settings can still be read after the
// program has ended.
struct termios PtyProcess::settings() const {
  struct termios now {};
  if (tcgetattr(slave_, &now) != 0) throw std::runtime_error(std::string("tcgetattr failed: ") + std::strerror(errno));
  return now;
}

void PtyProcess::set_settings(const struct termios& settings) {
  if (tcsetattr(slave_, TCSANOW, &settings) != 0) throw std::runtime_error(std::string("tcsetattr failed: ") + std::strerror(errno));
}

std::string PtyProcess::unread_input() {
  struct termios raw = settings();
  // Without line-wise input, typed bytes can be read even when no newline follows them. The
  // terminal stays in this mode afterwards, so settings of interest have to be read before this
  // call.
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  raw.c_cc[VMIN] = 0;  // a read returns at once, with whatever is there
  raw.c_cc[VTIME] = 0;
  if (tcsetattr(slave_, TCSANOW, &raw) != 0) throw std::runtime_error("tcsetattr failed");
  std::string unread;
  char buffer[256];
  for (ssize_t got; (got = read(slave_, buffer, sizeof buffer)) > 0;) unread.append(buffer, static_cast<size_t>(got));
  return unread;
}

// Goes field by field because a comparison of the whole structs could also compare padding bytes.
bool same_settings(const struct termios& a, const struct termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
         a.c_line == b.c_line && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 &&
         cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b);
}

std::string describe_settings(const struct termios& settings) {
  char text[128];
  std::snprintf(text, sizeof text, "iflag %#o oflag %#o cflag %#o lflag %#o", settings.c_iflag, settings.c_oflag,
                settings.c_cflag, settings.c_lflag);
  std::string result = text;
  result += " cc";
  for (cc_t c : settings.c_cc) {
    result += ' ';  // not " " + std::to_string(c): a false -Wrestrict warning from g++ 12 when optimising
    result += std::to_string(c);
  }
  return result;
}

// Mirrors a terminal's usual output processing, which sends a carriage return before each newline:
// "a\nb" is shown as "a\r\nb".
std::string on_terminal(const std::string& text) {
  std::string shown;
  for (char c : text) {
    if (c == '\n') shown += '\r';
    shown += c;
  }
  return shown;
}

// The key wait at a real terminal, with a pseudo-terminal standing in for it.
//
// At a terminal a key is the bytes it sends. Shift, Ctrl, Alt or Caps Lock
// pressed alone send nothing, so there is no such event to skip and no case
// for it here.
#include "control/program.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/encoding.h"
#include "support/process.h"
#include "support/pty.h"

namespace {

// Seconds after which a wait that should have ended counts as hung.
constexpr double kHang = 30;

// A short run: six by six, at most 20 sweeps.
const std::string kShort =
    "NROW      = 6\nNCOLUMN   = 6\nA         = 1\nUTP       = 3\nLTP       = -3\n"
    "UMAX      = 10\nUMIN      = -10\nCHECKER   = 10\nCHECK_MAX = 20\n";
// A run long enough to type during it: thirty by thirty, 100000 sweeps with
// no test before the last, each sweep counted on the terminal.
const std::string kLong =
    "NROW      = 30\nNCOLUMN   = 30\nA         = 1\nUTP       = 3\nLTP       = -3\n"
    "UMAX      = 10\nUMIN      = -10\nCHECKER   = 0\nCHECK_MAX = 100000\n";

const std::string kCursor = "\x1b[2;1H";  // printed once, before the result

// The end of the output, for failure messages (a long run prints megabytes).
std::string tail(const std::string& output) {
  return output.size() <= 300 ? output : "..." + output.substr(output.size() - 300);
}

// A directory holding short.cfg and long.cfg.
std::string make_run_directory() {
  const std::string dir = make_temp_directory();
  write_file(dir + "/short.cfg", kShort);
  write_file(dir + "/long.cfg", kLong);
  return dir;
}

PtyOptions in_directory(const std::string& dir) {
  PtyOptions options;
  options.directory = dir;
  return options;
}

// Checks that the program ended with status 0 and left the terminal as it
// found it, with exactly `left` unread.
void expect_clean_end(PtyProcess& p, const std::string& name, const std::string& left) {
  PtyExit end;
  ASSERT_TRUE(p.wait_exit(kHang, &end)) << name << ": still waiting; output: " << tail(p.output());
  EXPECT_EQ(end.status, 0) << name;
  EXPECT_EQ(end.signal, 0) << name;
  EXPECT_FALSE(end.stopped) << name;
  EXPECT_NE(p.output().find(kCursor), std::string::npos) << name << ": no result; output: " << tail(p.output());
  const struct termios after = p.settings();
  EXPECT_TRUE(same_settings(after, p.settings_before()))
      << name << "\n before: " << describe_settings(p.settings_before()) << "\n after:  " << describe_settings(after);
  EXPECT_EQ(p.unread_input(), left) << name;
}

TEST(KeyWait, OneKeyTypedWhileWaitingEndsIt) {
  const std::string dir = make_run_directory();
  struct Case {
    const char* name;
    std::string keys;
    std::string left;  // what the shell gets afterwards
  };
  const Case cases[] = {
      {"ordinary key", "x", ""},
      {"Enter", "\r", ""},
      {"Ctrl+C arrives as byte 3", "\x03", ""},
      {"Ctrl+Z", "\x1a", ""},
      {"Ctrl+\\", "\x1c", ""},
      {"Ctrl+S", "\x13", ""},
      {"Escape alone", "\x1b", ""},
      {"cursor up", "\x1b[A", ""},
      {"cursor up in application mode", "\x1bOA", ""},
      {"F1", "\x1bOP", ""},
      {"F5", "\x1b[15~", ""},
      {"Ctrl+F5", "\x1b[15;5~", ""},
      {"Shift+cursor up", "\x1b[1;2A", ""},
      {"Shift+F1 with SS3 and a modifier", "\x1bO2P", ""},
      {"F1 on the Linux console", "\x1b[[A", ""},
      {"Alt+cursor up sent as an ESC prefix", "\x1b\x1b[A", ""},
      {"Alt+x", "\x1bx", ""},
      {"a character of several bytes", in_build_encoding("あ"), ""},
      {"two keys at once: the second stays for the shell", "xy", "y"},
      {"a key behind a cursor key stays for the shell", "\x1b[Bz", "z"},
  };
  for (const Case& c : cases) {
    PtyProcess p({quavel_binary(), "short.cfg"}, in_directory(dir));
    ASSERT_TRUE(p.wait_for_raw_mode(kHang)) << c.name << ": never waited; output: " << tail(p.output());
    p.type(c.keys);
    expect_clean_end(p, c.name, c.left);
  }
}

TEST(KeyWait, KeyTypedBeforeTheWaitEndsItAtOnce) {
  const std::string dir = make_run_directory();
  // The terminal is still in its usual mode then, so it echoes the keys:
  // the echo before the result shows that they came before the wait.
  struct Case {
    const char* name;
    const char* file;
    bool during_run;  // false: typed before the program started
    std::string keys;
    std::string echo;
  };
  const Case cases[] = {
      {"key typed before the start", "short.cfg", false, "x", "x"},
      {"key typed while the counter runs", "long.cfg", true, "x", "x"},
      {"cursor key typed while the counter runs", "long.cfg", true, "\x1b[A", "^[[A"},
  };
  for (const Case& c : cases) {
    PtyOptions options = in_directory(dir);
    if (!c.during_run) options.typed_before_start = c.keys;
    PtyProcess p({quavel_binary(), c.file}, options);
    if (c.during_run) {
      // The terminal takes typed bytes in a moment later; held still, the
      // run cannot reach the wait before they are in. Its output is read
      // first: a terminal whose output is full holds the echo back.
      ASSERT_TRUE(p.stop_at_output(in_build_encoding("1回目"), kHang)) << c.name << ": " << tail(p.output());
      p.drain(200);
      p.type(c.keys);
      ASSERT_TRUE(p.wait_for_output(c.echo, kHang)) << c.name << ": no echo while the run was stopped";
      p.send_signal(SIGCONT);
    }
    // No other key is typed: the program must end on the one above.
    expect_clean_end(p, c.name, "");
    const size_t echo = p.output().find(c.echo);
    ASSERT_NE(echo, std::string::npos) << c.name << ": no echo; the keys came too late";
    EXPECT_LT(echo, p.output().find(kCursor)) << c.name << ": the keys came after the result";
    if (c.during_run) {
      EXPECT_NE(p.output().find(in_build_encoding("回目"), echo), std::string::npos)
          << c.name << ": the run had ended before the keys came";
    }
  }
}

TEST(KeyWait, SignalWhileWaitingRestoresTheTerminalAndEndsTheProcess) {
  const std::string dir = make_run_directory();
  for (int signal_number : {SIGTERM, SIGHUP, SIGINT}) {
    const std::string name = strsignal(signal_number);
    PtyProcess p({quavel_binary(), "short.cfg"}, in_directory(dir));
    ASSERT_TRUE(p.wait_for_raw_mode(kHang)) << name << ": never waited; output: " << tail(p.output());
    p.send_signal(signal_number);
    PtyExit end;
    ASSERT_TRUE(p.wait_exit(kHang, &end)) << name << ": still running";
    EXPECT_EQ(end.signal, signal_number) << name << ": status " << end.status;
    const struct termios after = p.settings();
    EXPECT_TRUE(same_settings(after, p.settings_before()))
        << name << "\n before: " << describe_settings(p.settings_before()) << "\n after:  " << describe_settings(after);
  }
}

TEST(KeyWait, StoppedAndContinuedWhileWaiting) {
  // As a shell's job: stopped from outside (kill -TSTP), the terminal must be
  // as the shell left it; continued (fg), the wait is raw again, so one key
  // ends it without an echo and the settings are put back at the end.
  const std::string dir = make_run_directory();
  struct Case {
    const char* name;
    int stop_signal;
    int stops;           // stop and continue this many times, then type a key
    bool typed_stopped;  // a line typed while stopped, echoed by the terminal
    bool at_once;        // each stop after the first sent the moment the terminal is raw again
  };
  const Case cases[] = {
      {"one stop", SIGTSTP, 1, false, false},
      {"two stops", SIGTSTP, 2, false, false},
      {"a line typed while stopped", SIGTSTP, 1, true, false},
      // SIGSTOP cannot be caught: the shell puts its own settings back.
      {"SIGSTOP, the settings changed meanwhile", SIGSTOP, 1, false, false},
      // Ctrl-Z again right after fg: a stop that comes once the terminal is
      // raw again must be caught, and put the terminal back, like the first.
      {"stopped again the moment it is raw", SIGTSTP, 200, false, true},
  };
  for (const Case& c : cases) {
    PtyOptions options = in_directory(dir);
    options.role = TerminalRole::kForegroundJob;
    PtyProcess p({quavel_binary(), "short.cfg"}, options);
    ASSERT_TRUE(p.wait_for_raw_mode(kHang)) << c.name << ": never waited; output: " << tail(p.output());
    for (int stop = 1; stop <= c.stops; ++stop) {
      p.send_signal(c.stop_signal);
      ASSERT_TRUE(p.wait_for_stop(kHang)) << c.name << ", stop " << stop << ": not stopped";
      if (c.stop_signal == SIGSTOP) {
        p.set_settings(p.settings_before());
      } else {
        const struct termios stopped = p.settings();
        EXPECT_TRUE(same_settings(stopped, p.settings_before()))
            << c.name << ", stop " << stop << ": stopped with the terminal not restored"
            << "\n before:  " << describe_settings(p.settings_before())
            << "\n stopped: " << describe_settings(stopped);
      }
      if (c.typed_stopped) {
        p.type("ls\r");
        EXPECT_TRUE(p.wait_for_output("ls", kHang)) << c.name << ": no echo while stopped";
      }
      p.send_signal(SIGCONT);
      // A line typed while stopped is waiting to be read: the wait takes
      // its first key at once and leaves the rest for the shell.
      if (c.typed_stopped) break;
      // (at_once: watched without pausing, so that the next stop follows at once.)
      ASSERT_TRUE(p.wait_for_raw_mode(kHang, c.at_once ? 0 : 5))
          << c.name << ", stop " << stop << ": not raw again after continuing";
    }
    if (!c.typed_stopped) {
      usleep(100 * 1000);
      ASSERT_TRUE(p.running()) << c.name << ": the wait ended without a key";
      const size_t shown = p.output().size();
      p.type("x");
      expect_clean_end(p, c.name, "");
      EXPECT_EQ(p.output().find('x', shown), std::string::npos) << c.name << ": the key was echoed";
    } else {
      expect_clean_end(p, c.name, "s\n");
    }
  }
}

TEST(KeyWait, TerminalHangingUpWhileWaitingEndsTheProcess) {
  const std::string dir = make_run_directory();
  PtyProcess p({quavel_binary(), "short.cfg"}, in_directory(dir));
  ASSERT_TRUE(p.wait_for_raw_mode(kHang)) << tail(p.output());
  p.hang_up();
  PtyExit end;
  ASSERT_TRUE(p.wait_exit(kHang, &end)) << "still waiting on a terminal that hung up";
  EXPECT_EQ(end.signal, SIGHUP) << "status " << end.status;
}

TEST(KeyWait, StandardInputFromAFileDoesNotEndTheWait) {
  const std::string dir = make_run_directory();
  write_file(dir + "/keys.txt", "xxxx\n");
  const int keys = open((dir + "/keys.txt").c_str(), O_RDONLY);
  ASSERT_GE(keys, 0);
  PtyOptions options = in_directory(dir);
  options.stdin_fd = keys;
  PtyProcess p({quavel_binary(), "short.cfg"}, options);
  ASSERT_TRUE(p.wait_for_raw_mode(kHang)) << "never waited; output: " << tail(p.output());
  usleep(200 * 1000);
  EXPECT_TRUE(p.running()) << "ended without a key typed";
  EXPECT_EQ(lseek(keys, 0, SEEK_CUR), 0) << "standard input was read";
  p.type("k");
  expect_clean_end(p, "standard input from a file", "");
  close(keys);
}

TEST(KeyWait, EndsWithoutWaitingWhenItMustNotWait) {
  const std::string dir = make_run_directory();
  struct Case {
    const char* name;
    std::string file;
    TerminalRole role;
    int status;
    std::string output;  // the whole output; empty: only the end status and a result are checked
  };
  const Case cases[] = {
      {"missing parameter file", "missing.cfg", TerminalRole::kForeground, 1,
       on_terminal(in_build_encoding("\nmissing.cfgが見つかりません。終了します。"))},
      {"background job", "short.cfg", TerminalRole::kBackground, 0, ""},
      {"no controlling terminal", "short.cfg", TerminalRole::kNoControllingTerminal, 0, ""},
  };
  for (const Case& c : cases) {
    PtyOptions options = in_directory(dir);
    options.role = c.role;
    PtyProcess p({quavel_binary(), c.file}, options);
    // No key is typed at all.
    PtyExit end;
    ASSERT_TRUE(p.wait_exit(kHang, &end)) << c.name << ": still waiting; output: " << tail(p.output());
    EXPECT_FALSE(end.stopped) << c.name << ": stopped by job control";
    EXPECT_EQ(end.signal, 0) << c.name;
    EXPECT_EQ(end.status, c.status) << c.name;
    if (c.output.empty()) {
      EXPECT_NE(p.output().find(kCursor), std::string::npos) << c.name << ": no result; output: " << tail(p.output());
    } else {
      EXPECT_EQ(p.output(), c.output) << c.name;
    }
    const struct termios after = p.settings();
    EXPECT_TRUE(same_settings(after, p.settings_before()))
        << c.name << "\n before: " << describe_settings(p.settings_before()) << "\n after:  " << describe_settings(after);
  }
}

}  // namespace

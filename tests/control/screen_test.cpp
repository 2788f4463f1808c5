// What the program shows on a terminal and what it writes elsewhere: on a
// terminal the run starts on a cleared screen and the program ends on a
// fresh line; redirected, the bytes are the run's own and nothing more.
#include "control/program.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/encoding.h"
#include "support/known_runs.h"
#include "support/process.h"
#include "support/pty.h"

namespace {

constexpr double kHang = 30;

const std::string kClear = "\x1b[H\x1b[2J";


std::string read_whole(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

TEST(Screen, OnATerminalTheRunStartsOnAClearScreenAndEndsOnAFreshLine) {
  const std::string dir = make_temp_directory();
  write_file(dir + "/three.cfg", kThreeSweeps);
  struct Case {
    const char* name;
    std::vector<std::string> args;
    TerminalRole role;
    bool key;  // a key ends the wait
    std::string shown;
    int status;
  };
  const Case cases[] = {
      {"a run at the terminal", {"three.cfg"}, TerminalRole::kForeground, true,
       on_terminal(kClear + three_sweeps_output() + "\n"), 0},
      {"nothing read", {"three.cfg", "more"}, TerminalRole::kForeground, true,
       on_terminal(kClear + nothing_read_output() + "\n"), 0},
      // Output on the terminal but no key wait: still a fresh line.
      {"no controlling terminal to wait at", {"three.cfg"}, TerminalRole::kNoControllingTerminal, false,
       on_terminal(kClear + three_sweeps_output() + "\n"), 0},
      // A fatal message before the run leaves the screen as it is.
      {"missing file: no clearing, no run", {"missing.cfg"}, TerminalRole::kForeground, false,
       on_terminal(in_build_encoding("\nmissing.cfgが見つかりません。終了します。")), 1},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv = {quavel_binary()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    PtyOptions options;
    options.directory = dir;
    options.role = c.role;
    PtyProcess p(argv, options);
    if (c.key) {
      ASSERT_TRUE(p.wait_for_raw_mode(kHang)) << c.name << ": never waited; output: " << p.output();
      p.type("x");
    }
    PtyExit end;
    ASSERT_TRUE(p.wait_exit(kHang, &end)) << c.name << ": still running";
    EXPECT_EQ(p.output(), c.shown) << c.name;
    EXPECT_EQ(end.status, c.status) << c.name << ", signal " << end.signal;
  }
}

TEST(Screen, RedirectedOutputIsTheRunAlone) {
  // With a terminal for the key wait but standard output in a file, and with
  // no terminal at all: the bytes are exactly the run's.
  const std::string dir = make_temp_directory();
  write_file(dir + "/three.cfg", kThreeSweeps);
  const std::string out_path = dir + "/out.txt";
  const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(out, 0);
  PtyOptions options;
  options.directory = dir;
  options.stdout_fd = out;
  {
    PtyProcess p({quavel_binary(), "three.cfg"}, options);
    ASSERT_TRUE(p.wait_for_raw_mode(kHang)) << "never waited";
    p.type("x");
    PtyExit end;
    ASSERT_TRUE(p.wait_exit(kHang, &end)) << "still waiting";
    EXPECT_EQ(end.status, 0);
    EXPECT_EQ(p.output(), "") << "written to the terminal";
  }
  close(out);
  EXPECT_EQ(read_whole(out_path), three_sweeps_output()) << "standard output in a file, key at the terminal";

  ProcessOptions no_terminal;
  no_terminal.directory = dir;
  const ProcessResult r = run_process({quavel_binary(), "three.cfg"}, no_terminal);
  EXPECT_EQ(r.out, three_sweeps_output()) << "standard output in a pipe, no terminal";
  EXPECT_EQ(r.status, 0);
}

}  // namespace

// Parameter files no one would write on purpose, given to the program as a
// real process: each must give its exact output and status, in bounded time
// and memory, without hanging.
#include "params/parameters.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/encoding.h"
#include "support/process.h"
#include "support/pty.h"

namespace {

// All parameters 0: no sweep, and the final test passes at once.
const std::string kNothingRead = "\x1b[2;1H[  1]->" + in_build_encoding("\n解けました。");
// One square and no sweep: the final test fails.
const std::string kOneSquareFile =
    "NROW      = 1\nNCOLUMN   = 1\nA         = 1\nUTP       = 3\nLTP       = -3\n"
    "UMAX      = 10\nUMIN      = -10\nCHECKER   = 10\nCHECK_MAX = 0\n";
const std::string kOneSquare = "\x1b[2;1H" + in_build_encoding("解がでませんでした。");

std::string missing(const std::string& name) {
  return in_build_encoding("\n") + name + in_build_encoding("が見つかりません。終了します。");
}

// Far above what reading a parameter file needs (a few MiB, some 20 MiB
// with the address sanitizer), far below the 100 MB files read here.
constexpr long kMemoryBoundKib = 64 * 1024;
constexpr uid_t kNobody = 65534;

struct Outcome {
  std::string out;
  int status = -1;   // exit status, -1 when ended by a signal
  int signal = 0;
  long max_rss_kib = 0;
  bool hung = false;  // killed after the timeout
};

// Runs `program` in a session of its own (no terminal: no key wait) with
// standard output in a file, as the user `uid` when it is not -1. Exit
// status 125: the switch to that user failed; 127: the program could not be
// started.
Outcome run_quavel(const std::vector<std::string>& args, const std::string& dir, int uid = -1,
                   const std::string& program = quavel_binary()) {
  const std::string out_path = dir + "/.out";
  const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (out < 0) throw std::runtime_error("cannot create " + out_path);
  std::vector<std::string> argv = {program};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> pointers;
  for (auto& arg : argv) pointers.push_back(arg.data());
  pointers.push_back(nullptr);

  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    setsid();
    const int in = open("/dev/null", O_RDONLY);
    dup2(in, 0);
    dup2(out, 1);
    dup2(out, 2);
    if (chdir(dir.c_str()) != 0) _exit(126);
    if (uid >= 0 && (setgroups(0, nullptr) != 0 || setgid(static_cast<gid_t>(uid)) != 0 ||
                     setuid(static_cast<uid_t>(uid)) != 0)) {
      _exit(125);
    }
    execv(pointers[0], pointers.data());
    _exit(127);
  }
  close(out);

  Outcome run;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  int status = 0;
  struct rusage usage {};
  while (wait4(pid, &status, WNOHANG, &usage) == 0) {
    if (std::chrono::steady_clock::now() > deadline && !run.hung) {
      kill(pid, SIGKILL);
      run.hung = true;
    }
    usleep(2000);
  }
  if (WIFEXITED(status)) run.status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
  run.max_rss_kib = usage.ru_maxrss;
  std::ifstream file(out_path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  run.out = text.str();
  return run;
}

void expect_run(const Outcome& r, const std::string& name, const std::string& out, int status) {
  EXPECT_FALSE(r.hung) << name;
  EXPECT_EQ(r.out, out) << name;
  EXPECT_EQ(r.status, status) << name << ", signal " << r.signal;
  EXPECT_LT(r.max_rss_kib, kMemoryBoundKib) << name;
}

// `head`, then `filler` repeated `count` times, then `tail`, written in
// pieces so that the test does not hold a huge file either.
void write_large_file(const std::string& path, const std::string& head, char filler, uint64_t count,
                      const std::string& tail) {
  std::ofstream file(path, std::ios::binary);
  file << head;
  const std::string block(1 << 20, filler);
  for (uint64_t left = count; left > 0;) {
    const uint64_t piece = std::min<uint64_t>(left, block.size());
    file.write(block.data(), static_cast<std::streamsize>(piece));
    left -= piece;
  }
  file << tail;
  if (!file) throw std::runtime_error("cannot write " + path);
}

std::string garbage(size_t size) {
  std::mt19937 random(20240613);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random() & 0xFF);
  return bytes;
}

TEST(HostileFiles, Contents) {
  constexpr uint64_t k100MB = 100'000'000;
  struct Case {
    const char* name;
    std::string head;
    char filler;
    uint64_t count;
    std::string tail;
    std::string out;
  };
  const Case cases[] = {
      {"empty file", "", ' ', 0, "", kNothingRead},
      {"binary garbage", garbage(65536 * 3), ' ', 0, "", kNothingRead},
      {"only NUL bytes", "", '\0', 1 << 20, "", kNothingRead},
      {"100 MB of white space inside the first entry", "NROW =", ' ', k100MB,
       "1\nNCOLUMN = 1\n", kOneSquare},
      {"a value of 100 MB of digits", "NROW = ", '0', k100MB, "1\nNCOLUMN = 1\n", kOneSquare},
      {"100 MB of garbage behind the ninth entry", kOneSquareFile, '\xff', k100MB, "", kOneSquare},
      {"100 MB of garbage and no entry", "", '\xff', k100MB, "", kNothingRead},
  };
  const std::string dir = make_temp_directory();
  for (const Case& c : cases) {
    const std::string path = dir + "/p.cfg";
    write_large_file(path, c.head, c.filler, c.count, c.tail);
    expect_run(run_quavel({"p.cfg"}, dir), c.name, c.out, 0);
    unlink(path.c_str());
  }
}

TEST(HostileFiles, NamesAndKindsOfFile) {
  const std::string dir = make_temp_directory();
  const std::string odd_name = "my パラメータ file.cfg";
  write_file(dir + "/" + odd_name, kOneSquareFile);
  struct Case {
    const char* name;
    std::string argument;
    std::string out;
    int status;
  };
  const Case cases[] = {
      {"spaces and non-ASCII in the name", odd_name, kOneSquare, 0},
      {"spaces and non-ASCII in a missing name", "no " + odd_name, missing("no " + odd_name), 1},
      {"a device that reads empty", "/dev/null", kNothingRead, 0},
  };
  for (const Case& c : cases) expect_run(run_quavel({c.argument}, dir), c.name, c.out, c.status);
}

TEST(HostileFiles, FifoWithAWriterIsReadToTheEnd) {
  const std::string dir = make_temp_directory();
  const std::string fifo = dir + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Opened for reading and writing, the FIFO holds the text before the
  // program opens it, and this end stays a writer until the program has
  // taken it all: the program must read it, then wait for the end.
  const int writer = open(fifo.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  ASSERT_EQ(write(writer, kOneSquareFile.data(), kOneSquareFile.size()), static_cast<ssize_t>(kOneSquareFile.size()));

  const pid_t closer = fork();
  ASSERT_GE(closer, 0);
  if (closer == 0) {
    // Closes the writing end once the pipe is empty, or after 60 s.
    for (int i = 0; i < 60000; ++i) {
      int waiting = 0;
      if (ioctl(writer, FIONREAD, &waiting) != 0 || waiting == 0) break;
      usleep(1000);
    }
    _exit(0);
  }
  close(writer);  // the closer's copy is the one left
  Outcome r = run_quavel({"fifo"}, dir);
  waitpid(closer, nullptr, 0);
  expect_run(r, "FIFO with a writer", kOneSquare, 0);
}

TEST(HostileFiles, FifoWhoseWriterComesLateIsReadToTheEnd) {
  // The program is started first and the writer a moment later, as in
  // `quavel pipe & printf ... > pipe`: the program must wait for it, then
  // read until it closes the pipe, across a pause between its writes.
  struct Case {
    const char* name;
    int delay_ms;      // before the writer opens the pipe
    std::string text;  // written in two halves, 20 ms apart
    std::string out;
  };
  const Case cases[] = {
      {"writer at once", 0, kOneSquareFile, kOneSquare},
      {"writer 50 ms late", 50, kOneSquareFile, kOneSquare},
      {"writer 100 ms late", 100, kOneSquareFile, kOneSquare},
      {"writer 50 ms late that writes nothing", 50, "", kNothingRead},
  };
  const std::string dir = make_temp_directory();
  for (const Case& c : cases) {
    const std::string fifo = dir + "/fifo";
    unlink(fifo.c_str());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0) << c.name;
    const pid_t writer = fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
      alarm(20);  // a program that never opens the pipe must not leave this one behind
      usleep(static_cast<useconds_t>(c.delay_ms) * 1000);
      const int fd = open(fifo.c_str(), O_WRONLY);
      if (fd < 0) _exit(1);
      const size_t half = c.text.size() / 2;
      if (write(fd, c.text.data(), half) != static_cast<ssize_t>(half)) _exit(1);
      usleep(20 * 1000);
      if (write(fd, c.text.data() + half, c.text.size() - half) != static_cast<ssize_t>(c.text.size() - half)) {
        _exit(1);
      }
      _exit(0);
    }
    const Outcome r = run_quavel({"fifo"}, dir);
    int writer_status = 0;
    waitpid(writer, &writer_status, 0);
    expect_run(r, c.name, c.out, 0);
    EXPECT_TRUE(WIFEXITED(writer_status) && WEXITSTATUS(writer_status) == 0) << c.name << ": the writer failed";
  }
}

TEST(HostileFiles, CtrlCWhileWaitingForAFifoWriterEndsTheProgram) {
  const std::string dir = make_temp_directory();
  ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0600), 0);
  PtyOptions options;
  options.directory = dir;
  PtyProcess p({quavel_binary(), "fifo"}, options);
  // No writer ever comes; wait until the program sits in its open.
  const std::string syscall_path = "/proc/" + std::to_string(p.pid()) + "/syscall";
  const std::string waiting_in_open = std::to_string(SYS_openat) + " ";
  bool waiting = false;
  for (int i = 0; i < 3000 && !waiting; ++i) {
    std::ifstream file(syscall_path);
    std::string text;
    std::getline(file, text);
    waiting = text.rfind(waiting_in_open, 0) == 0;
    if (!waiting) usleep(10 * 1000);
  }
  ASSERT_TRUE(waiting) << "the program never waited in open; output: " << p.output();
  p.type("\x03");  // Ctrl+C at the terminal: SIGINT for the foreground job
  PtyExit end;
  ASSERT_TRUE(p.wait_exit(30, &end)) << "still waiting after Ctrl+C";
  EXPECT_EQ(end.signal, SIGINT) << "status " << end.status;
  EXPECT_EQ(p.output().find(in_build_encoding("回目")), std::string::npos) << p.output();
  EXPECT_EQ(p.output().find("\x1b["), std::string::npos) << p.output();
  const struct termios after = p.settings();
  EXPECT_TRUE(same_settings(after, p.settings_before()))
      << "before: " << describe_settings(p.settings_before()) << "\nafter:  " << describe_settings(after);
}

TEST(HostileFiles, FileWithoutReadPermission) {
  const bool root = geteuid() == 0;
  const std::string dir = make_temp_directory();
  // Another user must be able to reach the files.
  ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
  write_file(dir + "/locked.cfg", kOneSquareFile);
  write_file(dir + "/open.cfg", kOneSquareFile);
  ASSERT_EQ(chmod((dir + "/locked.cfg").c_str(), 0000), 0);
  ASSERT_EQ(chmod((dir + "/open.cfg").c_str(), 0644), 0);
  // Root reads any file: run the program as nobody then, from a copy beside
  // the files, since nobody may not reach the build tree (a clone in root's
  // home, mode 700).
  const int uid = root ? static_cast<int>(kNobody) : -1;
  const std::string program = root ? copy_of_quavel(dir) : quavel_binary();
  Outcome control = run_quavel({"open.cfg"}, dir, uid, program);
  if (control.status == 125) GTEST_SKIP() << "cannot switch to user " << kNobody << " here";
  if (control.status == 127 && root) {
    GTEST_SKIP() << "user " << kNobody << " cannot run the program copied to " << dir
                 << " (is the temporary directory private or mounted noexec?)";
  }
  expect_run(control, "readable file", kOneSquare, 0);
  expect_run(run_quavel({"locked.cfg"}, dir, uid, program), "file without read permission", missing("locked.cfg"),
             1);
}

}  // namespace

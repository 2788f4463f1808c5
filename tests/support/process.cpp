#include "support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace {

struct TempDirectories {
  std::vector<std::string> paths;
  ~TempDirectories() {
    for (const auto& path : paths) {
      std::error_code ignored;
      // The error_code overload keeps a directory that cannot be removed from throwing out of the
      // destructor, and the loop goes on to the next one.
      std::filesystem::remove_all(path, ignored);
    }
  }
};
TempDirectories temp_directories;

}  // namespace

std::string quavel_binary() { return QUAVEL_BINARY; }

std::string copy_of_quavel(const std::string& directory) {
  namespace fs = std::filesystem;
  const fs::perms everyone_runs = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec;
  const std::string emulator = QUAVEL_EMULATOR;
  // Under an emulator the name "quavel" is left for the script, so the binary itself is stored
  // beside it under another name.
  const std::string program = directory + (emulator.empty() ? "/quavel" : "/quavel-program");
  fs::copy_file(QUAVEL_PROGRAM_FILE, program, fs::copy_options::overwrite_existing);
  fs::permissions(program, everyone_runs);
  if (emulator.empty()) return program;
  // The emulator opens the program by its path, so the script names the copy.
  const std::string script = directory + "/quavel";
  write_file(script, "#!/bin/sh\nexec " + emulator + " '" + program + "' \"$@\"\n");
  fs::permissions(script, everyone_runs);
  return script;
}

std::string make_temp_directory() {
  std::string pattern = (std::filesystem::temp_directory_path() / "quavel-test-XXXXXX").string();
  // mkdtemp replaces the six X characters in place, so from here on the string holds the real
  // path.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  temp_directories.paths.push_back(pattern);
  return pattern;
}

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream file(path, std::ios::binary);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!file) throw std::runtime_error("cannot write " + path);
}

ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options) {
  int out_pipe[2];
  int err_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    setsid();
    int in = open(options.stdin_path.c_str(), O_RDONLY);
    if (in >= 0) dup2(in, 0);
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    if (!options.directory.empty() && chdir(options.directory.c_str()) != 0) _exit(126);
    if (options.address_space_limit > 0) {
      struct rlimit limit {static_cast<rlim_t>(options.address_space_limit), static_cast<rlim_t>(options.address_space_limit)};
      setrlimit(RLIMIT_AS, &limit);
    }
    if (options.file_size_limit > 0) {
      struct rlimit limit {static_cast<rlim_t>(options.file_size_limit), static_cast<rlim_t>(options.file_size_limit)};
      setrlimit(RLIMIT_FSIZE, &limit);
      signal(SIGXFSZ, SIG_IGN);
    }
    for (const auto& entry : options.environment) putenv(const_cast<char*>(entry.c_str()));
    std::vector<char*> args;
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  close(out_pipe[1]);
  close(err_pipe[1]);
  ProcessResult result;
  struct pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open_count = 2;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(options.timeout_seconds);
  bool killed = false;
  bool signalled = false;
  std::chrono::steady_clock::time_point signalled_at;
  const auto signal_if_cued = [&] {
    if (options.signal_number == 0 || signalled || result.err.find(options.signal_cue) == std::string::npos) return;
    kill(pid, options.signal_number);
    signalled = true;
    signalled_at = std::chrono::steady_clock::now();
  };
  signal_if_cued();
  while (open_count > 0) {
    int wait_ms = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
    if (wait_ms <= 0 && !killed) {
      kill(pid, SIGKILL);
      killed = true;
    }
    if (poll(fds, 2, wait_ms > 0 ? wait_ms : 100) < 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      char buffer[65536];
      ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
      if (got > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(got));
        signal_if_cued();
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
  int status = 0;
  struct rusage usage {};
  wait4(pid, &status, 0, &usage);
  if (signalled) {
    result.seconds_after_signal =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - signalled_at).count();
  }
  result.max_rss_kib = usage.ru_maxrss;
  if (WIFEXITED(status)) {
    result.status = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
  return result;
}

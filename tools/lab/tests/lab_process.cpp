#include "lab_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

ProcessResult run_lab(const std::vector<std::string>& arguments, const ProcessOptions& options) {
  std::vector<std::string> argv = {QUAVEL_LAB_BINARY};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return run_process(argv, options);
}

const char* lost_output_name(LostOutput sink) {
  switch (sink) {
    case LostOutput::kFullDisk:
      return "full disk";
    case LostOutput::kClosed:
      return "closed";
    case LostOutput::kReaderGone:
      return "reader gone";
    case LostOutput::kReaderLeaves:
      return "reader leaves";
  }
  return "?";
}

namespace {

// Reads `fd` up to its end.
std::string read_all(int fd) {
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got > 0) {
      text.append(buffer, static_cast<size_t>(got));
    } else if (got == 0 || errno != EINTR) {
      return text;
    }
  }
}

}  // namespace

ProcessResult run_lab_losing_output(const std::vector<std::string>& arguments, LostOutput sink, LostStream stream) {
  int err_pipe[2];
  int out_pipe[2];
  if (pipe2(err_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  // Nobody will ever read what goes into out_pipe[1], or only its first line.
  if (sink != LostOutput::kReaderLeaves) close(out_pipe[0]);
  std::vector<std::string> argv = {QUAVEL_LAB_BINARY};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    const int in = open("/dev/null", O_RDONLY);
    dup2(in, 0);
    dup2(err_pipe[1], 2);
    const int fd = stream == LostStream::kStandardOutput ? 1 : 3;
    if (fd != 1) dup2(open("/dev/null", O_WRONLY), 1);
    switch (sink) {
      case LostOutput::kFullDisk:
        dup2(open("/dev/full", O_WRONLY), fd);
        break;
      case LostOutput::kClosed:
        close(fd);
        break;
      case LostOutput::kReaderGone:
      case LostOutput::kReaderLeaves:
        dup2(out_pipe[1], fd);
        break;
    }
    fcntl(fd, F_SETFD, 0);  // kept open across exec, also where it was already that number
    // SIGPIPE as a shell leaves it for its commands: the default, fatal.
    signal(SIGPIPE, SIG_DFL);
    alarm(120);  // a lab that does not stop is ended (SIGALRM) rather than waited for
    execv(args[0], args.data());
    _exit(127);
  }
  close(err_pipe[1]);
  close(out_pipe[1]);
  if (sink == LostOutput::kReaderLeaves) {
    // The first line, then the reader goes away with the rest unread.
    char c = 0;
    while (read(out_pipe[0], &c, 1) == 1 && c != '\n') {
    }
    close(out_pipe[0]);
  }
  ProcessResult result;
  result.err = read_all(err_pipe[0]);
  close(err_pipe[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

std::string config_file(const Parameters& p) {
  std::ostringstream text;
  // N is left out, as it follows from the board's size.
  text << "NROW      = " << p.NROW << "\nNCOLUMN   = " << p.NCOLUMN << "\nA         = " << p.A
       << "\nUTP       = " << p.UTP << "\nLTP       = " << p.LTP << "\nUMAX      = " << p.UMAX
       << "\nUMIN      = " << p.UMIN << "\nCHECKER   = " << p.CHECKER << "\nCHECK_MAX = " << p.CHECK_MAX << "\n";
  const std::string path = make_temp_directory() + "/test.cfg";
  write_file(path, text.str());
  return path;
}

std::string temp_path(const std::string& name) { return make_temp_directory() + "/" + name; }

std::vector<std::string> folder_entries(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

std::string read_file(const std::string& path) {
  // A file that cannot be opened gives the same empty string as an empty file.
  std::ifstream file(path, std::ios::binary);
  std::ostringstream content;
  content << file.rdbuf();
  return content.str();
}

std::vector<std::vector<std::string>> csv_fields(const std::string& text) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
      const size_t comma = line.find(',', start);
      // For the last field comma is npos, and substr limits the huge length to the rest of the
      // line. Empty fields are kept: "a,,b" gives three.
      fields.push_back(line.substr(start, comma - start));
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
    rows.push_back(fields);
  }
  return rows;
}

ProcessResult check_svg(const std::string& path) {
  const std::string python = QUAVEL_LAB_PYTHON;
  if (python.empty()) {
    ProcessResult none;
    none.status = -2;
    return none;
  }
  return run_process({python, QUAVEL_LAB_SVG_CHECK, path});
}

#include "lab_output.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <new>

namespace {

// A refused allocation is out of memory, whichever call met it: it ends the
// lab with the one message for that (lab_main.cpp), not as a file problem.
std::string with_reason(const std::string& what, int error) {
  if (error == ENOMEM) throw std::bad_alloc();
  return error != 0 ? what + ": " + std::strerror(error) : what;
}

// The folder part of `path`: "." for a bare file name.
std::string folder_of(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

void prepare_standard_streams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // open takes the lowest free number, which is fd: 0 before 1 before 2.
    const int opened = open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY);
    if (opened != fd && opened >= 0) close(opened);
  }
  signal(SIGPIPE, SIG_IGN);
}

std::string finish_standard_output() {
  // A failed write empties the buffer, so only a failure now tells why:
  // the text still held is written first, while errno is watched (the
  // flush of std::cout would do it too, since it writes through stdout).
  errno = 0;
  const bool flushed = std::fflush(stdout) == 0;
  const int error = flushed ? 0 : errno;
  std::cout.flush();
  if (flushed && !std::ferror(stdout) && std::cout) return "";
  return with_reason("cannot write standard output", error);
}

std::string finish_stream(std::ostream& stream, const std::string& name) {
  const bool was_good = static_cast<bool>(stream);
  errno = 0;
  stream.flush();
  if (stream) return "";
  return with_reason("cannot write " + name, was_good ? errno : 0);
}

std::string check_output_path(const std::string& path) {
  const std::string problem = "cannot write " + path;
  if (path.empty()) return problem + ": the name is empty";
  struct stat info;
  if (stat(path.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) return problem + ": it is a folder";
    if (access(path.c_str(), W_OK) != 0) return with_reason(problem, errno);
    return "";
  }
  if (errno != ENOENT) return with_reason(problem, errno);
  const std::string folder = folder_of(path);
  if (stat(folder.c_str(), &info) != 0) {
    return errno == ENOENT ? problem + ": the folder " + folder + " does not exist" : with_reason(problem, errno);
  }
  if (!S_ISDIR(info.st_mode)) return problem + ": " + folder + " is not a folder";
  if (access(folder.c_str(), W_OK | X_OK) != 0) return with_reason(problem, errno);
  return "";
}

std::string write_text_file(const std::string& path, const std::string& text) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return with_reason("cannot write " + path, errno);
  int error = 0;
  if (std::fwrite(text.data(), 1, text.size(), file) != text.size() || std::fflush(file) != 0) {
    error = errno != 0 ? errno : EIO;
  }
  if (std::fclose(file) != 0 && error == 0) error = errno != 0 ? errno : EIO;
  if (error != 0) return with_reason("cannot write " + path, error);
  return "";
}

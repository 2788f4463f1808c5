#include "study/parameter_file.h"

#include <cerrno>
#include <cstring>
#include <iterator>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace {

std::string cannot_read(const std::string& name, int error) {
  return "cannot read the parameter file '" + name + "': " + std::strerror(error);
}

// Reads the whole file as read_parameter_bytes does, waiting in steps
// (read_parameters_waiting). Returns 0, an error number, or -1 when
// keep_waiting said to stop.
int read_bytes_waiting(const char* name, std::string* bytes, const std::function<bool()>& keep_waiting) {
  bytes->clear();
  int fd;
  do {
    fd = open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return errno;
  char chunk[65536];
  int error = 0;
  for (;;) {
    pollfd ready{fd, POLLIN, 0};
    const int polled = poll(&ready, 1, 100);
    if (polled < 0 && errno != EINTR) {
      error = errno;
      break;
    }
    if (polled <= 0) {
      // Nothing yet: a FIFO without a writer, a writer that has not written.
      if (!keep_waiting()) {
        error = -1;
        break;
      }
      continue;
    }
    const ssize_t got = read(fd, chunk, sizeof chunk);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got < 0) error = errno;
    if (got <= 0) break;
    if (bytes->size() + static_cast<size_t>(got) > kParameterFileLimit) {
      error = EFBIG;
      break;
    }
    bytes->append(chunk, static_cast<size_t>(got));
  }
  close(fd);
  return error;
}

}  // namespace

std::string check_parameter_bytes(const std::string& bytes, const std::string& name, bool as_read,
                                  const std::string& accept, Parameters* p) {
  const Parameters read = parse_parameters(bytes);
  if (!as_read) {
    const ParameterCheck check = check_parameter_file(bytes);
    if (!check.findings.empty()) {
      std::string message = name + " does not follow the parameter file's format:\n";
      for (const ParameterFinding& finding : check.findings) {
        message += "  " + name + ":" + std::to_string(finding.line) + ": " + finding.problem + "\n";
      }
      if (check.more > 0) message += "  and " + std::to_string(check.more) + " more\n";
      message += "The program reads it as";
      for (size_t k = 0; k < std::size(kParameterKeys); ++k) {
        message += std::string(k == 0 ? " " : ", ") + kParameterKeys[k].name + " " +
                   std::to_string(read.*kParameterKeys[k].field);
      }
      return message + "; " + accept + " runs with that reading.";
    }
  }
  *p = read;
  return "";
}

std::string read_parameters_checked(const std::string& name, bool as_read, const std::string& accept, Parameters* p,
                                    bool* unreadable) {
  std::string bytes;
  const int error = read_parameter_bytes(name.c_str(), &bytes);
  *unreadable = error != 0;
  if (error != 0) return cannot_read(name, error);
  return check_parameter_bytes(bytes, name, as_read, accept, p);
}

std::string read_parameters_waiting(const std::string& name, bool as_read, const std::string& accept, Parameters* p,
                                    bool* unreadable, const std::function<bool()>& keep_waiting, bool* stopped) {
  std::string bytes;
  const int error = read_bytes_waiting(name.c_str(), &bytes, keep_waiting);
  *stopped = error == -1;
  *unreadable = error > 0;
  if (error == -1) return "";
  if (error != 0) return cannot_read(name, error);
  return check_parameter_bytes(bytes, name, as_read, accept, p);
}

std::string bundled_differences(const Parameters& p, const std::vector<bool>& shown_elsewhere) {
  std::string text;
  for (size_t k = 0; k < std::size(kParameterKeys); ++k) {
    if (k < shown_elsewhere.size() && shown_elsewhere[k]) continue;
    const int32_t value = p.*kParameterKeys[k].field;
    if (value == kBundledValues[k]) continue;
    text += std::string(text.empty() ? "" : ", ") + kParameterKeys[k].name + " " + std::to_string(value) +
            " (Quavel.cfg: " + std::to_string(kBundledValues[k]) + ")";
  }
  return text;
}

#include "platform/files.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

int open_file(const char* name) {
  // O_NONBLOCK only for the open itself, so that a FIFO with no writer does
  // not block it; the descriptor then goes back to blocking reads.
  int fd;
  do {
    fd = open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

long read_file(int fd, char* buffer, size_t size) {
  for (;;) {
    ssize_t got = read(fd, buffer, size);
    if (got >= 0) return static_cast<long>(got);
    if (errno != EINTR) return -1;
  }
}

void close_file(int fd) { close(fd); }

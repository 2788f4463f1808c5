#include "platform/files.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

int open_file(const char* name) {
  // A plain blocking open, as any program reading a file does: a FIFO is
  // opened when its writer comes, so a writer started a moment after the
  // program is not taken for an empty file.
  int fd;
  do {
    fd = open(name, O_RDONLY | O_CLOEXEC | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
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

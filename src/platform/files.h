// Reading one file by name, for the parameter reader.
#ifndef QUAVEL_PLATFORM_FILES_H_
#define QUAVEL_PLATFORM_FILES_H_

#include <cstddef>

// Opens the named file for reading and returns its descriptor, or -1.
// A FIFO is opened without waiting for a writer; reading it then blocks
// while a writer holds it open and ends when none does (at once if none).
int open_file(const char* name);

// Reads up to `size` bytes; returns the count, 0 at the end, -1 when the
// read failed (a directory, an I/O error). Retries interrupted reads.
long read_file(int fd, char* buffer, size_t size);

void close_file(int fd);

#endif  // QUAVEL_PLATFORM_FILES_H_

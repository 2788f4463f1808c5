// Reading one file by name, for the parameter reader.
#ifndef QUAVEL_PLATFORM_FILES_H_
#define QUAVEL_PLATFORM_FILES_H_

#include <cstddef>

// Opens the named file for reading and returns its descriptor, or -1.
// A FIFO's open waits for a writer (for ever if none comes: the user ends
// that with Ctrl+C); reading it then ends when no writer holds it open.
int open_file(const char* name);

// Reads up to `size` bytes; returns the count, 0 at the end, -1 when the
// read failed (a directory, an I/O error). Retries interrupted reads.
long read_file(int fd, char* buffer, size_t size);

void close_file(int fd);

#endif  // QUAVEL_PLATFORM_FILES_H_

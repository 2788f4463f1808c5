// Where quavel-lab's results go, and how it tells when they did not get there.
//
// Every result the lab writes (the run's text, the CSV, the summary, the
// pictures) is finished through these functions, so that every subcommand
// treats lost output alike: a full disk, a closed standard output or a
// reader that went away end with a message on standard error and status 1,
// never with success.
#ifndef QUAVEL_TOOLS_LAB_LAB_OUTPUT_H_
#define QUAVEL_TOOLS_LAB_LAB_OUTPUT_H_

#include <ostream>
#include <string>

// Call first thing in main. A closed descriptor 0, 1 or 2 is opened on
// /dev/null the wrong way round (standard input for writing only, the
// outputs for reading only): files the lab opens later cannot take those
// numbers and receive text meant for standard output, and writing to a
// standard output that was closed still fails (EBADF), as it should.
// SIGPIPE is ignored, so that a reader that went away shows as a failed
// write (EPIPE) that the lab reports, instead of ending it silently.
void prepare_standard_streams();

// Writes out what std::cout and C's stdout hold and checks that everything
// written to them since the start went out. Returns "" or
// "cannot write standard output" with the reason when it is known.
std::string finish_standard_output();

// Flushes `stream`, which writes the file `name`, and checks that
// everything went out. Returns "" or "cannot write NAME" with the reason.
std::string finish_stream(std::ostream& stream, const std::string& name);

// Checks, before a run, that an output file can be written: its folder
// exists and is writable, and the path is not a folder or a read-only file.
// Nothing is created. Returns "" or "cannot write PATH: reason".
std::string check_output_path(const std::string& path);

// Writes `text` to the file `path`, replacing it. Returns "" or
// "cannot write PATH: reason".
std::string write_text_file(const std::string& path, const std::string& text);

#endif  // QUAVEL_TOOLS_LAB_LAB_OUTPUT_H_

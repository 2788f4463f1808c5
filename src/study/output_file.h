// Where a study program's results go (quavel-lab's), and how it tells when
// they did not get there.
//
// Every result the lab writes (the run's text, the CSV, the summary, the
// pictures, the replay files) is finished through these functions, so that
// every subcommand treats lost output alike: a full disk, a closed standard output or a
// reader that went away end with a message on standard error and status 1,
// never with success.
#ifndef QUAVEL_STUDY_OUTPUT_FILE_H_
#define QUAVEL_STUDY_OUTPUT_FILE_H_

#include <atomic>
#include <memory>
#include <ostream>
#include <string>

// Call first thing in main. A closed descriptor 0, 1 or 2 is opened on
// /dev/null the wrong way round (standard input for writing only, the
// outputs for reading only): files the lab opens later cannot take those
// numbers and receive text meant for standard output, and writing to a
// standard output that was closed still fails (EBADF), as it should.
// SIGPIPE is ignored, so that a reader that went away shows as a failed
// write (EPIPE) that the lab reports, instead of ending it silently.
// C's stdout (and std::cout, through it) is then a stream that keeps the
// reason of the first write that failed, for finish_standard_output: the
// C library's own forgets it. Throws std::bad_alloc when that stream
// cannot be had.
void prepare_standard_streams();

// Writes `text` to standard output, after what std::cout holds.
void write_standard_output(const std::string& text);

// Writes out what std::cout and C's stdout hold and checks that everything
// written to them since the start went out. Returns "" or
// "cannot write standard output: REASON", the reason of the first write
// that failed.
std::string finish_standard_output();

// Checks, before anything is written, that standard output is not the
// parameter file `config` (a shell's `>> q.cfg` or `1<> q.cfg`). Returns ""
// or "cannot write standard output: it is the parameter file".
std::string check_standard_output(const std::string& config);

// Checks, before a run, that an output file can be written: the name is
// not empty, it is not the parameter file `config`, its folder exists and
// is writable, and the path is not a folder or a read-only file. A file
// that will be replaced (a regular file, or a new one) is tried: its
// temporary file is made and removed again. Returns "" or
// "cannot write PATH: reason".
std::string check_output_path(const std::string& path, const std::string& config);

// An output file while it is written. A regular file (or a new one) is
// written to a temporary file beside it, PATH.partial-XXXXXX, and renamed
// onto PATH only when complete: a reader never sees half a file, two
// writers of the same path each leave a whole one (the last rename wins),
// and a run that is interrupted (SIGINT, SIGTERM, SIGHUP) or runs out of
// memory removes its temporary file; only a kill that cannot be caught
// leaves it, under its .partial name. A PATH that is a symbolic link is
// written through it: the temporary file goes beside the file the links
// end at and replaces that one, and the link stays. Anything else (a
// device, a pipe) is written in place. Text goes through `stream`; the
// first failed write keeps its errno, so that the message can say why.
struct OutputFile;
struct OutputFileDeleter {
  void operator()(OutputFile* file) const;
};

// Opens `path` for writing as above. Returns "" or "cannot write PATH: reason".
std::string open_output_file(const std::string& path, std::unique_ptr<OutputFile, OutputFileDeleter>* file);

// The stream that writes the file.
std::ostream& output_stream(OutputFile& file);

// Writes out what the stream holds, closes the file and renames it into
// place. Returns "" or "cannot write PATH: reason" (the temporary file is
// then removed, and PATH is as it was).
std::string finish_output_file(OutputFile& file);

// For a host that handles the ending signals itself (the Python module:
// Ctrl-C is the interpreter's KeyboardInterrupt): output files then leave
// the signals' handlers as they are, and remove their temporary files
// only as they are destroyed.
void leave_ending_signals_alone();

// Removes the temporary files of every output still open, with nothing but
// async-signal-safe calls: for the out-of-memory exit and signal handlers.
void remove_unfinished_outputs();

// True iff the file is written in place (a device, a pipe, a descriptor,
// a file open elsewhere), not beside its name and renamed.
bool written_in_place(const OutputFile& file);

// The bytes written to the file so far, everything the stream holds
// written out first.
uint64_t output_bytes(OutputFile& file);

// finish_output_file, renaming the file onto `path` instead of its own
// name (a batch that stopped keeps its rows as PATH.partial). For a file
// written in place, it is only finished.
std::string finish_output_file_as(OutputFile& file, const std::string& path);

// From now on the first SIGINT, SIGTERM or SIGHUP asks the work to stop
// instead of ending the process: the flag returned turns true (it is
// safe to read from any thread) and the signal is kept; a second one ends
// the process as before, temporary files removed. For long work that
// keeps what it finished.
const std::atomic<bool>* stop_on_ending_signals();

// The signal that asked to stop; 0: none came.
int stopping_signal();

// After the work kept what it could: ends the process by the signal that
// asked it to stop, as that signal would have (the temporary files
// removed, standard output and error flushed), so that a shell or a job
// scheduler sees it. Returns at once when no signal came.
void end_by_stopping_signal();

// Writes `text` to the file `path` as an OutputFile. Returns "" or
// "cannot write PATH: reason".
std::string write_text_file(const std::string& path, const std::string& text);

#endif  // QUAVEL_STUDY_OUTPUT_FILE_H_

// Running the program as a real process in tests.
#ifndef QUAVEL_TESTS_SUPPORT_PROCESS_H_
#define QUAVEL_TESTS_SUPPORT_PROCESS_H_

#include <string>
#include <vector>

struct ProcessResult {
  std::string out;   // everything written to standard output
  std::string err;   // everything written to standard error
  int status = -1;   // exit status, or -1 when ended by a signal
  int signal = 0;    // the signal that ended it, 0 when it exited
  long max_rss_kib = 0;  // its peak resident memory
  double seconds_after_signal = -1;  // from ProcessOptions' signal to the end; -1: none sent
};

struct ProcessOptions {
  std::string directory;       // working directory; empty: the current one
  std::string stdin_path = "/dev/null";
  long address_space_limit = 0;  // bytes for RLIMIT_AS; 0: no limit
  long file_size_limit = 0;      // bytes for RLIMIT_FSIZE, with SIGXFSZ ignored so that a write past it
                                 // fails with EFBIG ("File too large"); 0: no limit
  double timeout_seconds = 120;  // killed with SIGKILL after this
  std::vector<std::string> environment;  // NAME=VALUE entries added to the program's environment
  // When signal_number is not 0: sent once standard error holds signal_cue
  // (at once for an empty cue), as a user's Ctrl-C or a job's end would.
  int signal_number = 0;
  std::string signal_cue;
};

// Runs `argv` (argv[0] is the executable's path) in a new session, so that
// it has no controlling terminal, and waits for it.
ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options = {});

// A fresh empty directory under the system's temporary directory, removed
// with its contents when the test program ends.
std::string make_temp_directory();

// Writes `bytes` to the file at `path`.
void write_file(const std::string& path, const std::string& bytes);

// The path by which tests start the quavel program under test (in a cross
// build, a script that runs it under the emulator).
std::string quavel_binary();

// Copies the program under test into `directory` and returns the path that
// starts the copy, so that a process that cannot reach the build tree can
// still run it (another user, when the clone sits in a private folder). The
// copy and the directory must be readable and executable for that process.
std::string copy_of_quavel(const std::string& directory);

#endif  // QUAVEL_TESTS_SUPPORT_PROCESS_H_

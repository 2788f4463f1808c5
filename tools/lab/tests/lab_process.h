// Running quavel-lab as a real process, and the files it reads and writes.
#ifndef QUAVEL_TOOLS_LAB_TESTS_LAB_PROCESS_H_
#define QUAVEL_TOOLS_LAB_TESTS_LAB_PROCESS_H_

#include <string>
#include <vector>

#include "params/parameters.h"
#include "support/process.h"

// Runs quavel-lab with `arguments` (no program name) in a fresh session,
// with the limits and input of `options`.
ProcessResult run_lab(const std::vector<std::string>& arguments, const ProcessOptions& options = {});

// Where a lab process's lost output goes in run_lab_losing_output.
enum class LostOutput {
  kFullDisk,      // /dev/full: every write fails with ENOSPC
  kClosed,        // descriptor closed
  kReaderGone,    // a pipe whose reading end was closed before the start
  kReaderLeaves,  // a pipe whose reader takes the first line and closes it, as `head -n 1` does
};

// "full disk", "closed", "reader gone", "reader leaves".
const char* lost_output_name(LostOutput sink);

// Which output of the lab is lost.
enum class LostStream {
  kStandardOutput,
  kDescriptor3,  // descriptor 3, for an output file named /dev/fd/3; standard output goes to /dev/null
};

// Runs quavel-lab with `arguments`, the output `stream` sent to `sink`.
// `out` stays empty; `err`, `status` and `signal` are as for run_lab.
ProcessResult run_lab_losing_output(const std::vector<std::string>& arguments, LostOutput sink,
                                    LostStream stream = LostStream::kStandardOutput);

// A parameter file holding `p`, in a fresh temporary directory.
std::string config_file(const Parameters& p);

// A path for a new file `name` in a fresh temporary directory.
std::string temp_path(const std::string& name);

// The names in `folder`, sorted, without "." and "..".
std::vector<std::string> folder_entries(const std::string& folder);

// The file's whole content.
std::string read_file(const std::string& path);

// CSV text as rows of fields (no quoting is used by quavel-lab).
std::vector<std::vector<std::string>> csv_fields(const std::string& text);

// What tests/check_svg.py reports about an SVG file, as JSON text, and the
// checker's exit status; status -2 when no Python interpreter was found.
ProcessResult check_svg(const std::string& path);

#endif  // QUAVEL_TOOLS_LAB_TESTS_LAB_PROCESS_H_

// A parameter file read for a study: checked against the file's format,
// unless the caller takes the program's reading as it is, and compared
// with the bundled Quavel.cfg.
#ifndef QUAVEL_STUDY_PARAMETER_FILE_H_
#define QUAVEL_STUDY_PARAMETER_FILE_H_

#include <functional>
#include <string>
#include <vector>

#include "params/parameters.h"

// Reads the parameter file `name` into *p. With `as_read`, the program's
// reading of whatever the file holds; otherwise the file must follow the
// format (check_parameter_file, params/parameters.h). Returns "" or the
// message: that the file cannot be read, with the system's reason
// (*unreadable is then true), or the lines that break the format, what the
// program would read, and that `accept` (the caller's way to take that
// reading, "--as-read") runs with it.
std::string read_parameters_checked(const std::string& name, bool as_read, const std::string& accept, Parameters* p,
                                    bool* unreadable);

// read_parameters_checked for a caller that must stay responsive while
// the file keeps it waiting (a FIFO before its writer comes, a terminal):
// the file is opened without waiting, and while nothing can be read
// keep_waiting() is asked every tenth of a second. When it answers false
// the reading stops there: *stopped is true, *p is unchanged and "" comes
// back. A FIFO is read, as by the program, from when a writer opens it
// until the last writer closes it.
std::string read_parameters_waiting(const std::string& name, bool as_read, const std::string& accept, Parameters* p,
                                    bool* unreadable, const std::function<bool()>& keep_waiting, bool* stopped);

// The same check of a parameter file's bytes, `name` standing for where
// they came from in the findings.
std::string check_parameter_bytes(const std::string& bytes, const std::string& name, bool as_read,
                                  const std::string& accept, Parameters* p);

// The parameters of `p` whose values are not the bundled Quavel.cfg's, as
// "UTP 2 (Quavel.cfg: 3), CHECK_MAX 500 (Quavel.cfg: 2000)", leaving out
// the keys `shown_elsewhere` marks (by index into kParameterKeys); "" when
// there are none.
std::string bundled_differences(const Parameters& p, const std::vector<bool>& shown_elsewhere);

#endif  // QUAVEL_STUDY_PARAMETER_FILE_H_
